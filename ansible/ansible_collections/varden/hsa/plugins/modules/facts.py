#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: facts
short_description: Gather the HSA agent's status, the controller's SATA mode and the power cycle state
description:
  - Runs C(qxhsacfg -g), C(Invoke-HSAPKIHelper -getControllerMode) and
    C(Invoke-ACPowerCycle get-status) and returns what they report as C(ansible_facts.hsa).
  - Never changes anything, and runs in check mode as in a normal run.
  - An output that the tools do not document fails the module with the output in its message.
version_added: "1.0.0"
author:
  - HSA host agent tools maintainers (@varden)
extends_documentation_fragment:
  - varden.hsa.tool
notes:
  - C(Invoke-ACPowerCycle) needs root; run the module with C(become) or as root.
attributes:
  facts:
    description: Returns C(ansible_facts) that update the host's facts.
    support: full
'''

EXAMPLES = r'''
- name: Gather the HSA facts
  varden.hsa.facts:

- name: Stop when the agent is not connected
  ansible.builtin.assert:
    that: ansible_facts.hsa.agent_status == 35
    fail_msg: "{{ ansible_facts.hsa.agent_status_text }}"
'''

RETURN = r'''
ansible_facts:
  description: The facts gathered.
  returned: always
  type: dict
  contains:
    hsa:
      description: What the tools reported.
      returned: always
      type: dict
      contains:
        agent_status:
          description:
            - The agent service's running mode as C(qxhsacfg -g) reports it, -2 not running,
              33 not ready, 34 Limited Functionality Mode, 35 running and connected to the
              controller.
            - Another mode has no words of its own and is given as the tool's exit status
              (its low eight bits).
          type: int
          sample: 35
        agent_status_text:
          description: What the tool printed for the running mode; empty for a mode without words.
          type: str
          sample: The Korvo Service Module (HSA) service is running and connected to Korvo.
        agent_running:
          description: Whether the agent service runs and is connected to the controller (mode 35).
          type: bool
          sample: true
        controller_mode:
          description:
            - C(ahci) when the controller's embedded SATA controller runs in AHCI mode,
              C(other) for another mode or when the firmware cannot tell, null when the
              controller command failed (see I(controller_mode_status)).
          type: str
          sample: ahci
        controller_mode_status:
          description: The number C(Invoke-HSAPKIHelper -getControllerMode) printed (0 AHCI, -1 other, else the controller command's status).
          type: int
          sample: 0
        power_cycle_pending:
          description: Whether a full power cycle is requested; null when the platform does not support it.
          type: bool
          sample: false
        power_cycle_text:
          description: What C(Invoke-ACPowerCycle get-status) printed.
          type: str
          sample: No Full Power Cycle Request is pending.
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.varden.hsa.plugins.module_utils.hsa_tool import (
    AGENT_LIMITED, AGENT_NOT_READY, COMMON_ARGS, Rule, run_classified, unexplained)
from ansible_collections.varden.hsa.plugins.module_utils.power import query_status

CONNECTED = 'The Korvo Service Module (HSA) service is running and connected to Korvo.'
NOT_RUNNING = 'The Korvo Service Module (HSA) service is not running.'

# qxhsacfg -g: each running mode with words, then any other mode (no output, the mode as
# the exit status).
AGENT_RULES = [
    Rule(35, [0], [CONNECTED]),
    Rule(-2, [255], [NOT_RUNNING]),
    Rule(33, [33], [AGENT_NOT_READY]),
    Rule(34, [34], [AGENT_LIMITED]),
    Rule('mode', None, []),
]

MODE_RULES = [Rule('mode', None, ['{}'])]
MODE_NAMES = {0: 'ahci', -1: 'other'}


def agent_facts(module):
    argv, rc, out, lines, name, dummy = run_classified(module, 'qxhsacfg', ['-g'], AGENT_RULES)
    # A mode without words is known only by the low eight bits of the exit status, which
    # can be 35 too: only the tool's words say that the agent runs and is connected.
    status = rc if name == 'mode' else name
    return dict(agent_status=status, agent_status_text=lines[0] if lines else '',
                agent_running=name == 35)


def mode_facts(module):
    argv, rc, out, dummy, dummy, values = run_classified(
        module, 'Invoke-HSAPKIHelper', ['-getControllerMode'], MODE_RULES)
    try:
        status = int(values[0])
    except ValueError:
        status = None
    # The tool prints its answer in decimal and exits with its low eight bits.
    if status is None or status & 0xFF != rc:
        unexplained(module, argv, rc, out)
    return dict(controller_mode=MODE_NAMES.get(status), controller_mode_status=status)


def main():
    module = AnsibleModule(argument_spec=dict(COMMON_ARGS), supports_check_mode=True)
    facts = agent_facts(module)
    facts.update(mode_facts(module))
    state = query_status(module)
    if state['state'] == 'unknown':
        module.fail_json(msg='Invoke-ACPowerCycle get-status answered the unknown state %d'
                         % state['rc'], rc=state['rc'], stdout=state['stdout'])
    facts['power_cycle_pending'] = dict(pending=True, none=False).get(state['state'])
    facts['power_cycle_text'] = state['text']
    module.exit_json(changed=False, ansible_facts=dict(hsa=facts))


if __name__ == '__main__':
    main()
