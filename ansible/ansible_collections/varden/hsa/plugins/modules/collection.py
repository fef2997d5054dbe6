#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: collection
short_description: Make a Triage collection of the server and save or upload it
description:
  - Runs C(Invoke-TriageCollection), which has the agent service make a Triage (diagnostic)
    collection of the server, and either saves the file into I(dest) (by default C(/tmp))
    or, with I(upload=true), has the agent upload it to the Triage server.
  - Every run makes a new collection and is C(changed); in check mode nothing is run.
  - A collection takes minutes; the tool waits 30 seconds between its questions to the agent.
  - An output that the tool does not document fails the module with the output in its message.
version_added: "1.0.0"
author:
  - HSA host agent tools maintainers (@varden)
extends_documentation_fragment:
  - varden.hsa.tool
options:
  dest:
    description:
      - Directory of the host to save the collection into; made when missing.
      - Without I(dest) and I(upload), the collection is saved into C(/tmp).
    type: path
  upload:
    description: Upload the collection to the Triage server instead of saving it.
    type: bool
    default: false
  proxy_host:
    description: Proxy server for the upload (a host name or an IPv4 address).
    type: str
  proxy_port:
    description: Port of the proxy server.
    type: int
  proxy_username:
    description: User name at the proxy server.
    type: str
  proxy_password:
    description:
      - Password at the proxy server; handed to the tool on its standard input, never on its
        command line, and kept out of the logs.
    type: str
  accept_terms:
    description:
      - Accept the Triage terms (End User License Agreement) when the tool asks for them before
        the first upload of an unregistered system. Without it, such an upload fails.
    type: bool
    default: false
notes:
  - The tool needs root; run the module with C(become) or as root.
'''

EXAMPLES = r'''
- name: Make a collection and keep it on the host
  varden.hsa.collection:
    dest: /var/tmp/triage
  register: triage

- name: Bring it to the control node
  ansible.builtin.fetch:
    src: "{{ triage.path }}"
    dest: "collections/{{ inventory_hostname }}-{{ triage.path | basename }}"
    flat: true

- name: Upload a collection through a proxy
  varden.hsa.collection:
    upload: true
    proxy_host: proxy.example.com
    proxy_port: 3128
    proxy_username: triage
    proxy_password: "{{ vault_proxy_password }}"
    accept_terms: true
'''

RETURN = r'''
path:
  description: The collection saved on the host; null for an upload and in check mode.
  returned: success
  type: str
  sample: /var/tmp/triage/TSR_Collection.zip
uploaded:
  description: The name of the collection uploaded to the Triage server; null for a local save.
  returned: success
  type: str
  sample: TSR_Collection.zip
msg:
  description: What the tool printed for the outcome.
  returned: always
  type: str
  sample: Triage Collection logs can be found in path /var/tmp/triage/TSR_Collection.zip
rc:
  description: The tool's exit status when it failed (a success reports none, since Ansible takes a non-zero rc as a failure).
  returned: failure
  type: int
  sample: 0
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.varden.hsa.plugins.module_utils.hsa_tool import (
    AGENT_LIMITED, AGENT_NOT_READY, COMMON_ARGS, Rule, classify, output_lines, pattern,
    refuse_common, run_tool, unexplained)

TOOL = 'Invoke-TriageCollection'
DEFAULT_DIR = '/tmp'
TERMS_QUESTION = "Do you agree to the above license terms? ('y' for yes | 'Enter' to exit):"

# Lines of a run on its way: the job, the progress bar, the prompts, the upload's steps.
PROGRESS = [pattern(text) for text in (
    'Triage log Collection is in progress..',
    '[{}]{}%',
    'Downloading the collected log file is in progress..',
    'Enter a valid password for {}:',
    'Checking the host operating system internet connectivity.',
    'The Triage Upload to Varden operation is started.',
)]

SUCCESS_RULES = [
    Rule('saved', [0], ['Triage Collection logs can be found in path {}']),
    Rule('uploaded', [0], ['The Triage Collection {} is successfully uploaded to Triage server.']),
]

# Every refusal and failure the tool documents, with its exit statuses (the low eight bits).
FAILURE_RULES = [Rule('failed', statuses, [text]) for statuses, text in (
    ([1, 16], 'Internal error.. Example: Operating system resource exhaustion.'),
    ([2], 'Run {} as an administrative user.'),
    ([3], 'Another instance of {} is already running.'),
    ([4], 'Proxy option is supported with single colon delimeter. For more information, see '
          'help option.'),
    ([6], 'Maximum length for proxy IP is exceeded.'),
    ([7], 'Maximum length for proxy username is exceeded.'),
    ([8], 'Maximum length for proxy password is exceeded.'),
    ([9], 'Non-negative integral value [range (1-65535)] is allowed for proxy port.'),
    ([14], 'An unexpected error occured. Ensure that Korvo Service Module is running and re-run '
           'the {}.'),
    ([16], 'Invalid command usage. For more information, see help option.'),
    ([17], 'Invalid combination of options. For more information, see help option.'),
    ([18], 'Triage End User License Agreement (EULA) is not accepted by the user.'),
    ([23], 'Proxy IP field is empty.Enter the minimum Proxy IP length greater than zero.'),
    ([33], AGENT_NOT_READY),
    (None, AGENT_LIMITED),
    ([2], 'Another instance of Triage Collection is in progress.'),
    (None, 'Unable to run the Invoke-Triage Collection/Upload command because the HSA service '
           'is not started. Start HSA and retry the operation.'),
    (None, 'Unable to run the command because the Triage Collection feature is not supported on '
           'systems earlier than 14th generation.'),
    (None, 'Triage Collection failed.'),
    ([255], 'Unable to create directory {}'),
    ([255], 'Unable to download the collected log file.'),
    ([255], 'Unable to copy the collected log file .'),
    ([255], 'Host operating system is unable to access the internet. Check the host operating '
            'system internet connectivity and retry.'),
    ([255], 'Unable to detect the host network connection because the host proxy authentication '
            'did not complete successfully.'),
    ([255], 'Another instance of Triage upload is in progress.'),
    ([255], 'The Triage Upload to Varden operation did not complete successfully.'),
)]


def outcome_lines(out):
    """The lines that tell the outcome: the output without what the terms pager showed (all
    up to the terms question) and without the lines of a run on its way."""
    lines = output_lines(out)
    if TERMS_QUESTION in lines:
        lines = lines[len(lines) - lines[::-1].index(TERMS_QUESTION):]
    return [line for line in lines if not any(regex.match(line) for regex in PROGRESS)]


def arguments(module):
    """The tool's arguments and its standard input, from the options."""
    params = module.params
    if params['upload']:
        args = ['--upload']
        if params['proxy_host']:
            args += ['--proxy', '%s:%d' % (params['proxy_host'], params['proxy_port'])]
        if params['proxy_username']:
            args += ['--id', params['proxy_username']]
        answers = [params['proxy_password'] or ''] if params['proxy_username'] else []
        answers.append('y' if params['accept_terms'] else '')
        # One more line, so that an answer of Enter alone is still a standard input.
        return args, '\n'.join(answers + [''])
    if params['dest']:
        return ['--filepath', params['dest']], None
    return [], None


def check_arguments(module):
    params = module.params
    proxy = [params[name] is not None for name in ('proxy_host', 'proxy_port', 'proxy_username',
                                                   'proxy_password')]
    if any(proxy) and not params['upload']:
        module.fail_json(msg='The proxy options go with upload: true')
    if params['dest'] is not None and not os.path.isabs(params['dest']):
        module.fail_json(msg='dest must be an absolute path')
    host = params['proxy_host']
    if host is not None and (not host or len(host) > 256 or ':' in host):
        module.fail_json(msg='proxy_host must be 1 to 256 characters without ":"')
    if (host is None) != (params['proxy_port'] is None):
        module.fail_json(msg='proxy_host and proxy_port go together')
    if params['proxy_port'] is not None and not 1 <= params['proxy_port'] <= 65535:
        module.fail_json(msg='proxy_port must be 1 to 65535')
    user = params['proxy_username']
    if user is not None and (not user or len(user) > 64 or '\n' in user):
        module.fail_json(msg='proxy_username must be 1 to 64 characters on one line')
    password = params['proxy_password']
    if password is not None and (len(password) > 64 or '\n' in password or '\r' in password):
        module.fail_json(msg='proxy_password must be at most 64 characters on one line')


def main():
    module = AnsibleModule(
        argument_spec=dict(COMMON_ARGS, **dict(
            dest=dict(type='path'),
            upload=dict(type='bool', default=False),
            proxy_host=dict(type='str'),
            proxy_port=dict(type='int'),
            proxy_username=dict(type='str'),
            proxy_password=dict(type='str', no_log=True),
            accept_terms=dict(type='bool', default=False))),
        mutually_exclusive=[('dest', 'upload')],
        required_by=dict(proxy_username='proxy_host', proxy_password='proxy_username'),
        supports_check_mode=True)
    check_arguments(module)
    if module.check_mode:
        module.exit_json(changed=True, path=None, uploaded=None, msg='A collection would be made')

    args, data = arguments(module)
    argv, rc, out = run_tool(module, TOOL, args, data=data)
    refuse_common(module, argv, rc, out)
    lines = outcome_lines(out)
    name, values = classify(SUCCESS_RULES, rc, lines)
    if name == 'saved':
        path = values[0]
        folder = module.params['dest'] or DEFAULT_DIR
        if os.path.dirname(path).rstrip('/') == folder.rstrip('/') and os.path.isfile(path):
            module.exit_json(changed=True, path=path, uploaded=None, msg=lines[0])
    elif name == 'uploaded' and module.params['upload']:
        module.exit_json(changed=True, path=None, uploaded=values[0], msg=lines[0])
    name, dummy = classify(FAILURE_RULES, rc, lines)
    if name is not None:
        module.fail_json(msg='%s (status %d)' % (lines[0], rc), rc=rc, stdout=out, cmd=argv)
    if rc != 0 and not lines:
        module.fail_json(msg='%s ended with status %d and printed nothing' % (TOOL, rc), rc=rc,
                         stdout=out, cmd=argv)
    unexplained(module, argv, rc, out)


if __name__ == '__main__':
    main()
