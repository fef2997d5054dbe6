// The emulated controller behind libqxhsakcs.so.4: how one IPMI request is answered.
//
// QXHIPMCommand hands the request bytes of the record (ReqRspBuffer[0..ReqPhaseBufLen)) to
// KcsModelExchange, which answers, in this order:
//   1. a response scripted in the scenario for these request bytes ("controller.ipmi", below);
//   2. the built-in handler for the request's (network function, command), a row of kRoutes
//      in controller_model.cpp:
//        0x06/0x01 Get Device ID                  KcsModelGetDeviceId     (controller_model.cpp)
//        0x30/0xDB certificate transfer           KcsModelCertTransfer    (model_cert.cpp)
//        0x30/0xBF firmware version               KcsModelFwVersion       (model_fwversion.cpp)
//   3. completion code 0xC1 (invalid command) for anything else.
//
// Handler contract (KcsModelHandler):
//   pReq, reqLen   the request: [0] network function << 2 | LUN, [1] command, [2..] data;
//                  reqLen >= 2 and <= 40 is guaranteed by the caller.
//   pRsp, rspCap   the response buffer, rspCap bytes (40). On entry pRsp[0] already holds the
//                  response network function/LUN (request's | 0x04), pRsp[1] the command, and
//                  the rest is zero.
//   *pRspLen       set by the handler to the bytes of the response it produced, counting
//                  [0] and [1]: completion code at [2], data from [3]; at least 3, at most
//                  rspCap.
//   returns        true when the controller answered (whatever the completion code); false
//                  when the exchange did not complete (QXHIPMCommand then returns 0 and the
//                  caller's record is left as it was).
// Handlers keep what the controller remembers in the world state (qxw::StateUpdate, key
// "controller.<name>") and read the scenario through qxw::Answer*; QXHIPMCommand writes the
// journal record, so handlers journal nothing themselves.
//
// Firmware version: the 0x30/0xBF model and QXHIPMGetKorvoFwVersion both read the scenario
// keys "controller.fwVersion.major" and "controller.fwVersion.minor" (the schema gives their
// ranges and defaults). KcsModelFwVersionNumbers() below reads them for both.
//
// Scripted responses ("controller.ipmi"): an object whose keys are request bytes in hex
// separated by blanks ("c0 bf 01"); a key matches a request that begins with those bytes, the
// longest matching key wins. Its value is the response from the completion code on, hex bytes
// separated by blanks ("00 07 0a"), or null or false for an exchange that does not complete; an array
// of such values is used one element per matching call, the last repeating.
#ifndef QX_CONTROLLER_MODEL_H
#define QX_CONTROLLER_MODEL_H

#include <string>

#include "qxdetypes.h"
#include "qxhsaipmi.h"  // the completion codes and the OEM network function

typedef bool (*KcsModelHandler)(const u8 *pReq, u32 reqLen, u8 *pRsp, u32 *pRspLen, u32 rspCap);

// Answers one request as described above. Same contract as a handler.
bool KcsModelExchange(const u8 *pReq, u32 reqLen, u8 *pRsp, u32 *pRspLen, u32 rspCap);

// Built-in: Get Device ID (0x06/0x01).
bool KcsModelGetDeviceId(const u8 *pReq, u32 reqLen, u8 *pRsp, u32 *pRspLen, u32 rspCap);

// Built-in, each in its own file: certificate transfer (0x30/0xDB), firmware version
// (0x30/0xBF).
bool KcsModelCertTransfer(const u8 *pReq, u32 reqLen, u8 *pRsp, u32 *pRspLen, u32 rspCap);
bool KcsModelFwVersion(const u8 *pReq, u32 reqLen, u8 *pRsp, u32 *pRspLen, u32 rspCap);

// The scenario's firmware version ("controller.fwVersion.major"/".minor"), shared by the
// 0x30/0xBF model and QXHIPMGetKorvoFwVersion. False when the scenario is unusable.
bool KcsModelFwVersionNumbers(u16 *pMajor, u16 *pMinor);

// Bytes as the journal shows them: lower-case hex separated by blanks ("18 01").
std::string KcsHexBytes(const u8 *p, u32 n);

// The monotonic clock in milliseconds, for the deadlines of the exchanges and their peers.
long long KcsNowMs();

// The longest answer a controller gives (network function, command, then the completion code
// and data of the largest IPMI message, as the kernel's driver carries it). Answers are
// produced into a buffer of this size and cut to what the caller's record holds.
#define KCS_ANSWER_MAX (2 + 272)

#endif
