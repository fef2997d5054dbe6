# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import pytest

from ansible_collections.varden.hsa.plugins.modules import certificate

INSTALL = ('Invoke-HSAPKIHelper', '-install')
DELETE = ('Invoke-HSAPKIHelper', '-delete')
OK, CHANGED, FAILED = 'ok', 'changed', 'failed'


class Host(object):
    """The key store, the server certificate and the capability key of one test."""

    def __init__(self, root):
        self.root = root
        self.keystore = root / 'rceclient.p12'
        self.server_cert = root / 'rceserver.crt'
        self.ini = root / 'install' / 'ini' / 'qxhsady64.ini'
        self.ini.parent.mkdir(parents=True)

    def set(self, keystore=None, server_cert=None, capable=None):
        for path, there in ((self.keystore, keystore), (self.server_cert, server_cert)):
            if there is True:
                path.write_bytes(b'0\x82')
            elif there is False and path.exists():
                path.unlink()
        if capable is not None:
            self.ini.write_text(u'[Korvo TLS Capability]\nTLSCapable=%s\n' % capable)


INSTALLED = dict(keystore=True, capable='TRUE')
NO_TRANSFER = dict(keystore=False, server_cert=False, capable='FALSE')

# (label, state, force, host before, tool, (rc, stdout), host after, outcome, text in msg)
CASES = [
    ('installed', 'present', False, {}, INSTALL, (0, ''), INSTALLED, CHANGED, 'took it'),
    ('renewed after FALSE', 'present', False, dict(keystore=True, capable='FALSE'), INSTALL,
     (0, ''), INSTALLED, CHANGED, 'took it'),
    ('present', 'present', False, INSTALLED, None, None, {}, OK, 'is present'),
    ('forced', 'present', True, INSTALLED, INSTALL, (0, ''), INSTALLED, CHANGED, 'took it'),
    ('no certificate transfer', 'present', False, dict(keystore=True, server_cert=True), INSTALL,
     (0, ''), NO_TRANSFER, FAILED, 'takes no client certificate'),
    ('key store not created', 'present', False, {}, INSTALL,
     (255, 'Failed to Create : 12 Cannot allocate memory\n'), {}, FAILED,
     'could not be made: 12 Cannot allocate memory'),
    ('key store not written', 'present', False, {}, INSTALL,
     (255, 'Failed to Open: 2 No such file or directory\n'), {}, FAILED,
     'could not be written: 2 No such file or directory'),
    ('generation or send failed', 'present', False, dict(keystore=True), INSTALL, (255, ''),
     dict(keystore=False), FAILED, 'no key store is left'),
    ('out of memory', 'present', False, {}, INSTALL, (16, ''), {}, FAILED, 'out of memory'),
    ('done but nothing there', 'present', False, {}, INSTALL, (0, ''), {}, FAILED,
     'Unexpected output'),
    ('done, key store without TRUE', 'present', False, {}, INSTALL, (0, ''),
     dict(keystore=True, capable='FALSE'), FAILED, 'Unexpected output'),
    ('unexplained words', 'present', False, {}, INSTALL, (0, 'done\n'), INSTALLED, FAILED,
     'Unexpected output'),
    ('integrity refusal', 'present', False, {}, INSTALL,
     (126, 'Integrity check failed: /usr/sbin/Invoke-HSAPKIHelper does not match the integrity '
      'manifest.\n'), {}, FAILED, 'Integrity check failed'),
    ('deleted', 'absent', False, dict(keystore=True, server_cert=True, capable='TRUE'), DELETE,
     (0, ''), dict(keystore=False, server_cert=False), CHANGED, 'removed'),
    ('server certificate deleted', 'absent', False, dict(server_cert=True), DELETE, (0, ''),
     dict(server_cert=False), CHANGED, 'removed'),
    ('absent', 'absent', False, dict(capable='TRUE'), None, None, {}, OK, 'absent'),
    ('delete left the key store', 'absent', False, dict(keystore=True), DELETE, (0, ''), {},
     FAILED, 'left'),
    ('delete printed something', 'absent', False, dict(keystore=True), DELETE,
     (255, ''), dict(keystore=False), FAILED, 'Unexpected output'),
]


@pytest.mark.parametrize('label,state,force,before,tool,answer,after,outcome,text', CASES,
                         ids=[c[0] for c in CASES])
def test_outcomes(run_module, tmp_path, monkeypatch, label, state, force, before, tool, answer,
                  after, outcome, text):
    host = Host(tmp_path / 'host')
    monkeypatch.setattr(certificate, 'KEYSTORE', str(host.keystore))
    monkeypatch.setattr(certificate, 'SERVER_CERT', str(host.server_cert))
    host.set(**before)
    outputs = {tool: answer + (lambda: host.set(**after),)} if tool else {}
    run = run_module(certificate, dict(state=state, force=force,
                                       install_dir=str(host.root / 'install')), outputs)
    assert run.result['failed'] is (outcome == FAILED), run.result
    assert run.result.get('changed', False) is (outcome == CHANGED) or outcome == FAILED
    assert text in run.result['msg'], run.result
    assert run.tools == ([tool] if tool else [])


@pytest.mark.parametrize('state,before,changed', [
    ('present', {}, True), ('present', INSTALLED, False),
    ('absent', dict(server_cert=True), True), ('absent', {}, False)])
def test_check_mode_looks_at_files_only(run_module, tmp_path, monkeypatch, state, before, changed):
    host = Host(tmp_path / 'host')
    monkeypatch.setattr(certificate, 'KEYSTORE', str(host.keystore))
    monkeypatch.setattr(certificate, 'SERVER_CERT', str(host.server_cert))
    host.set(**before)
    run = run_module(certificate, dict(state=state, install_dir=str(host.root / 'install')), {},
                     check_mode=True)
    assert run.tools == [] and run.result['changed'] is changed


def test_a_failed_install_that_removed_files_says_changed(run_module, tmp_path, monkeypatch):
    host = Host(tmp_path / 'host')
    monkeypatch.setattr(certificate, 'KEYSTORE', str(host.keystore))
    monkeypatch.setattr(certificate, 'SERVER_CERT', str(host.server_cert))
    host.set(keystore=True, capable='TRUE')
    run = run_module(certificate, dict(force=True, install_dir=str(host.root / 'install')),
                     {INSTALL: (0, '', lambda: host.set(**NO_TRANSFER))})
    assert run.result['failed'] and run.result['changed'] is True
