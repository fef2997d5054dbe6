// The device transport of libqxhsakcs.so.4: IPMI requests carried to the machine's real
// controller through the Linux kernel's IPMI device (ipmi_si + ipmi_devintf, /dev/ipmi0)
// instead of the controller model.
//
// Scenario keys: controller.transport, controller.device, controller.timeoutMs and
// controller.korvoManufacturerId; their meanings, defaults and ranges are the schema's
// (platform/world/src/schema.cpp, `hsaplatform keys controller`).
//
// The descriptor is opened once per process (O_CLOEXEC) and closed at exit.
#ifndef QX_DEVICE_TRANSPORT_H
#define QX_DEVICE_TRANSPORT_H

#include <string>

#include "qxdetypes.h"
#include "qxworld.h"

// True when the device transport answers: the scenario names it, or names "auto" (or
// nothing) and the device node exists. An unknown transport is reported once
// (qxw::ReportProblem) and taken as the device's absence: *pUsable is set false.
bool KcsDeviceSelected(bool *pUsable);

// The device node: the one the scenario names, else the first default one that exists (""
// when none does). False, reported once, when controller.device is not a text.
bool KcsDevicePath(std::string *pPath);

// True when that device node exists; *pPath names it as KcsDevicePath does.
bool KcsDeviceNodeExists(std::string *pPath);

// The manufacturer number in *pMaker that a Get Device ID answer (pRsp from the network
// function on, len bytes) names. False when it holds none: a completion code other than 0,
// or an answer too short.
bool KcsDeviceIdManufacturer(const u8 *pRsp, u32 len, u32 *pMaker);

// The manufacturer number a Korvo controller's Get Device ID names: the scenario's
// controller.korvoManufacturerId, else the one the controller model answers with
// (controller.deviceId.manufacturerId). False, reported once, when it is not 20 bits.
bool KcsKorvoManufacturer(u32 *pId);

// One exchange over the device, with the contract of KcsModelHandler (controller_model.h):
// pRsp[0] and pRsp[1] are filled on entry, the answer's completion code and data go from
// pRsp[2] on, *pRspLen counts them with [0] and [1]. False when the exchange did not
// complete; then (*pRecord)["refused"] says why ("open: <errno text>", "send: ...",
// "receive: ...", "timeout", "answer longer than the caller's buffer", ...). An answer up to
// the kernel's largest message fits a buffer of KCS_ANSWER_MAX (controller_model.h). Adds
// "transport" and "device" to the record either way. A request of the OEM network function
// to a controller of another maker is not sent: it is answered 0xC1 here, and
// (*pRecord)["withheld"] says why.
bool KcsDeviceExchange(const u8 *pReq, u32 reqLen, u8 *pRsp, u32 *pRspLen, u32 rspCap,
                       qxw::json *pRecord);

#endif
