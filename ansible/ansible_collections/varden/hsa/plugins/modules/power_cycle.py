#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: power_cycle
short_description: Request or cancel a full (AC) power cycle of the server
description:
  - Asks C(Invoke-ACPowerCycle get-status) whether a full power cycle is pending, and runs
    C(Invoke-ACPowerCycle request) or C(Invoke-ACPowerCycle cancel) only when the state differs
    from I(state), so a second run changes nothing.
  - A requested power cycle happens when the server is next shut down; it stays pending until
    then or until it is cancelled.
  - In check mode only the state is asked for.
  - An output that the tool does not document fails the module with the output in its message.
version_added: "1.0.0"
author:
  - HSA host agent tools maintainers (@varden)
extends_documentation_fragment:
  - varden.hsa.tool
options:
  state:
    description:
      - C(requested) makes a full power cycle pending, C(cancelled) makes none pending.
    type: str
    choices: [requested, cancelled]
    default: requested
notes:
  - The tool needs root; run the module with C(become) or as root.
'''

EXAMPLES = r'''
- name: Have the server power-cycled at its next shutdown
  varden.hsa.power_cycle:
    state: requested

- name: Call the power cycle off
  varden.hsa.power_cycle:
    state: cancelled
'''

RETURN = r'''
pending:
  description: Whether a full power cycle is pending after the run (in check mode, as it would be).
  returned: success
  type: bool
  sample: true
msg:
  description: What the tool printed for the outcome.
  returned: always
  type: str
  sample: Full Power Cycle is pending
rc:
  description: The tool's exit status when it failed (a success reports none, since Ansible takes a non-zero rc as a failure).
  returned: failure
  type: int
  sample: 0
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.varden.hsa.plugins.module_utils.hsa_tool import (
    COMMON_ARGS, Rule, run_classified)
from ansible_collections.varden.hsa.plugins.module_utils.power import (
    NOT_SUPPORTED, REFUSAL_RULES, TOOL, query_status, refuse_unprivileged)

REQUESTED = ('The Full Power Cycle operation is triggered by the server operating system (OS) '
             'user {} from the OS on date {}. However, the server components will be AC power '
             'cycled when the server is shut down.')
CANCELLED = ('The Full Power Cycle operation is successfully cancelled by the server operating '
             'system (OS) user {} from the OS on date {}.')

# Outcomes of request and cancel: done (the exit status is that of the controller log entry),
# already so, refused by the BIOS, the feature missing, or the back-end unable to issue the
# command (exit -1, nothing printed). A run that could not allocate its report exits 0 with
# nothing printed after the BIOS took the command.
CHANGE_RULES = {
    'request': [
        Rule('done', None, [REQUESTED]),
        Rule('already', [0], ['Full Power Cycle is already Set on this platform']),
        Rule('failed', None, ['The Full Power Cycle activation failed.']),
    ],
    'cancel': [
        Rule('done', None, [CANCELLED]),
        Rule('already', [0], ['Previous Full Power Cycle is not pending']),
        Rule('failed', None, ['The Full Power Cycle cancel operation failed.']),
    ],
}
COMMON_CHANGE_RULES = [
    Rule('unsupported', [0], [NOT_SUPPORTED]),
] + REFUSAL_RULES + [
    Rule('done', [0], []),
    Rule('not issued', [255], []),
]

WANTED = dict(requested='pending', cancelled='none')
OPTION = dict(requested='request', cancelled='cancel')


def main():
    module = AnsibleModule(
        argument_spec=dict(COMMON_ARGS, state=dict(
            type='str', default='requested', choices=['requested', 'cancelled'])),
        supports_check_mode=True)
    wanted = WANTED[module.params['state']]
    before = query_status(module)
    if before['state'] == 'unsupported':
        module.fail_json(msg=before['text'], rc=before['rc'], stdout=before['stdout'])
    if before['state'] == 'unknown':
        module.fail_json(msg='%s get-status answered the unknown state %d' % (TOOL, before['rc']),
                         rc=before['rc'], stdout=before['stdout'])
    if before['state'] == wanted or module.check_mode:
        # Already so, or in check mode as it would be.
        module.exit_json(changed=before['state'] != wanted, pending=wanted == 'pending',
                         msg=before['text'])

    option = OPTION[module.params['state']]
    argv, rc, out, lines, name, dummy = run_classified(
        module, TOOL, [option], CHANGE_RULES[option] + COMMON_CHANGE_RULES)
    refuse_unprivileged(module, argv, rc, out, name)
    text = '\n'.join(lines)
    if name == 'failed':
        module.fail_json(msg='%s (status %d)' % (text, rc), rc=rc, stdout=out, cmd=argv)
    if name == 'not issued':
        module.fail_json(msg='%s %s could not issue the command to the BIOS' % (TOOL, option),
                         rc=rc, stdout=out, cmd=argv)
    if name == 'unsupported':
        module.fail_json(msg=text, rc=rc, stdout=out, cmd=argv)

    after = query_status(module)
    if after['state'] != wanted:
        module.fail_json(msg='%s %s reported "%s" but get-status then answered "%s"'
                         % (TOOL, option, text, after['text']), rc=rc, stdout=out, cmd=argv)
    if name == 'done' and rc != 0:
        module.warn('The controller did not take the log entry of the power cycle (status %d)'
                    % rc)
    module.exit_json(changed=name == 'done', pending=wanted == 'pending', msg=text)


if __name__ == '__main__':
    main()
