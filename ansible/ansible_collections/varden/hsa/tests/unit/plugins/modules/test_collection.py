# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import pytest

from ansible_collections.varden.hsa.plugins.modules import collection

TOOL = 'Invoke-TriageCollection'
NAME = 'TSR_Collection.zip'


def bar(percent):
    filled = percent * 60 // 100
    return '\r[%s%s]%3d%%' % ('|' * filled, ' ' * (60 - filled), percent)


JOB = ('\nTriage log Collection is in progress..\n\n' + bar(0) + bar(50) + bar(100) +
       '\n\nDownloading the collected log file is in progress..\n')


def saved_words(path):
    return JOB + '\nTriage Collection logs can be found in path ' + path + '\n\n'


TERMS = ('TRIAGE TERMS\nYou agree to everything.\n'
         "Do you agree to the above license terms? ('y' for yes | 'Enter' to exit): ")
UPLOAD_STEPS = ('\nChecking the host operating system internet connectivity.\n' + JOB +
                '\nThe Triage Upload to Varden operation is started.\n')
UPLOADED = UPLOAD_STEPS + ('\nThe Triage Collection %s is successfully uploaded to Triage '
                           'server.\n\n' % NAME)

# Every failure the tool documents: (exit status, stdout).
FAILURES = [
    (1, '\nInternal error.. Example: Operating system resource exhaustion.\n'),
    (16, '\nInternal error.. Example: Operating system resource exhaustion.\n'),
    (2, '\nRun Invoke-TriageCollection as an administrative user.\n'),
    (3, '\nAnother instance of Invoke-TriageCollection is already running.\n'),
    (4, '\nProxy option is supported with single colon delimeter. For more information, see '
        'help option.\n'),
    (6, '\nMaximum length for proxy IP is exceeded.\n'),
    (7, '\nMaximum length for proxy username is exceeded.\n'),
    (8, 'Enter a valid password for triage:\n\nMaximum length for proxy password is exceeded.\n'),
    (9, '\nNon-negative integral value [range (1-65535)] is allowed for proxy port.\n'),
    (14, '\nChecking the host operating system internet connectivity.\n\nAn unexpected error '
         'occured. Ensure that Korvo Service Module is running and re-run the '
         'Invoke-TriageCollection.\n'),
    (16, '\nInvalid command usage. For more information, see help option.\n'),
    (17, '\nInvalid combination of options. For more information, see help option.\n'),
    (18, TERMS + '\nTriage End User License Agreement (EULA) is not accepted by the user.\n'),
    (23, '\nProxy IP field is empty.Enter the minimum Proxy IP length greater than zero.\n'),
    (33, 'Unable to process the request due to one of the following reasons. 1) HSA service is '
         'not ready to accept requests. 2) HSA service is not running.Ensure the HSA service is '
         'running and try again later\n'),
    (34, 'The Korvo Service Module is running with Limited Functionality Mode hence some '
         'features are unavailable. Possible reasons are: 1) OS-to-BMC Passthrough setting in '
         'Korvo is disabled 2) USBNIC interface on the host OS does not have a configured IP '
         'address.\n'),
    (2, '\nAnother instance of Triage Collection is in progress.\n'),
    (254, '\nUnable to run the Invoke-Triage Collection/Upload command because the HSA service '
          'is not started. Start HSA and retry the operation. \n'),
    (17, '\nUnable to run the Invoke-Triage Collection/Upload command because the HSA service '
         'is not started. Start HSA and retry the operation. \n'),
    (53, '\nUnable to run the command because the Triage Collection feature is not supported on '
         'systems earlier than 14th generation.\n'),
    (5, 'Triage Collection failed.\n'),
    (255, 'Unable to create directory /data/triage\n'),
    (255, JOB + '\nUnable to download the collected log file.\n'),
    (255, JOB + '\nUnable to copy the collected log file .\n'),
    (255, '\nChecking the host operating system internet connectivity.\n\nHost operating system '
          'is unable to access the internet. Check the host operating system internet '
          'connectivity and retry.\n'),
    (255, '\nChecking the host operating system internet connectivity.\n\nUnable to detect the '
          'host network connection because the host proxy authentication did not complete '
          'successfully.\n'),
    (255, '\nChecking the host operating system internet connectivity.\n\nAnother instance of '
          'Triage upload is in progress.\n'),
    (255, UPLOAD_STEPS +
     '\nThe Triage Upload to Varden operation did not complete successfully.\n'),
]

# Runs that end without words: a time-out, an allocation failure, a silent refusal.
SILENT = [(255, ''), (16, JOB), (7, JOB)]

UNEXPLAINED = [
    (0, ''),                               # ended by a signal
    (0, JOB),
    (0, UPLOADED),                         # upload words for a local save
    (255, 'Triage Collection logs can be found in path /x\n'),
    (4, '\nMaximum length for proxy IP is exceeded.\n'),  # words and status disagree
    (0, '\nUsage: Invoke-TriageCollection [options]\n'),
]


@pytest.fixture
def dest(tmp_path):
    return tmp_path / 'triage'


def saved(dest):
    path = str(dest / NAME)
    return (0, saved_words(path), lambda: (dest.mkdir(exist_ok=True), (dest / NAME).write_bytes(b'PK')))


def test_saved_into_dest(run_module, dest):
    run = run_module(collection, dict(dest=str(dest)), {(TOOL, '--filepath', str(dest)): saved(dest)})
    assert not run.result['failed'] and run.result['changed'] is True
    assert run.result['path'] == str(dest / NAME) and run.result['uploaded'] is None


def test_saved_into_the_default_directory(run_module, dest, monkeypatch):
    monkeypatch.setattr(collection, 'DEFAULT_DIR', str(dest))
    run = run_module(collection, {}, {(TOOL,): saved(dest)})
    assert run.result['path'] == str(dest / NAME) and run.calls == [((TOOL,), None)]


@pytest.mark.parametrize('named,make', [('other', True), ('triage', False)],
                         ids=['another directory', 'missing file'])
def test_saved_elsewhere_or_missing_fails(run_module, dest, named, make):
    path = dest.parent / named / NAME
    if make:
        path.parent.mkdir()
        path.write_bytes(b'PK')
    run = run_module(collection, dict(dest=str(dest)),
                     {(TOOL, '--filepath', str(dest)): (0, saved_words(str(path)))})
    assert run.result['failed'] and 'Unexpected output' in run.result['msg']


@pytest.mark.parametrize('args,argv,stdin', [
    (dict(), ('--upload',), '\n'),
    (dict(accept_terms=True), ('--upload',), 'y\n'),
    (dict(proxy_host='proxy', proxy_port=3128), ('--upload', '--proxy', 'proxy:3128'), '\n'),
    (dict(proxy_host='proxy', proxy_port=3128, proxy_username='triage', proxy_password='s3cret',
          accept_terms=True),
     ('--upload', '--proxy', 'proxy:3128', '--id', 'triage'), 's3cret\ny\n'),
    (dict(proxy_host='proxy', proxy_port=3128, proxy_username='triage'),
     ('--upload', '--proxy', 'proxy:3128', '--id', 'triage'), '\n\n'),
], ids=['plain', 'terms accepted', 'proxy', 'proxy with credentials', 'empty password'])
def test_uploaded(run_module, args, argv, stdin):
    run = run_module(collection, dict(args, upload=True), {(TOOL,) + argv: (0, TERMS + UPLOADED)})
    assert not run.result['failed'], run.result
    assert run.result['uploaded'] == NAME and run.result['path'] is None
    assert run.calls == [((TOOL,) + argv, stdin)]
    assert all('s3cret' not in word for word in run.calls[0][0])


@pytest.mark.parametrize('rc,out', FAILURES, ids=['%d-%d' % (i, f[0]) for i, f in enumerate(FAILURES)])
def test_documented_failures(run_module, dest, rc, out):
    run = run_module(collection, dict(dest=str(dest)), {(TOOL, '--filepath', str(dest)): (rc, out)})
    words = [line.strip() for line in out.replace('\r', '\n').split('\n') if line.strip()][-1]
    assert run.result['failed'] and run.result['msg'] == '%s (status %d)' % (words, rc)


@pytest.mark.parametrize('rc,out', SILENT)
def test_silent_failures(run_module, dest, rc, out):
    run = run_module(collection, dict(dest=str(dest)), {(TOOL, '--filepath', str(dest)): (rc, out)})
    assert run.result['failed'] and 'printed nothing' in run.result['msg']


@pytest.mark.parametrize('rc,out', UNEXPLAINED)
def test_unexplained_outputs_fail(run_module, dest, rc, out):
    run = run_module(collection, dict(dest=str(dest)), {(TOOL, '--filepath', str(dest)): (rc, out)})
    assert run.result['failed'] and 'Unexpected output' in run.result['msg']


def test_integrity_refusal(run_module, dest):
    line = ('Integrity check failed: /usr/sbin/Invoke-TriageCollection does not match the '
            'integrity manifest.')
    run = run_module(collection, dict(dest=str(dest)),
                     {(TOOL, '--filepath', str(dest)): (126, line + '\n')})
    assert run.result['failed'] and run.result['msg'] == line


@pytest.mark.parametrize('args', [
    dict(proxy_host='proxy', proxy_port=3128),
    dict(upload=True, proxy_host='proxy'),
    dict(upload=True, proxy_host='a:b', proxy_port=1),
    dict(upload=True, proxy_host='p', proxy_port=65536),
    dict(upload=True, proxy_host='p' * 257, proxy_port=1),
    dict(upload=True, proxy_host='p', proxy_port=1, proxy_username='u' * 65),
    dict(upload=True, proxy_host='p', proxy_port=1, proxy_username='u', proxy_password='p' * 65),
    dict(upload=True, proxy_host='p', proxy_port=1, proxy_username='u', proxy_password='a\nb'),
    dict(upload=True, proxy_username='u'),
    dict(dest='relative/dir'),
    dict(dest='/tmp/x', upload=True),
])
def test_refused_options_run_nothing(run_module, args):
    run = run_module(collection, args, {})
    assert run.result['failed'] and run.tools == []


def test_check_mode_runs_nothing(run_module, dest):
    run = run_module(collection, dict(dest=str(dest)), {}, check_mode=True)
    assert run.result['changed'] is True and run.tools == [] and run.result['path'] is None
