# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import pytest

from ansible_collections.varden.hsa.plugins.modules import power_cycle

GET = ('Invoke-ACPowerCycle', 'get-status')
REQUEST = ('Invoke-ACPowerCycle', 'request')
CANCEL = ('Invoke-ACPowerCycle', 'cancel')
NONE = (0, 'No Full Power Cycle Request is pending.\n')
PENDING = (1, 'Full Power Cycle is pending\n')
NOT_SUPPORTED = 'Full Power Cycle is not supported on this platform\n'
REQUESTED = ('The Full Power Cycle operation is triggered by the server operating system (OS) '
             'user root from the OS on date Sat Jan  2 17:31:16 2027. However, the server '
             'components will be AC power cycled when the server is shut down.\n')
CANCELLED = ('The Full Power Cycle operation is successfully cancelled by the server operating '
             'system (OS) user root from the OS on date Sat Jan  2 17:32:04 2027.\n')
UNPRIVILEGED = ('The user bob, without necessary privileges, tried to perform a Full Power Cycle '
                'operation from the operating system (OS).\n')
SMM = ('The Invoke-ACPowerCycle feature is not supported when the SMM Security Mitigation '
       'option is enabled in the BIOS.\n')
OK, CHANGED, FAILED = 'ok', 'changed', 'failed'

# (label, state, get-status answers, (option, answer) or None, outcome, text in msg or warning)
CASES = [
    ('request made', 'requested', [NONE, PENDING], (REQUEST, (0, REQUESTED)), CHANGED, 'triggered'),
    ('already pending', 'requested', [PENDING], None, OK, 'is pending'),
    ('already set at request', 'requested', [NONE, PENDING],
     (REQUEST, (0, 'Full Power Cycle is already Set on this platform\n')), OK, 'already Set'),
    ('controller log refused', 'requested', [NONE, PENDING], (REQUEST, (254, REQUESTED)), CHANGED,
     'status 254'),
    ('done, report not allocated', 'requested', [NONE, PENDING], (REQUEST, (0, '')), CHANGED, ''),
    ('activation failed', 'requested', [NONE],
     (REQUEST, (4, 'The Full Power Cycle activation failed.\n')), FAILED, 'activation failed'),
    ('command not issued', 'requested', [NONE], (REQUEST, (255, '')), FAILED, 'could not issue'),
    ('feature missing at request', 'requested', [NONE], (REQUEST, (0, NOT_SUPPORTED)), FAILED,
     'not supported'),
    ('SMM at request', 'requested', [NONE], (REQUEST, (253, SMM + NOT_SUPPORTED)), FAILED,
     'not supported'),
    ('not root at request', 'requested', [NONE], (REQUEST, (3, UNPRIVILEGED)), FAILED, 'become'),
    ('done but still none pending', 'requested', [NONE, NONE], (REQUEST, (0, REQUESTED)), FAILED,
     'get-status then answered'),
    ('unexplained answer', 'requested', [NONE], (REQUEST, (0, 'Request accepted\n')), FAILED,
     'Request accepted'),
    ('cancel words for a request', 'requested', [NONE], (REQUEST, (0, CANCELLED)), FAILED,
     'Unexpected output'),
    ('feature missing', 'requested', [(0, NOT_SUPPORTED)], None, FAILED, 'not supported'),
    ('unknown state', 'requested', [(7, '')], None, FAILED, 'unknown state 7'),
    ('not root', 'requested', [(3, UNPRIVILEGED)], None, FAILED, 'without necessary privileges'),
    ('cancelled', 'cancelled', [PENDING, NONE], (CANCEL, (0, CANCELLED)), CHANGED, 'cancelled'),
    ('none to cancel', 'cancelled', [NONE], None, OK, 'No Full Power Cycle'),
    ('none at cancel', 'cancelled', [PENDING, NONE],
     (CANCEL, (0, 'Previous Full Power Cycle is not pending\n')), OK, 'not pending'),
    ('cancel failed', 'cancelled', [PENDING],
     (CANCEL, (9, 'The Full Power Cycle cancel operation failed.\n')), FAILED, 'status 9'),
]


@pytest.mark.parametrize('label,state,status,change,outcome,text', CASES, ids=[c[0] for c in CASES])
def test_outcomes(run_module, label, state, status, change, outcome, text):
    outputs = {GET: status}
    if change:
        outputs[change[0]] = change[1]
    run = run_module(power_cycle, dict(state=state), outputs)
    assert run.result['failed'] is (outcome == FAILED), run.result
    assert run.result.get('changed', False) is (outcome == CHANGED), run.result
    assert text in run.result['msg'] + ' '.join(run.warnings), (run.result, run.warnings)
    assert run.tools[0] == GET
    assert (change[0] in run.tools) if change else run.tools == [GET]
    if outcome != FAILED:
        assert run.result['pending'] is (state == 'requested')
        assert 'rc' not in run.result


@pytest.mark.parametrize('state,status,changed', [
    ('requested', NONE, True), ('requested', PENDING, False),
    ('cancelled', PENDING, True), ('cancelled', NONE, False)])
def test_check_mode_only_asks(run_module, state, status, changed):
    run = run_module(power_cycle, dict(state=state), {GET: status}, check_mode=True)
    assert run.tools == [GET]
    assert run.result['changed'] is changed
    assert run.result['pending'] is (state == 'requested')
