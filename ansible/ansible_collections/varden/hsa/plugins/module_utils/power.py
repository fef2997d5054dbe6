# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)
"""The outcomes of Invoke-ACPowerCycle, shared by the facts and power_cycle modules."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible_collections.varden.hsa.plugins.module_utils.hsa_tool import (
    Rule, output_lines, run_classified)

TOOL = 'Invoke-ACPowerCycle'

NOT_SUPPORTED = 'Full Power Cycle is not supported on this platform'
SMM_ENABLED = ('The Invoke-ACPowerCycle feature is not supported when the SMM Security '
               'Mitigation option is enabled in the BIOS.')
XEN = 'Unsupported Operating System.'
UNPRIVILEGED = ('The user {}, without necessary privileges, tried to perform a Full Power '
                'Cycle operation from the operating system (OS).')

# Refusals before the option is looked at, the same for every option.
REFUSAL_RULES = [
    Rule('unsupported', [0xFD], [SMM_ENABLED, NOT_SUPPORTED]),
    Rule('unsupported', [0xFD], [NOT_SUPPORTED]),
    Rule('unsupported', [0xF9], [XEN]),
    Rule('unprivileged', [3], [UNPRIVILEGED]),
]

# get-status: the state by its text, the feature missing, or another state word as the exit
# status with nothing printed.
STATUS_RULES = [
    Rule('none', [0], ['No Full Power Cycle Request is pending.']),
    Rule('pending', [1], ['Full Power Cycle is pending']),
    Rule('unsupported', [0], [NOT_SUPPORTED]),
] + REFUSAL_RULES + [
    Rule('unknown', None, []),
]


def refuse_unprivileged(module, argv, rc, out, name):
    if name == 'unprivileged':
        module.fail_json(msg=output_lines(out)[0] + ' (run as root: become: true)', rc=rc,
                         stdout=out, cmd=argv)


def query_status(module):
    """Runs get-status: a dict with state (none, pending, unsupported or unknown), the text it
    printed, rc and stdout. Fails the module on a refusal of the user or an unexplained
    output."""
    argv, rc, out, lines, name, dummy = run_classified(module, TOOL, ['get-status'], STATUS_RULES)
    refuse_unprivileged(module, argv, rc, out, name)
    return dict(state=name, text='\n'.join(lines), rc=rc, stdout=out, cmd=argv)
