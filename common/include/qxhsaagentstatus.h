// The words the tools print for the agent service's statuses 33 (not ready) and 34 (Limited
// Functionality Mode), the same in every tool that reports them.
#ifndef QXHSAAGENTSTATUS_H
#define QXHSAAGENTSTATUS_H

#define QXHSA_TEXT_AGENT_NOT_READY                                                             \
  "Unable to process the request due to one of the following reasons. 1) HSA service is not "  \
  "ready to accept requests. 2) HSA service is not running.Ensure the HSA service is running " \
  "and try again later"

#define QXHSA_TEXT_AGENT_LIMITED_FUNCTIONALITY                                               \
  "The Korvo Service Module is running with Limited Functionality Mode hence some features " \
  "are unavailable. Possible reasons are: 1) OS-to-BMC Passthrough setting in Korvo is "     \
  "disabled 2) USBNIC interface on the host OS does not have a configured IP address."

#endif
