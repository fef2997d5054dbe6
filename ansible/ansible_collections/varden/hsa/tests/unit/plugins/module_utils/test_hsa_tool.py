# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import pytest

from ansible_collections.varden.hsa.plugins.module_utils.hsa_tool import (
    IniError, Rule, classify, output_lines, read_ini_value)

# (label, file content or None for no file, section, key, value or IniError)
INI_CASES = [
    ('no file', None, 's', 'k', None),
    ('empty file', u'', 's', 'k', None),
    ('value', u'[s]\nk=v\n', 's', 'k', 'v'),
    ('names in any case, blanks around', u'[ Korvo TLS Capability ]\n  TLSCapable =  TRUE  \n',
     'korvo tls capability', 'tlscapable', 'TRUE'),
    ('comments and blank lines', u'; c\n# c\n\n[s]\n; k=x\nk=v\n', 's', 'k', 'v'),
    ('key of another section', u'[t]\nk=v\n[s]\nj=w\n', 's', 'k', None),
    ('value holding =', u'[s]\nk=a=b\n', 's', 'k', 'a=b'),
    ('empty value', u'[s]\nk=\n', 's', 'k', ''),
    ('line of another shape', u'[s]\njunk\n', 's', 'k', IniError),
    ('key before any section', u'k=v\n[s]\n', 's', 'k', IniError),
    ('not text', b'[s]\nk=\xff\n', 's', 'k', IniError),
]


@pytest.mark.parametrize('label,content,section,key,value', INI_CASES,
                         ids=[c[0] for c in INI_CASES])
def test_read_ini_value(tmp_path, label, content, section, key, value):
    path = tmp_path / 'x.ini'
    if isinstance(content, bytes):
        path.write_bytes(content)
    elif content is not None:
        path.write_text(content)
    if value is IniError:
        with pytest.raises(IniError):
            read_ini_value(str(path), section, key)
    else:
        assert read_ini_value(str(path), section, key) == value


def test_unreadable_ini_is_an_error(tmp_path):
    (tmp_path / 'dir.ini').mkdir()
    with pytest.raises(IniError):
        read_ini_value(str(tmp_path / 'dir.ini'), 's', 'k')


@pytest.mark.parametrize('out,lines', [
    ('', []),
    ('\n\n', []),
    ('a \nb\n', ['a', 'b']),
    ('\r[|| ]  5%\r[||||]100%\ndone\n', ['[|| ]  5%', '[||||]100%', 'done']),
])
def test_output_lines(out, lines):
    assert output_lines(out) == lines


RULES = [
    Rule('one', [0], ['Done {}.']),
    Rule('two', None, ['First.', 'Second {} of {}']),
    Rule('none', [5], []),
]


@pytest.mark.parametrize('rc,lines,name,values', [
    (0, ['Done x.'], 'one', ['x']),
    (1, ['Done x.'], None, None),
    (0, ['Done x.', 'more'], None, None),
    (0, ['Done x'], None, None),
    (0, ['xDone x.'], None, None),
    (9, ['First.', 'Second 1 of 2'], 'two', ['1', '2']),
    (5, [], 'none', []),
    (6, [], None, None),
    (0, ['Done [a] (b) .*.'], 'one', ['[a] (b) .*']),
])
def test_classify(rc, lines, name, values):
    assert classify(RULES, rc, lines) == (name, values)
