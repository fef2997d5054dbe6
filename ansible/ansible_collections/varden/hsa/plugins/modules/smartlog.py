#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: smartlog
short_description: Switch the agent's periodic SMART log collection on or off
description:
  - Reads the agent's feature store (C(ini/qxcs.ini) of the agent's install directory) and
    runs C(qxhsacfg --collectperiodicsmartlog TRUE) or C(FALSE) only when it holds another
    state than I(state), so a second run changes nothing. The switch takes effect at the
    agent's next SMART monitoring cycle.
  - Enabling needs a running agent, Korvo firmware 4.40.00.00 or later and the chipset SATA
    controller in AHCI mode; each refusal of the tool fails the module with its words.
  - When the controller's SMART feature is off, enabling the collection would switch it on
    too; the module answers the tool's question with yes only when I(enable_smart_feature)
    is true, and otherwise fails without changing anything.
  - In check mode only the feature store is read.
  - An output that the tool does not document fails the module with the output in its message.
version_added: "1.0.0"
author:
  - HSA host agent tools maintainers (@varden)
extends_documentation_fragment:
  - varden.hsa.tool
options:
  state:
    description: C(enabled) switches the collection on, C(disabled) off.
    type: str
    choices: [enabled, disabled]
    default: enabled
  enable_smart_feature:
    description:
      - Allow switching the controller's SMART feature on when it is off and I(state=enabled).
    type: bool
    default: false
  install_dir:
    description:
      - The agent's install directory, holding C(ini/qxcs.ini).
      - Default is C(install) in the platform directory, C($QXHSA_PLATFORM_DIR) in the
        module's environment or C(/var/lib/qxhsa-platform).
    type: path
'''

EXAMPLES = r'''
- name: Collect SMART logs periodically
  varden.hsa.smartlog:
    state: enabled

- name: Collect SMART logs, switching the controller's SMART feature on if needed
  varden.hsa.smartlog:
    state: enabled
    enable_smart_feature: true

- name: Stop collecting SMART logs
  varden.hsa.smartlog:
    state: disabled
'''

RETURN = r'''
state:
  description: The state of the collection after the run (in check mode, as it would be).
  returned: success
  type: str
  sample: enabled
smart_feature_enabled:
  description: Whether the run also switched the controller's SMART feature on.
  returned: success
  type: bool
  sample: false
msg:
  description: What the tool printed, or why it was not run.
  returned: always
  type: str
  sample: The Periodic SMART log collection feature is already enabled.
rc:
  description: The tool's exit status when it failed (a success reports none, since Ansible takes a non-zero rc as a failure).
  returned: failure
  type: int
  sample: 0
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.varden.hsa.plugins.module_utils.hsa_tool import (
    AGENT_LIMITED, AGENT_NOT_READY, COMMON_ARGS, INSTALL_DIR_ARG, Rule, classify, install_dir,
    output_lines, read_ini_or_fail, refuse_common, run_tool, unexplained)

TOOL = 'qxhsacfg'
STORE = ('qxcs.ini', 'qxcsfphistoricsmartlog', 'feature.enabled')

PROMPT = ('Enabling Periodic SMART log collection will also enable the SMART feature. '
          'Do you want to proceed? (Y/N):')
NO_CONTACT = 'Unable to communicate with Korvo. Please try again later.'
ENABLED = ('Periodic SMART log collection is enabled successfully. Log collection will begin '
           'at the next SMART monitoring cycle.')
DISABLED = ('Periodic SMART log collection is disabled successfully. Log collection will stop '
            'from the next SMART monitoring cycle.')
ENABLE_FAILED = 'Enabling the Periodic SMART log collection failed. Please try again.'
DISABLE_FAILED = 'Disabling the Periodic SMART log collection failed. Please try again.'

# The outcomes of the switch after the question and the firmware retries are taken out of the
# output. A failure may end with the agent's words for 33 or 34.
RULES = [
    Rule('enabled', [0], [ENABLED]),
    Rule('disabled', [0], [DISABLED]),
    Rule('already enabled', [0], ['The Periodic SMART log collection feature is already enabled.']),
    Rule('already disabled', [0],
         ['The Periodic SMART log collection feature is already disabled.']),
    Rule('invalid answer', [0], ['Invalid input.', ENABLE_FAILED]),
    Rule('not started', [255], ['Unable to run the command because HSA service is not started. '
                                'Start HSA and retry the operation.']),
    Rule('old firmware', [255], ['This is an unsupported platform. Korvo firmware 4.40.00.00 or '
                                 'later is required to run {}.']),
    Rule('not ahci', [255], ['The Chipset SATA Controller is not in AHCI mode. Periodic SMART '
                             'log collection feature is not supported.']),
    Rule('not ready', [33], [AGENT_NOT_READY]),
    Rule('limited', [34], [AGENT_LIMITED]),
]
for words, statuses in ((None, None), (AGENT_NOT_READY, [33]), (AGENT_LIMITED, [34])):
    for failed in (ENABLE_FAILED, DISABLE_FAILED):
        RULES.append(Rule('switch failed', statuses, [failed] + ([words] if words else [])))
# A failure without words: the feature store could not be read, memory ran out, or the
# controller setting could not be undone.
RULES.append(Rule('status', list(range(1, 256)), []))

FAILURES = {
    'invalid answer': 'the tool did not take the answer to its question',
    'not started': None, 'old firmware': None, 'not ahci': None, 'not ready': None,
    'limited': None, 'switch failed': None,
    'status': TOOL + ' ended with status {rc} and printed nothing',
}


def stored_state(module):
    """Whether the feature store says the collection is on: the stored boolean exactly 1 (a
    missing file or key reads as off)."""
    path = os.path.join(install_dir(module), 'ini', STORE[0])
    text = read_ini_or_fail(module, path, STORE[1], STORE[2])
    if text is None or text.lower() == 'false':
        return False
    if text.lower() == 'true':
        return True
    try:
        return (int(text) & 0xFFFF) == 1
    except ValueError:
        module.fail_json(msg='%s: [%s] %s holds "%s", not a boolean'
                         % (path, STORE[1], STORE[2], text))


def take_out(out):
    """The output without the question and the firmware retries: (rest, asked, retries)."""
    asked = PROMPT in out
    rest = out.replace(PROMPT, '\n')
    lines = output_lines(rest)
    retries = lines.count(NO_CONTACT)
    return [line for line in lines if line != NO_CONTACT], asked, retries


def main():
    module = AnsibleModule(
        argument_spec=dict(COMMON_ARGS, **dict(
            INSTALL_DIR_ARG,
            state=dict(type='str', default='enabled', choices=['enabled', 'disabled']),
            enable_smart_feature=dict(type='bool', default=False))),
        supports_check_mode=True)
    want_on = module.params['state'] == 'enabled'
    if stored_state(module) == want_on:
        module.exit_json(changed=False, state=module.params['state'], smart_feature_enabled=False,
                         msg='The feature store already says %s' % module.params['state'])
    if module.check_mode:
        module.exit_json(changed=True, state=module.params['state'], smart_feature_enabled=False,
                         msg='The collection would be switched %s' % ('on' if want_on else 'off'))

    answer = 'y' if module.params['enable_smart_feature'] else 'n'
    argv, rc, out = run_tool(module, TOOL, ['--collectperiodicsmartlog',
                                            'TRUE' if want_on else 'FALSE'], data=answer)
    refuse_common(module, argv, rc, out)
    lines, asked, retries = take_out(out)
    if retries == 3 and rc == 255 and not lines:
        module.fail_json(msg=NO_CONTACT, rc=rc, stdout=out, cmd=argv)
    name, dummy = classify(RULES, rc, lines)
    if name is None or retries > 2:
        unexplained(module, argv, rc, out)
    text = '\n'.join(lines)
    if name in FAILURES:
        reason = FAILURES[name]
        module.fail_json(msg=reason.format(rc=rc) if reason else text, rc=rc, stdout=out,
                         cmd=argv)
    if want_on and name == 'disabled' and asked:
        module.fail_json(msg="The controller's SMART feature is off and enabling the collection "
                         'would switch it on; set enable_smart_feature to allow that. Nothing '
                         'was changed.', rc=rc, stdout=out, cmd=argv)
    if (name in ('enabled', 'already enabled')) != want_on or (asked and not want_on):
        unexplained(module, argv, rc, out)
    if stored_state(module) != want_on:
        module.fail_json(msg='%s reported "%s" but the feature store does not say %s'
                         % (TOOL, text, module.params['state']), rc=rc, stdout=out, cmd=argv)
    module.exit_json(changed=name in ('enabled', 'disabled'), state=module.params['state'],
                     smart_feature_enabled=asked and name == 'enabled', msg=text)


if __name__ == '__main__':
    main()
