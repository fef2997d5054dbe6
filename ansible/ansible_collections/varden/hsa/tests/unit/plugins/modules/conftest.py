# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)
"""Runs a module's main() in process with the tools replaced by recorded outputs."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

import pytest

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes

TOOLS = ('Invoke-TriageCollection', 'Invoke-HSAPKIHelper', 'Invoke-KorvoHardReset',
         'Invoke-ACPowerCycle', 'qxhsacfg', 'kcsrelay')


class ModuleDone(Exception):
    def __init__(self, result, failed):
        super(ModuleDone, self).__init__(result)
        self.result = dict(result, failed=failed)


class Run(object):
    """One module run: its result, the tool runs it made ((tool, args...), stdin) and the
    warnings it gave."""

    def __init__(self, result, calls, warnings):
        self.result = result
        self.calls = calls
        self.warnings = warnings

    @property
    def tools(self):
        return [call[0] for call in self.calls]


@pytest.fixture
def run_module(monkeypatch, tmp_path):
    """run_module(module, args, outputs): outputs maps (tool, arg...) to (rc, stdout), or
    (rc, stdout, effect) whose effect() stands for what the tool changes, or to a list of them
    used one per run. A tool run without a recorded output fails the test."""
    bin_dir = tmp_path / 'bin'
    bin_dir.mkdir()
    for tool in TOOLS:
        path = bin_dir / tool
        path.write_text(u'#!/bin/sh\nexit 99\n')
        path.chmod(0o755)

    def run(module, args, outputs, check_mode=False):
        calls = []
        warnings = []
        answers = dict((key, list(value) if isinstance(value, list) else [value])
                       for key, value in outputs.items())

        def run_command(self, argv, data=None, **kwargs):
            key = (os.path.basename(argv[0]),) + tuple(argv[1:])
            assert os.path.dirname(argv[0]) == str(bin_dir), argv
            assert not kwargs.get('use_unsafe_shell'), 'a tool run through a shell'
            calls.append((key, data))
            assert key in answers and answers[key], 'no recorded output for %s' % (key,)
            answer = answers[key][0] if len(answers[key]) == 1 else answers[key].pop(0)
            if len(answer) > 2:
                answer[2]()  # what the tool changes
            return answer[0], answer[1], ''

        def exit_json(self, **kwargs):
            raise ModuleDone(kwargs, False)

        def fail_json(self, **kwargs):
            raise ModuleDone(kwargs, True)

        def warn(self, text):
            warnings.append(text)

        monkeypatch.setattr(basic.AnsibleModule, 'run_command', run_command)
        monkeypatch.setattr(basic.AnsibleModule, 'exit_json', exit_json)
        monkeypatch.setattr(basic.AnsibleModule, 'fail_json', fail_json)
        monkeypatch.setattr(basic.AnsibleModule, 'warn', warn)
        module_args = dict(args, bin_dir=str(bin_dir), _ansible_check_mode=check_mode)
        monkeypatch.setattr(basic, '_ANSIBLE_ARGS',
                            to_bytes(json.dumps({'ANSIBLE_MODULE_ARGS': module_args})))
        with pytest.raises(ModuleDone) as done:
            module.main()
        return Run(done.value.result, calls, warnings)

    return run
