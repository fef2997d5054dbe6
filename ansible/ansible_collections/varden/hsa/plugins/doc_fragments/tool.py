# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):
    """What every module that runs the tools documents alike. A module's own attributes are
    merged over these, so a module with less check mode support states its own support."""

    DOCUMENTATION = r'''
options:
  bin_dir:
    description: Directory holding the tools.
    type: path
    default: /usr/sbin
attributes:
  check_mode:
    description: Can run in check mode and predict whether it would change anything.
    support: full
  diff_mode:
    description: Would show what changed in diff mode.
    support: none
'''
