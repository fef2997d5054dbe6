// libqxhsabios.so.4: the BIOS library of the emulated platform, answered by the BIOS model.
// Every call journals one record (lib "qxhsabios") and can be failed through "faults".
#include <string.h>

#include <vector>

#include "bios_model.h"
#include "qxcall.h"
#include "qxhbasapi.h"
#include "smbios_source.h"
#include "qxworld.h"

// C linkage keeps the function names unmangled for callers that look them up, and default
// visibility exports them even from a build that hides its symbols.
#define QXBIOS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A copy of a packed record's field: json's assignment binds a reference to its argument,
// which a misaligned field must not meet.
template <typename T>
T Field(T value) {
  return value;
}

const char kLib[] = "qxhsabios";

}  // namespace

QXBIOS_EXPORT booln QXHBASHostInfo(MachineData *pMachineData) {
  return qxw::Guarded(kLib, "QXHBASHostInfo", static_cast<booln>(0), [&](qxw::Call &call) -> booln {
    booln ok = 0;
    MachineData data;
    // The order matters: a null pointer or an injected fault ends the test before the model is
    // asked, and the caller's record is written only after full success.
    if (pMachineData != nullptr && !call.Failed() && qxbios::HostInfo(&data)) {
      *pMachineData = data;
      ok = 1;
    }
    // `data` has been filled only when `ok` is set, so a failed call journals an empty object
    // instead of its fields.
    call.Args() =
        ok ? qxw::json{{"IsVarden", Field(data.IsVarden)}, {"MachineID", Field(data.MachineID)}}
           : qxw::json::object();
    return ok;
  });
}

QXBIOS_EXPORT booln QXHBASHostInfoEx(u8 *pMachineID, u16 *pSysIdExt, u32 *pSysPrdCls) {
  return qxw::Guarded(
      kLib, "QXHBASHostInfoEx", static_cast<booln>(0), [&](qxw::Call &call) -> booln {
        booln ok = 0;
        u8 machineId = 0;
        u16 sysIdExt = 0;
        u32 sysPrdCls = 0;
        // All three outputs are required. The model fills locals first, so the caller gets all
        // three values or none.
        if (pMachineID != nullptr && pSysIdExt != nullptr && pSysPrdCls != nullptr &&
            !call.Failed() && qxbios::HostInfoEx(&machineId, &sysIdExt, &sysPrdCls)) {
          *pMachineID = machineId;
          *pSysIdExt = sysIdExt;
          *pSysPrdCls = sysPrdCls;
          ok = 1;
        }
        call.Args() = ok ? qxw::json{{"MachineID", machineId},
                                     {"SysIdExt", sysIdExt},
                                     {"SysPrdCls", sysPrdCls}}
                         : qxw::json::object();
        return ok;
      });
}

namespace {

s32 StructByType(DMIStructByType *pReq, qxw::json *pArgs) {
  std::vector<u8> bytes;
  if (pReq->pStructBuffer == nullptr || pReq->StructSize == 0) return QXHBAS_STATUS_BAD_REQUEST;
  s32 status = qxbios::SmbiosStructureBytes(pReq->Type, pReq->Instance, &bytes, pArgs);
  if (status != QXHBAS_STATUS_SUCCESS) return status;
  // A buffer that is too small gets nothing: 60 bytes for a StructSize of 40 fail here, whereas
  // SMBIOSGetStructUser copies the first 40.
  if (bytes.size() > pReq->StructSize) return QXHBAS_STATUS_BUFFER_TOO_SMALL;
  memcpy(pReq->pStructBuffer, bytes.data(), bytes.size());
  return QXHBAS_STATUS_SUCCESS;
}

}  // namespace

// Answers on two levels: the return value tells whether the command was carried out, Status how it
// ended. Status is written only when the return value is 1.
QXBIOS_EXPORT booln QXHBASSMBIOSCommand(SMBIOSReq *pSMBIOSReq) {
  return qxw::Guarded(
      kLib, "QXHBASSMBIOSCommand", static_cast<booln>(0), [&](qxw::Call &call) -> booln {
        booln result = 0;
        qxw::json args = qxw::json::object();
        // Noted before the fault check, so that the record of a failed call still names its
        // request type.
        if (pSMBIOSReq != nullptr) args["ReqType"] = pSMBIOSReq->ReqType;
        if (pSMBIOSReq != nullptr && !call.Failed()) {
          result = static_cast<booln>(qxw::AnswerInt("bios.smbios.result"));
          // Any other scripted result is returned as it is, with the request untouched.
          if (result == 1) {
            s32 status = static_cast<s32>(qxw::AnswerInt("bios.smbios.status"));
            if (status == QXHBAS_STATUS_SUCCESS) {
              if (pSMBIOSReq->ReqType == SMBIOS_REQ_TABLE_INFO) {
                // Filled locally, so a failed table query leaves the caller's Parameters as they
                // were sent.
                SMBIOSEPSTableInfo info;
                status = qxbios::SmbiosTableInfo(&info, &args);
                if (status == QXHBAS_STATUS_SUCCESS) {
                  // Clears the whole parameter area, so that no bytes of the request remain beside
                  // the table information.
                  memset(&pSMBIOSReq->Parameters, 0, sizeof(pSMBIOSReq->Parameters));
                  pSMBIOSReq->Parameters.EPSTableInfo = info;
                  args["SMBIOSPresent"] = Field(info.SMBIOSPresent);
                  args["MaxStructTotalSize"] = Field(info.MaxStructTotalSize);
                }
              } else if (pSMBIOSReq->ReqType == SMBIOS_REQ_STRUCT_BY_TYPE) {
                DMIStructByType byType;
                // The copy gives StructByType an aligned record. Its pStructBuffer still points to
                // the caller's memory, which is where the structure's bytes go.
                memcpy(&byType, &pSMBIOSReq->Parameters.DMIByType, sizeof(byType));
                args["Type"] = Field(byType.Type);
                args["Instance"] = Field(byType.Instance);
                args["StructSize"] = Field(byType.StructSize);
                status = StructByType(&byType, &args);
              } else {
                status = QXHBAS_STATUS_BAD_REQUEST;
              }
            }
            pSMBIOSReq->Status = status;
            args["Status"] = status;
          }
        }
        call.Args() = args;
        return result;
      });
}

QXBIOS_EXPORT s32 SMBIOSGetStructUser(u16 *pSize, u8 *pBuffer, u32 count, u8 structType,
                                      u16 instance, u32 reserved) {
  return qxw::Guarded(
      kLib, "SMBIOSGetStructUser", static_cast<s32>(QXHBAS_STATUS_DEVICE_ERROR),
      [&](qxw::Call &call) -> s32 {
        s32 status = QXHBAS_STATUS_BAD_REQUEST;
        std::vector<u8> bytes;
        u16 copied = 0;
        qxw::json args = qxw::json::object();
        // Only one structure per call and a zero `reserved` are accepted. This comes before the
        // fault check, so a malformed call gets QXHBAS_STATUS_BAD_REQUEST even when a fault is
        // set.
        if (pSize == nullptr || pBuffer == nullptr || count != 1 || reserved != 0) {
          status = QXHBAS_STATUS_BAD_REQUEST;
        } else if (call.Failed()) {
          status = static_cast<s32>(call.FaultStatus(QXHBAS_STATUS_DEVICE_ERROR));
        } else if ((status = qxbios::SmbiosStructureBytes(structType, instance, &bytes, &args)) ==
                   QXHBAS_STATUS_SUCCESS) {
          // `*pSize` is the capacity on entry and the bytes copied on return. A longer structure
          // is cut and still succeeds: 60 bytes with a capacity of 40 copy 40. On failure `*pSize`
          // keeps its value.
          copied = static_cast<u16>(bytes.size() < *pSize ? bytes.size() : *pSize);
          if (copied > 0) memcpy(pBuffer, bytes.data(), copied);
          *pSize = copied;
        }
        args["type"] = structType;
        args["instance"] = instance;
        args["copied"] = copied;
        call.Args() = args;
        return status;
      });
}

QXBIOS_EXPORT booln QXHBASCallingInterfaceCommand(EsmCallIntfCmdIoctlReq *pReq) {
  return qxw::Guarded(
      kLib, "QXHBASCallingInterfaceCommand", static_cast<booln>(0), [&](qxw::Call &call) -> booln {
        booln issued = 0;
        qxw::json args = qxw::json::object();
        if (pReq != nullptr) {
          args = {{"CommandAddress", Field(pReq->CommandAddress)},
                  {"CommandCode", Field(pReq->CommandCode)},
                  {"cbClass", Field(pReq->CommandBuffer.cbClass)},
                  {"cbSelect", Field(pReq->CommandBuffer.cbSelect)},
                  {"cbARG1", pReq->CommandBuffer.cbARG1}};
        }
        // As with the SMBIOS command, the return value says that the request was issued and Status
        // how it went; a request refused below still returns 1.
        if (pReq != nullptr && !call.Failed() && qxbios::AnswerBool("bios.callIntf.issued")) {
          issued = 1;
          s32 status = static_cast<s32>(qxw::AnswerInt("bios.callIntf.status"));
          // A scripted failure takes precedence. Otherwise only request type 0 without buffer
          // descriptors is accepted.
          if (status == QXHBAS_STATUS_SUCCESS &&
              (pReq->ReqType != 0 || pReq->numBuffDescriptors != 0))
            status = QXHBAS_STATUS_BAD_REQUEST;
          if (status == QXHBAS_STATUS_SUCCESS) {
            // The handler works on an aligned copy, which is then written back whole so that its
            // result words reach the caller. Status stays at success even if the handler answers
            // -1 in cbRES1.
            CallIntfCommandBuffer buf;
            memcpy(&buf, &pReq->CommandBuffer, sizeof(buf));
            qxbios::PortWrite(pReq->CommandAddress, pReq->CommandCode, &buf, kLib);
            memcpy(&pReq->CommandBuffer, &buf, sizeof(buf));
          }
          pReq->Status = status;
          args["Status"] = status;
          // Read after the copy back, so these are the handler's answers; if no port was written,
          // they are the values the caller passed in.
          args["cbRES1"] = pReq->CommandBuffer.cbRES1;
          args["cbRES2"] = pReq->CommandBuffer.cbRES2;
        }
        call.Args() = args;
        return issued;
      });
}
