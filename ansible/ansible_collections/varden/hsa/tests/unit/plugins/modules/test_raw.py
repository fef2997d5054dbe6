# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import pytest

from ansible_collections.varden.hsa.plugins.modules import raw

DEVICE_ID = ('kcsrelay', '2', '12', '18', '1')
FAILED = 'failed'

# (label, rc, stdout, allow_failure, completion code or FAILED, response)
CASES = [
    ('success', 0, 'SUCCESS: 1c 01 00 20 81\n', False, 0, [0x1c, 1, 0, 0x20, 0x81]),
    ('success without data', 0, 'SUCCESS: 1c 01 00\n', False, 0, [0x1c, 1, 0]),
    ('refused', 193, 'FAILURE: c1\n', False, FAILED, None),
    ('refused, allowed', 193, 'FAILURE: c1\n', True, 0xc1, []),
    ('code ff, allowed', 255, 'FAILURE: ff\n', True, 0xff, []),
    ('code 1, allowed', 1, 'FAILURE: 1\n', True, 1, []),
    ('not sent', 255, 'FAILURE: ffffffff\n', True, FAILED, None),
    ('code and status disagree', 193, 'FAILURE: c2\n', True, FAILED, None),
    ('leading zero', 1, 'FAILURE: 01\n', True, FAILED, None),
    ('success with non-zero code byte', 0, 'SUCCESS: 1c 01 c1\n', False, FAILED, None),
    ('success with status 1', 1, 'SUCCESS: 1c 01 00\n', False, FAILED, None),
    ('odd byte', 0, 'SUCCESS: 1c 1 00\n', False, FAILED, None),
    ('upper case', 0, 'SUCCESS: 1C 01 00\n', False, FAILED, None),
    ('nothing printed', 0, '', False, FAILED, None),
    ('integrity refusal', 126, 'Integrity check failed: /usr/sbin/kcsrelay does not match the '
     'integrity manifest.\n', True, FAILED, None),
]


@pytest.mark.parametrize('label,rc,out,allow,code,response', CASES, ids=[c[0] for c in CASES])
def test_outcomes(run_module, label, rc, out, allow, code, response):
    run = run_module(raw, dict(request=[0x18, 0x01], response_length=18, allow_failure=allow),
                     {DEVICE_ID: (rc, out)})
    assert run.tools == [DEVICE_ID]
    assert run.result['failed'] is (code == FAILED), run.result
    if code != FAILED:
        assert run.result['completion_code'] == code
        assert run.result['response'] == response
        assert run.result['data'] == response[3:]
        assert run.result['changed'] is True


def test_arguments_in_hexadecimal(run_module):
    key = ('kcsrelay', '5', '28', 'c0', 'db', '0', 'ff', '10')
    run = run_module(raw, dict(request=[0xc0, 0xdb, 0, 255, 16], response_length=40),
                     {key: (0, 'SUCCESS: c4 db 00\n')})
    assert run.tools == [key] and not run.result['failed']


@pytest.mark.parametrize('request_bytes,length', [
    ([0x18], 3), (list(range(38)), 3), ([0x18, 256], 3), ([0x18, -1], 3),
    ([0x18, 1], 2), ([0x18, 1], 41)])
def test_refused_arguments_send_nothing(run_module, request_bytes, length):
    run = run_module(raw, dict(request=request_bytes, response_length=length), {})
    assert run.result['failed'] and run.tools == []


def test_check_mode_sends_nothing(run_module):
    run = run_module(raw, dict(request=[0x18, 1], response_length=18), {}, check_mode=True)
    assert run.result['changed'] is True and run.tools == []
