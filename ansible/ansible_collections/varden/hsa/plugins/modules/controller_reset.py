#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: controller_reset
short_description: Hard-reset the Korvo controller
description:
  - Runs C(Invoke-KorvoHardReset -F), which has the BIOS hard-reset the controller without
    asking. The controller is unreachable while it restarts.
  - Refuses to run unless I(confirm=true). Every run that resets is C(changed); in check mode
    nothing is run.
  - An output that the tool does not document fails the module with the output in its message.
version_added: "1.0.0"
author:
  - HSA host agent tools maintainers (@varden)
extends_documentation_fragment:
  - varden.hsa.tool
options:
  confirm:
    description: Must be true; a reset is never done by default.
    type: bool
    default: false
notes:
  - The tool needs root; run the module with C(become) or as root.
'''

EXAMPLES = r'''
- name: Hard-reset the controller
  varden.hsa.controller_reset:
    confirm: true
'''

RETURN = r'''
msg:
  description: What happened.
  returned: always
  type: str
  sample: The controller was reset
rc:
  description: The tool's exit status when it failed (a success reports none, since Ansible takes a non-zero rc as a failure).
  returned: failure
  type: int
  sample: 0
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.varden.hsa.plugins.module_utils.hsa_tool import (
    COMMON_ARGS, Rule, run_classified)

TOOL = 'Invoke-KorvoHardReset'
NO_BIOS = ('Unable to complete the Korvo Hard Reset operation because BIOS on the server does '
           'not support this feature.')
NO_PLATFORM = ('Unable to complete the Korvo Hard Reset operation because this feature is not '
               'supported on this platform.')

# A reset prints nothing and exits with the status of its usage log entry; the back-end's
# "BIOS not supported" answer prints nothing either and exits 1.
RULES = [
    Rule('bios', [1], []),
    Rule('done', None, []),
    Rule('failed', [0], ['Invalid command usage.']),
    Rule('failed', [3], ['An unprivileged user "{}" tried to perform an Korvo Hard Reset '
                         'operation from the operating system (OS).',
                         'KorvoHardReset: USER_PRIVILEGE_NOT_SUPPORTED.']),
    Rule('failed', [3], ['KorvoHardReset: USER_PRIVILEGE_NOT_SUPPORTED.']),
    Rule('failed', [1], ['KorvoHardReset: disable secure-boot and try again.']),
    Rule('failed', [1], [NO_BIOS]),
    Rule('failed', [2], [NO_PLATFORM, 'KorvoHardReset: PLATFORM_NOT_SUPPORTED.']),
    Rule('failed', [2], ['KorvoHardReset: PLATFORM_NOT_SUPPORTED.']),
    Rule('failed', [4], ['KorvoHardReset: KORVO_RESET_FAILED.']),
    Rule('failed', None, ['KorvoHardReset: Default case.']),
]


def main():
    module = AnsibleModule(argument_spec=dict(COMMON_ARGS, confirm=dict(type='bool', default=False)),
                           supports_check_mode=True)
    if not module.params['confirm']:
        module.fail_json(msg='A controller reset needs confirm: true')
    if module.check_mode:
        module.exit_json(changed=True, msg='The controller would be reset')
    argv, rc, out, lines, name, dummy = run_classified(module, TOOL, ['-F'], RULES)
    if name == 'bios':
        module.fail_json(msg=NO_BIOS, rc=rc, stdout=out, cmd=argv)
    if name == 'failed':
        module.fail_json(msg='%s (status %d)' % (' '.join(lines), rc), rc=rc, stdout=out, cmd=argv)
    if rc != 0:
        module.warn('The controller was reset, but the usage log entry failed (status %d)' % rc)
    module.exit_json(changed=True, msg='The controller was reset')


if __name__ == '__main__':
    main()
