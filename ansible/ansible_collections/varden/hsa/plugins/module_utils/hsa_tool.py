# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)
"""What every module of the collection shares: running a tool, reading its output by rules,
and reading the agent's INI files."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import errno
import os
import re

DEFAULT_BIN_DIR = '/usr/sbin'
DEFAULT_PLATFORM_DIR = '/var/lib/qxhsa-platform'

# Options every module takes.
COMMON_ARGS = dict(
    bin_dir=dict(type='path', default=DEFAULT_BIN_DIR),
)
INSTALL_DIR_ARG = dict(install_dir=dict(type='path'))

# The agent service's words for its statuses 33 and 34, the same in every tool.
AGENT_NOT_READY = ('Unable to process the request due to one of the following reasons. '
                   '1) HSA service is not ready to accept requests. 2) HSA service is not '
                   'running.Ensure the HSA service is running and try again later')
AGENT_LIMITED = ('The Korvo Service Module is running with Limited Functionality Mode hence '
                 'some features are unavailable. Possible reasons are: 1) OS-to-BMC Passthrough '
                 'setting in Korvo is disabled 2) USBNIC interface on the host OS does not have '
                 'a configured IP address.')


def pattern(text):
    """A compiled full-line pattern from a text in which each {} stands for any text."""
    return re.compile('(.*)'.join(re.escape(part) for part in text.split('{}')) + r'\Z')


def output_lines(out):
    """The lines of a tool's output without trailing blanks, empty lines dropped; a carriage
    return ends a line too (the collection tool redraws its progress bar with one)."""
    lines = []
    for line in re.split(r'[\r\n]', out or ''):
        line = line.rstrip()
        if line:
            lines.append(line)
    return lines


class Rule(object):
    """One documented outcome of a tool: the exit statuses it comes with (None: any) and its
    output lines, each a text with {} for a variable part."""

    def __init__(self, name, statuses, lines):
        self.name = name
        self.statuses = statuses
        self.patterns = [pattern(text) for text in lines]

    def match(self, rc, lines):
        """The variable parts, in order, when rc and lines are this outcome; else None."""
        if self.statuses is not None and rc not in self.statuses:
            return None
        if len(lines) != len(self.patterns):
            return None
        values = []
        for regex, line in zip(self.patterns, lines):
            found = regex.match(line)
            if found is None:
                return None
            values.extend(found.groups())
        return values


# The start-up integrity check's refusal, printed by every tool with exit status 126.
INTEGRITY = Rule('integrity', [126], ['Integrity check failed: {}'])


def classify(rules, rc, lines):
    """The first rule that explains rc and lines, with its variable parts: (name, values), or
    (None, None) when no rule does."""
    for rule in rules:
        values = rule.match(rc, lines)
        if values is not None:
            return rule.name, values
    return None, None


def describe(argv, rc, out):
    """One text naming a run and what it printed, for a failure message."""
    text = (out or '').strip()
    return '%s exited with status %d%s' % (
        ' '.join(argv), rc, (': ' + text) if text else ' and printed nothing')


def unexplained(module, argv, rc, out, **extra):
    """Fails the module on an output that no rule of the tool explains."""
    module.fail_json(msg='Unexpected output: ' + describe(argv, rc, out), rc=rc,
                     stdout=out, cmd=argv, **extra)


def tool_path(module, tool):
    """The tool's path under bin_dir; fails the module when there is no executable there."""
    path = os.path.join(module.params['bin_dir'], tool)
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        module.fail_json(msg='%s: no such executable (bin_dir is %s)' % (
            path, module.params['bin_dir']))
    return path


def run_tool(module, tool, args, data=None):
    """Runs a tool with an argument vector (never a shell) and the C locale; data, when given,
    is its standard input (a newline is added). Returns (argv, rc, stdout)."""
    argv = [tool_path(module, tool)] + list(args)
    rc, out, dummy = module.run_command(
        argv, data=data, check_rc=False,
        environ_update=dict(LANG='C', LC_ALL='C', LC_MESSAGES='C'))
    return argv, rc, out


def refuse_common(module, argv, rc, out):
    """Fails the module on the outcomes every tool shares: the integrity check's refusal."""
    lines = output_lines(out)
    if INTEGRITY.match(rc, lines) is not None:
        module.fail_json(msg=lines[0], rc=rc, stdout=out, cmd=argv)


def run_classified(module, tool, args, rules):
    """Runs a tool and reads its output lines by rules, failing the module on the outcomes
    every tool shares and on an output that no rule explains. Returns (argv, rc, stdout,
    lines, name, values)."""
    argv, rc, out = run_tool(module, tool, args)
    refuse_common(module, argv, rc, out)
    lines = output_lines(out)
    name, values = classify(rules, rc, lines)
    if name is None:
        unexplained(module, argv, rc, out)
    return argv, rc, out, lines, name, values


def install_dir(module):
    """The agent's install directory: the install_dir option, else the platform directory's
    install/ (QXHSA_PLATFORM_DIR in the module's environment, else the default one), which
    the agent support library names to the tools."""
    if module.params.get('install_dir'):
        return module.params['install_dir']
    platform = os.environ.get('QXHSA_PLATFORM_DIR') or DEFAULT_PLATFORM_DIR
    return os.path.join(platform, 'install')


class IniError(Exception):
    """An INI file that exists but cannot be read or parsed."""


def read_ini_value(path, section, key):
    """The text of key in section of an INI file, or None when the file, the section or the
    key does not exist. Names compare without regard to case; blanks around names and values
    are not part of them; lines starting with ; or # are comments. Raises IniError for a
    file that cannot be read or holds a line of another shape."""
    try:
        with open(path, 'rb') as handle:
            raw = handle.read()
    except (IOError, OSError) as error:
        if error.errno == errno.ENOENT:
            return None
        raise IniError('%s: %s' % (path, error))
    try:
        text = raw.decode('utf-8')
    except UnicodeDecodeError:
        raise IniError('%s: not a text file' % path)
    current = None
    found = None
    for number, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line or line[0] in ';#':
            continue
        if line.startswith('[') and line.endswith(']'):
            current = line[1:-1].strip().lower()
            continue
        if '=' not in line or current is None:
            raise IniError('%s: line %d is not [section] nor key=value' % (path, number))
        name, value = line.split('=', 1)
        if current == section.lower() and name.strip().lower() == key.lower():
            found = value.strip()
    return found


def read_ini_or_fail(module, path, section, key):
    """read_ini_value, failing the module when the file cannot be read."""
    try:
        return read_ini_value(path, section, key)
    except IniError as error:
        module.fail_json(msg=str(error))
