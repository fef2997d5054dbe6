# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import pytest

from ansible_collections.varden.hsa.plugins.modules import facts

CONNECTED = '\nThe Korvo Service Module (HSA) service is running and connected to Korvo.\n'
NOT_RUNNING = '\nThe Korvo Service Module (HSA) service is not running.\n'
NOT_READY = ('Unable to process the request due to one of the following reasons. 1) HSA service '
             'is not ready to accept requests. 2) HSA service is not running.Ensure the HSA '
             'service is running and try again later\n')
LIMITED = ('The Korvo Service Module is running with Limited Functionality Mode hence some '
           'features are unavailable. Possible reasons are: 1) OS-to-BMC Passthrough setting in '
           'Korvo is disabled 2) USBNIC interface on the host OS does not have a configured IP '
           'address.\n')
INTEGRITY = 'Integrity check failed: /usr/sbin/%s does not match the integrity manifest.\n'
NONE_PENDING = (0, 'No Full Power Cycle Request is pending.\n')
NOT_SUPPORTED = 'Full Power Cycle is not supported on this platform\n'
SMM = ('The Invoke-ACPowerCycle feature is not supported when the SMM Security Mitigation '
       'option is enabled in the BIOS.\n')
UNPRIVILEGED = ('The user bob, without necessary privileges, tried to perform a Full Power Cycle '
                'operation from the operating system (OS).\n')

AGENT = ('qxhsacfg', '-g')
MODE = ('Invoke-HSAPKIHelper', '-getControllerMode')
POWER = ('Invoke-ACPowerCycle', 'get-status')
HEALTHY = {AGENT: (0, CONNECTED), MODE: (0, '0\n'), POWER: NONE_PENDING}
FAILED = 'failed'

# qxhsacfg -g: (label, rc, stdout, agent_status or FAILED, agent_running)
AGENT_CASES = [
    ('connected', 0, CONNECTED, 35, True),
    ('not running', 255, NOT_RUNNING, -2, False),
    ('not ready', 33, NOT_READY, 33, False),
    ('limited', 34, LIMITED, 34, False),
    ('a mode without words', 40, '', 40, False),
    ('mode 0 without words', 0, '', 0, False),
    ('mode 291 without words', 35, '', 35, False),
    ('connected words, other status', 35, CONNECTED, FAILED, None),
    ('not running words, status 0', 0, NOT_RUNNING, FAILED, None),
    ('usage text', 0, '\nUsage: qxhsacfg options\n\n options:\n', FAILED, None),
    ('integrity refusal', 126, INTEGRITY % 'qxhsacfg', FAILED, None),
]

# Invoke-HSAPKIHelper -getControllerMode: (label, rc, stdout, controller_mode or FAILED, status)
MODE_CASES = [
    ('AHCI', 0, '0\n', 'ahci', 0),
    ('other mode', 255, '-1\n', 'other', -1),
    ('controller command failed', 2, '2\n', None, 2),
    ('large status', 16, '272\n', None, 272),
    ('number and status disagree', 0, '-1\n', FAILED, None),
    ('no number', 0, 'AhciMode\n', FAILED, None),
    ('nothing printed', 0, '', FAILED, None),
    ('two lines', 0, '0\n0\n', FAILED, None),
    ('integrity refusal', 126, INTEGRITY % 'Invoke-HSAPKIHelper', FAILED, None),
]

# Invoke-ACPowerCycle get-status: (label, rc, stdout, power_cycle_pending or FAILED)
POWER_CASES = [
    ('none pending', 0, 'No Full Power Cycle Request is pending.\n', False),
    ('pending', 1, 'Full Power Cycle is pending\n', True),
    ('feature missing', 0, NOT_SUPPORTED, None),
    ('SMM mitigation', 253, SMM + NOT_SUPPORTED, None),
    ('platform refused', 253, NOT_SUPPORTED, None),
    ('XenServer', 249, 'Unsupported Operating System.\n', None),
    ('not root', 3, UNPRIVILEGED, FAILED),
    ('unknown state word', 5, '', FAILED),
    ('back-end could not issue', 255, '', FAILED),
    ('pending words, status 0', 0, 'Full Power Cycle is pending\n', FAILED),
    ('help text', 0, 'Usage: Invoke-ACPowerCycle [OPTION]\n', FAILED),
    ('integrity refusal', 126, INTEGRITY % 'Invoke-ACPowerCycle', FAILED),
]


def _with(key, answer):
    """The healthy outputs with one tool's answer replaced."""
    result = dict(HEALTHY)
    result[key] = answer
    return result


@pytest.mark.parametrize('label,rc,out,status,running', AGENT_CASES, ids=[c[0] for c in AGENT_CASES])
def test_agent_status(run_module, label, rc, out, status, running):
    run = run_module(facts, {}, _with(AGENT, (rc, out)))
    assert run.result.get('changed', False) is False
    if status == FAILED:
        assert run.result['failed'], label
        assert out.strip() in run.result['msg']
        return
    hsa = run.result['ansible_facts']['hsa']
    assert not run.result['failed'], run.result
    assert hsa['agent_status'] == status
    assert hsa['agent_running'] is running
    assert hsa['agent_status_text'] == out.strip()


@pytest.mark.parametrize('label,rc,out,mode,status', MODE_CASES, ids=[c[0] for c in MODE_CASES])
def test_controller_mode(run_module, label, rc, out, mode, status):
    run = run_module(facts, {}, _with(MODE, (rc, out)))
    if mode == FAILED:
        assert run.result['failed'], label
        return
    hsa = run.result['ansible_facts']['hsa']
    assert (hsa['controller_mode'], hsa['controller_mode_status']) == (mode, status)


@pytest.mark.parametrize('label,rc,out,pending', POWER_CASES, ids=[c[0] for c in POWER_CASES])
def test_power_cycle_state(run_module, label, rc, out, pending):
    run = run_module(facts, {}, _with(POWER, (rc, out)))
    if pending == FAILED:
        assert run.result['failed'], label
        assert run.result.get('changed', False) is False
        return
    hsa = run.result['ansible_facts']['hsa']
    assert hsa['power_cycle_pending'] is pending
    assert hsa['power_cycle_text'] == '\n'.join(out.strip().splitlines())


def test_check_mode_asks_the_same(run_module):
    run = run_module(facts, {}, HEALTHY, check_mode=True)
    assert sorted(run.tools) == sorted([AGENT, MODE, POWER])
    assert run.result['ansible_facts']['hsa']['agent_running'] is True
