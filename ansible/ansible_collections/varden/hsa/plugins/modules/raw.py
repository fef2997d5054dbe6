#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2027 HSA host agent tools maintainers (no licence stated: see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: raw
short_description: Send one raw IPMI request to the Korvo controller
description:
  - Runs C(kcsrelay) with the request bytes and returns the controller's completion code and
    response bytes.
  - A completion code other than 0 fails the module unless I(allow_failure) is true; a request
    that could not be sent (no controller, the exchange failed) always fails.
  - The module cannot tell whether a request changes anything, so a run is always C(changed)
    (use C(changed_when) for requests that only read) and nothing is sent in check mode.
  - An output that the tool does not document fails the module with the output in its message.
version_added: "1.0.0"
author:
  - HSA host agent tools maintainers (@varden)
extends_documentation_fragment:
  - varden.hsa.tool
options:
  request:
    description:
      - The request bytes, 2 to 37 integers from 0 to 255, the network function shifted left
        by two with the LUN in the low two bits, the command, then up to 35 data bytes.
    type: list
    elements: int
    required: true
  response_length:
    description: Number of response bytes expected (network function, command, completion code and data), 3 to 40.
    type: int
    required: true
  allow_failure:
    description: Return a non-zero completion code as a result instead of failing.
    type: bool
    default: false
'''

EXAMPLES = r'''
- name: Get Device ID (network function 0x06, command 0x01)
  varden.hsa.raw:
    request: [0x18, 0x01]
    response_length: 18
  register: device_id
  changed_when: false

- name: A command the controller may refuse
  varden.hsa.raw:
    request: [0xC0, 0xBF, 0x01]
    response_length: 13
    allow_failure: true
  register: answer
'''

RETURN = r'''
completion_code:
  description: The controller's completion code; null when nothing was sent.
  returned: when the tool ran
  type: int
  sample: 0
response:
  description: The response bytes as the tool printed them (network function, command, completion code, data); empty on a failure.
  returned: when the tool ran
  type: list
  elements: int
  sample: [28, 1, 0, 32]
data:
  description: The response's data bytes (after the completion code).
  returned: when the tool ran
  type: list
  elements: int
  sample: [32]
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.varden.hsa.plugins.module_utils.hsa_tool import (
    COMMON_ARGS, Rule, run_classified, unexplained)

TOOL = 'kcsrelay'
MAX_DATA = 35
BUFFER = 40

RULES = [
    Rule('sent', [0], ['SUCCESS:{}']),
    Rule('not sent', [255], ['FAILURE: ffffffff']),
    Rule('refused', None, ['FAILURE: {}']),
]


def response_bytes(text):
    """The bytes of " xx xx ..." as integers, or None when the text is not of that form."""
    words = text.split(' ')
    if words[0] != '' or len(words) - 1 > BUFFER:
        return None
    values = []
    for word in words[1:]:
        if len(word) != 2 or word.strip('0123456789abcdef'):
            return None
        values.append(int(word, 16))
    return values


def check_arguments(module):
    request = module.params['request']
    if not 2 <= len(request) <= MAX_DATA + 2:
        module.fail_json(msg='request must hold 2 to %d bytes, not %d' % (MAX_DATA + 2,
                                                                          len(request)))
    if any(not 0 <= byte <= 255 for byte in request):
        module.fail_json(msg='every request byte must be 0 to 255')
    if not 3 <= module.params['response_length'] <= BUFFER:
        module.fail_json(msg='response_length must be 3 to %d' % BUFFER)


def main():
    module = AnsibleModule(
        argument_spec=dict(COMMON_ARGS, **dict(
            request=dict(type='list', elements='int', required=True),
            response_length=dict(type='int', required=True),
            allow_failure=dict(type='bool', default=False))),
        supports_check_mode=True)
    check_arguments(module)
    if module.check_mode:
        module.exit_json(changed=True, msg='The request would be sent')
    request = module.params['request']
    args = ['%x' % len(request), '%x' % module.params['response_length']]
    args += ['%x' % byte for byte in request]
    argv, rc, out, dummy, name, values = run_classified(module, TOOL, args, RULES)
    if name == 'not sent':
        module.fail_json(msg='The request could not be sent: no controller, or the exchange '
                         'failed', rc=rc, stdout=out, cmd=argv, completion_code=None,
                         response=[], data=[])
    if name == 'refused':
        code = values[0]
        if code.strip('0123456789abcdef') or code.startswith('0') or int(code, 16) != rc:
            unexplained(module, argv, rc, out)
        result = dict(changed=True, completion_code=rc, response=[], data=[])
        if module.params['allow_failure']:
            module.exit_json(msg='The controller answered completion code 0x%02x' % rc, **result)
        module.fail_json(msg='The controller answered completion code 0x%02x' % rc, rc=rc,
                         stdout=out, cmd=argv, **result)
    response = response_bytes(values[0])
    if response is None or (len(response) >= 3 and response[2] != 0):
        unexplained(module, argv, rc, out)
    module.exit_json(changed=True, completion_code=0, response=response, data=response[3:],
                     msg='SUCCESS')


if __name__ == '__main__':
    main()
