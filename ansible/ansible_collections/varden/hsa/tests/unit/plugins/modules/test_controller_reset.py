# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import pytest

from ansible_collections.varden.hsa.plugins.modules import controller_reset

RESET = ('Invoke-KorvoHardReset', '-F')
NO_BIOS = ('Unable to complete the Korvo Hard Reset operation because BIOS on the server does '
           'not support this feature.\n')
NO_PLATFORM = ('Unable to complete the Korvo Hard Reset operation because this feature is not '
               'supported on this platform.\n')
UNPRIVILEGED = ('An unprivileged user "bob" tried to perform an Korvo Hard Reset operation from '
                'the operating system (OS).\nKorvoHardReset: USER_PRIVILEGE_NOT_SUPPORTED.\n')

# (label, rc, stdout, changed, failed, text in msg or warning)
CASES = [
    ('reset', 0, '', True, False, 'was reset'),
    ('reset, usage log failed', 255, '', True, False, 'usage log entry failed (status 255)'),
    ('back-end: BIOS not supported', 1, '', False, True, 'BIOS on the server'),
    ('usage error', 0, 'Invalid command usage.\n', False, True, 'Invalid command usage.'),
    ('not root', 3, UNPRIVILEGED, False, True, 'USER_PRIVILEGE_NOT_SUPPORTED'),
    ('back-end: not root', 3, 'KorvoHardReset: USER_PRIVILEGE_NOT_SUPPORTED.\n', False, True,
     'USER_PRIVILEGE'),
    ('secure boot', 1, 'KorvoHardReset: disable secure-boot and try again.\n', False, True,
     'secure-boot'),
    ('host information unavailable', 1, NO_BIOS, False, True, 'BIOS on the server'),
    ('platform not supported', 2, NO_PLATFORM + 'KorvoHardReset: PLATFORM_NOT_SUPPORTED.\n',
     False, True, 'not supported on this platform'),
    ('back-end: platform', 2, 'KorvoHardReset: PLATFORM_NOT_SUPPORTED.\n', False, True,
     'PLATFORM_NOT_SUPPORTED'),
    ('reset failed', 4, 'KorvoHardReset: KORVO_RESET_FAILED.\n', False, True, 'status 4'),
    ('unexpected back-end value', 7, 'KorvoHardReset: Default case.\n', False, True, 'status 7'),
    ('failure words with status 0', 0, 'KorvoHardReset: KORVO_RESET_FAILED.\n', False, True,
     'Unexpected output'),
    ('prompt printed', 0, 'This will reset the Korvo. Do you want to proceed with this operation? '
     '[(Y/N), Default=N]: ', False, True, 'Unexpected output'),
    ('integrity refusal', 126, 'Integrity check failed: /usr/sbin/Invoke-KorvoHardReset does not '
     'match the integrity manifest.\n', False, True, 'Integrity check failed'),
]


@pytest.mark.parametrize('label,rc,out,changed,failed,text', CASES, ids=[c[0] for c in CASES])
def test_outcomes(run_module, label, rc, out, changed, failed, text):
    run = run_module(controller_reset, dict(confirm=True), {RESET: (rc, out)})
    assert run.tools == [RESET]
    assert run.result['failed'] is failed, run.result
    assert run.result.get('changed', False) is changed
    assert text in run.result['msg'] + ' '.join(run.warnings)


def test_no_reset_without_confirm(run_module):
    run = run_module(controller_reset, {}, {})
    assert run.result['failed'] and run.tools == []


def test_check_mode_runs_nothing(run_module):
    run = run_module(controller_reset, dict(confirm=True), {}, check_mode=True)
    assert run.result['changed'] is True and run.tools == []
