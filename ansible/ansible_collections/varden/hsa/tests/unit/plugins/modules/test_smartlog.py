# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import pytest

from ansible_collections.varden.hsa.plugins.modules import smartlog

ON = ('qxhsacfg', '--collectperiodicsmartlog', 'TRUE')
OFF = ('qxhsacfg', '--collectperiodicsmartlog', 'FALSE')
PROMPT = ('Enabling Periodic SMART log collection will also enable the SMART feature. Do you '
          'want to proceed? (Y/N):')
NO_CONTACT = 'Unable to communicate with Korvo. Please try again later.\n'
ENABLED = ('Periodic SMART log collection is enabled successfully. Log collection will begin at '
           'the next SMART monitoring cycle.\n')
DISABLED = ('Periodic SMART log collection is disabled successfully. Log collection will stop '
            'from the next SMART monitoring cycle.\n')
ENABLE_FAILED = 'Enabling the Periodic SMART log collection failed. Please try again.\n'
DISABLE_FAILED = 'Disabling the Periodic SMART log collection failed. Please try again.\n'
NOT_READY = ('Unable to process the request due to one of the following reasons. 1) HSA service '
             'is not ready to accept requests. 2) HSA service is not running.Ensure the HSA '
             'service is running and try again later\n')
LIMITED = ('The Korvo Service Module is running with Limited Functionality Mode hence some '
           'features are unavailable. Possible reasons are: 1) OS-to-BMC Passthrough setting in '
           'Korvo is disabled 2) USBNIC interface on the host OS does not have a configured IP '
           'address.\n')
NOT_STARTED = ('\nUnable to run the command because HSA service is not started. Start HSA and '
               'retry the operation.\n')
OLD_FIRMWARE = ('This is an unsupported platform. Korvo firmware 4.40.00.00 or later is required '
                'to run /usr/sbin/qxhsacfg.\n')
NOT_AHCI = ('The Chipset SATA Controller is not in AHCI mode. Periodic SMART log collection '
            'feature is not supported.\n')
USAGE = '\nUsage: qxhsacfg options\n\n options:\n      [--help/-h] \n'
OK, CHANGED, FAILED = 'ok', 'changed', 'failed'

# (label, state, stored value (None: no file), allow SMART, tool answer (rc, stdout, value the
#  store holds afterwards) or None, outcome, text in msg)
CASES = [
    ('enabled', 'enabled', None, False, (0, ENABLED, '1'), CHANGED, 'enabled successfully'),
    ('enabled after one retry', 'enabled', '0', False, (0, NO_CONTACT + ENABLED, '1'), CHANGED,
     'enabled successfully'),
    ('enabled with the SMART feature', 'enabled', '0', True, (0, PROMPT + ENABLED, '1'), CHANGED,
     'enabled successfully'),
    ('SMART feature declined', 'enabled', '0', False, (0, PROMPT + DISABLED, '0'), FAILED,
     'enable_smart_feature'),
    ('already on in the store', 'enabled', '1', False, None, OK, 'already'),
    ('already on, text true', 'enabled', 'true', False, None, OK, 'already'),
    ('already on at the tool', 'enabled', '0', False,
     (0, 'The Periodic SMART log collection feature is already enabled.\n', '1'), OK, 'already'),
    ('disabled', 'disabled', '1', False, (0, DISABLED, '0'), CHANGED, 'disabled successfully'),
    ('already off in the store', 'disabled', None, False, None, OK, 'already'),
    ('stored 2 is off', 'disabled', '2', False, None, OK, 'already'),
    ('already off at the tool', 'disabled', '1', False,
     (0, 'The Periodic SMART log collection feature is already disabled.\n', '0'), OK, 'already'),
    ('agent not started', 'enabled', '0', False, (255, NOT_STARTED, '0'), FAILED, 'not started'),
    ('controller unreachable', 'enabled', '0', False, (255, NO_CONTACT * 3, '0'), FAILED,
     'Unable to communicate'),
    ('old firmware', 'enabled', '0', False, (255, OLD_FIRMWARE, '0'), FAILED, '4.40.00.00'),
    ('not AHCI', 'enabled', '0', False, (255, NOT_AHCI, '0'), FAILED, 'AHCI'),
    ('not ready', 'enabled', '0', False, (33, NOT_READY, '0'), FAILED, 'not ready'),
    ('limited', 'disabled', '1', False, (34, LIMITED, '1'), FAILED, 'Limited Functionality'),
    ('enable failed', 'enabled', '0', False, (255, ENABLE_FAILED, '0'), FAILED, 'Enabling'),
    ('enable failed, not ready', 'enabled', '0', False, (33, ENABLE_FAILED + NOT_READY, '0'),
     FAILED, 'not ready'),
    ('enable failed after the answer', 'enabled', '0', True, (0, PROMPT + ENABLE_FAILED, '0'),
     FAILED, 'Enabling'),
    ('answer refused', 'enabled', '0', True, (0, PROMPT + 'Invalid input.\n' + ENABLE_FAILED, '0'),
     FAILED, 'answer'),
    ('disable failed', 'disabled', '1', False, (255, DISABLE_FAILED, '1'), FAILED, 'Disabling'),
    ('disable failed, limited', 'disabled', '1', False, (34, DISABLE_FAILED + LIMITED, '1'), FAILED,
     'Limited'),
    ('status without words', 'enabled', '0', False, (16, '', '0'), FAILED, 'status 16'),
    ('undo failed without words', 'enabled', '0', True, (251, PROMPT, '0'), FAILED, 'status 251'),
    ('said enabled, store still off', 'enabled', '0', False, (0, ENABLED, '0'), FAILED,
     'does not say'),
    ('disabled words for an enable', 'enabled', '0', False, (0, DISABLED, '0'), FAILED,
     'Unexpected output'),
    ('four retries', 'enabled', '0', False, (0, NO_CONTACT * 4 + ENABLED, '1'), FAILED,
     'Unexpected output'),
    ('usage text', 'enabled', '0', False, (0, USAGE, '0'), FAILED, 'Unexpected output'),
    ('nothing printed', 'enabled', '0', False, (0, '', '0'), FAILED, 'Unexpected output'),
]


def store(install, value):
    ini = install / 'ini'
    ini.mkdir(parents=True, exist_ok=True)
    (ini / 'qxcs.ini').write_text(u'; feature store\n[qxcsfphistoricsmartlog]\n'
                                  u'Feature.Enabled = %s\n' % value)


@pytest.mark.parametrize('label,state,stored,allow,answer,outcome,text', CASES,
                         ids=[c[0] for c in CASES])
def test_outcomes(run_module, tmp_path, label, state, stored, allow, answer, outcome, text):
    install = tmp_path / 'install'
    if stored is not None:
        store(install, stored)
    outputs = {}
    key = ON if state == 'enabled' else OFF
    if answer:
        outputs[key] = (answer[0], answer[1], lambda: store(install, answer[2]))
    run = run_module(smartlog, dict(state=state, install_dir=str(install),
                                    enable_smart_feature=allow), outputs)
    assert run.result['failed'] is (outcome == FAILED), run.result
    assert run.result.get('changed', False) is (outcome == CHANGED), run.result
    assert text in run.result['msg'], run.result
    assert run.calls == ([(key, 'y' if allow else 'n')] if answer else [])
    if outcome != FAILED:
        assert run.result['state'] == state
        assert run.result['smart_feature_enabled'] is (outcome == CHANGED and PROMPT in answer[1])


@pytest.mark.parametrize('state,stored,changed', [
    ('enabled', None, True), ('enabled', '1', False), ('disabled', '1', True),
    ('disabled', '0', False)])
def test_check_mode_reads_the_store_only(run_module, tmp_path, state, stored, changed):
    if stored is not None:
        store(tmp_path / 'install', stored)
    run = run_module(smartlog, dict(state=state, install_dir=str(tmp_path / 'install')), {},
                     check_mode=True)
    assert run.tools == [] and run.result['changed'] is changed


@pytest.mark.parametrize('content', [u'[qxcsfphistoricsmartlog]\nnot a line\n',
                                     u'[qxcsfphistoricsmartlog]\nfeature.enabled=yes\n'])
def test_store_that_cannot_be_read_runs_nothing(run_module, tmp_path, content):
    (tmp_path / 'install' / 'ini').mkdir(parents=True)
    (tmp_path / 'install' / 'ini' / 'qxcs.ini').write_text(content)
    run = run_module(smartlog, dict(install_dir=str(tmp_path / 'install')), {})
    assert run.result['failed'] and run.tools == []


def test_install_dir_follows_the_platform_directory(run_module, tmp_path, monkeypatch):
    store(tmp_path / 'install', '1')
    monkeypatch.setenv('QXHSA_PLATFORM_DIR', str(tmp_path))
    run = run_module(smartlog, {}, {})
    assert not run.result['failed'] and run.result['changed'] is False
