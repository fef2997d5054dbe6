#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: certificate
short_description: Provision or remove the agent's TLS client certificate
description:
  - With I(state=present), makes sure the agent has a TLS client key store that the controller
    took, running C(Invoke-HSAPKIHelper -install) (a new key, certificate and PKCS#12 key store,
    the certificate handed to the controller over IPMI) unless it is there already.
  - The certificate counts as present when the key store
    C(/etc/cim/varden/sysmgmt/HSA/rceclient.p12) exists and the agent's configuration
    (C(ini/qxhsady64.ini) of its install directory) records the controller as TLS-capable
    (C(TLSCapable) C(TRUE)).
  - A controller that takes no client certificate makes the tool remove the certificate files
    and record C(FALSE); the module then fails with that reason.
  - With I(state=absent), runs C(Invoke-HSAPKIHelper -delete) when the key store or the
    server certificate C(/etc/cim/varden/sysmgmt/HSA/rceserver.crt) exists.
  - In check mode only the files are looked at.
  - An output that the tool does not document fails the module with the output in its message.
version_added: "1.0.0"
author:
  - HSA host agent tools maintainers (@varden)
extends_documentation_fragment:
  - varden.hsa.tool
options:
  state:
    description: Whether the client certificate should be present or absent.
    type: str
    choices: [present, absent]
    default: present
  force:
    description: With I(state=present), make a new key and certificate even when one is present.
    type: bool
    default: false
  install_dir:
    description:
      - The agent's install directory, holding C(ini/qxhsady64.ini).
      - Default is C(install) in the platform directory, C($QXHSA_PLATFORM_DIR) in the
        module's environment or C(/var/lib/qxhsa-platform).
    type: path
notes:
  - The key store directory belongs to root; run the module with C(become) or as root.
'''

EXAMPLES = r'''
- name: Give the agent a TLS client certificate
  varden.hsa.certificate:
    state: present

- name: Renew it
  varden.hsa.certificate:
    state: present
    force: true

- name: Remove the certificate files
  varden.hsa.certificate:
    state: absent
'''

RETURN = r'''
keystore:
  description: Path of the client key store.
  returned: always
  type: str
  sample: /etc/cim/varden/sysmgmt/HSA/rceclient.p12
keystore_exists:
  description: Whether the key store exists after the run (in check mode, as it would be).
  returned: success
  type: bool
  sample: true
tls_capable:
  description: The C(TLSCapable) value of the agent's configuration after the run, null when unset.
  returned: success
  type: str
  sample: "TRUE"
msg:
  description: What happened.
  returned: always
  type: str
  sample: The client certificate was made and the controller took it
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.varden.hsa.plugins.module_utils.hsa_tool import (
    COMMON_ARGS, INSTALL_DIR_ARG, Rule, install_dir, read_ini_or_fail, run_classified,
    unexplained)

TOOL = 'Invoke-HSAPKIHelper'
CERT_DIR = '/etc/cim/varden/sysmgmt/HSA'
KEYSTORE = os.path.join(CERT_DIR, 'rceclient.p12')
SERVER_CERT = os.path.join(CERT_DIR, 'rceserver.crt')
CAPABILITY = ('qxhsady64.ini', 'Korvo TLS Capability', 'TLSCapable')

# -install: done (what it did is read from the files afterwards), or one of its failures;
# -delete prints nothing and exits 0.
INSTALL_RULES = [
    Rule('done', [0], []),
    Rule('not created', [255], ['Failed to Create : {} {}']),
    Rule('not written', [255], ['Failed to Open: {} {}']),
    Rule('failed', [255], []),
    Rule('no memory', [16], []),
]
INSTALL_FAILURES = {
    'not created': 'The PKCS#12 key store could not be made: {0}',
    'not written': 'The key store could not be written: {0}',
    'failed': 'The key, the certificate or the key store could not be made or read back, or '
              'the controller did not take the certificate; no key store is left',
    'no memory': '%s ran out of memory' % TOOL,
}
DELETE_RULES = [Rule('done', [0], [])]


def snapshot(module):
    """What the certificate's state is made of: the two files and the capability key."""
    path = os.path.join(install_dir(module), 'ini', CAPABILITY[0])
    return dict(keystore=os.path.exists(KEYSTORE), server_cert=os.path.exists(SERVER_CERT),
                tls_capable=read_ini_or_fail(module, path, CAPABILITY[1], CAPABILITY[2]))


def is_present(state):
    return state['keystore'] and state['tls_capable'] == 'TRUE'


def finish(module, before, after, msg):
    module.exit_json(changed=before != after, keystore=KEYSTORE, keystore_exists=after['keystore'],
                     tls_capable=after['tls_capable'], msg=msg)


def install(module, before):
    argv, rc, out, dummy, name, values = run_classified(module, TOOL, ['-install'], INSTALL_RULES)
    after = snapshot(module)
    if name != 'done':
        module.fail_json(msg=INSTALL_FAILURES[name].format(' '.join(values)), rc=rc, stdout=out,
                         cmd=argv, changed=before != after, keystore=KEYSTORE)
    if is_present(after):
        module.exit_json(changed=True, keystore=KEYSTORE, keystore_exists=True,
                         tls_capable=after['tls_capable'],
                         msg='The client certificate was made and the controller took it')
    if not after['keystore'] and not after['server_cert'] and after['tls_capable'] == 'FALSE':
        module.fail_json(msg='The controller takes no client certificate (it has no certificate '
                         'transfer): the certificate files were removed and the agent records '
                         'it as not TLS-capable', rc=rc, stdout=out, cmd=argv,
                         changed=before != after, keystore=KEYSTORE, tls_capable='FALSE')
    unexplained(module, argv, rc, out, changed=before != after)


def main():
    module = AnsibleModule(
        argument_spec=dict(COMMON_ARGS, **dict(
            INSTALL_DIR_ARG,
            state=dict(type='str', default='present', choices=['present', 'absent']),
            force=dict(type='bool', default=False))),
        supports_check_mode=True)
    before = snapshot(module)
    if module.params['state'] == 'present':
        if is_present(before) and not module.params['force']:
            finish(module, before, before, 'The client certificate is present')
        if module.check_mode:
            finish(module, before, dict(before, keystore=True, tls_capable='TRUE'),
                   'A client certificate would be made')
        install(module, before)

    if not before['keystore'] and not before['server_cert']:
        finish(module, before, before, 'The certificate files are absent')
    if module.check_mode:
        finish(module, before, dict(before, keystore=False, server_cert=False),
               'The certificate files would be removed')
    argv, rc, out, dummy, dummy, dummy = run_classified(module, TOOL, ['-delete'], DELETE_RULES)
    after = snapshot(module)
    if after['keystore'] or after['server_cert']:
        left = [path for path, there in ((KEYSTORE, after['keystore']),
                                         (SERVER_CERT, after['server_cert'])) if there]
        module.fail_json(msg='%s -delete left %s' % (TOOL, ' and '.join(left)), rc=rc, stdout=out,
                         cmd=argv, changed=before != after, keystore=KEYSTORE)
    finish(module, before, after, 'The certificate files were removed')


if __name__ == '__main__':
    main()
