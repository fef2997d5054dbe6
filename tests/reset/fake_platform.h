// A scripted stand-in for the platform libraries, linked into the unit tests of the BIOS
// helper and of the tools' back-ends: every answer is set by the test, every call recorded.
#ifndef RESET_FAKE_PLATFORM_H
#define RESET_FAKE_PLATFORM_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qxhbasapi.h"
#include "qxhsa_esxmodule.h"
#include "vmkmgmtapi.h"

namespace fake {

// One answer per call, the last repeating; `fallback` when empty.
template <typename T>
struct Script {
  std::vector<T> values;
  size_t next = 0;
  T Take(T fallback) {
    if (values.empty()) return fallback;
    T v = values[next < values.size() ? next : values.size() - 1];
    ++next;
    return v;
  }
};

struct Invoke {
  u64 callbackId = 0;
  u32 numParms = 0;
  smi_cmd_req smi{};  // callback 16 as sent
  u8 flag = 0;        // callback 17 as sent
  mgmtParmType parm{};
};

struct Platform {
  // Memory: the N-th SMAllocMem fails (0: none); blocks still taken.
  u32 failAllocAt = 0;
  u32 allocCount = 0;
  std::map<void *, u32> liveBlocks;

  // BIOS library.
  Script<booln> smbiosResult;  // default 1
  Script<s32> smbiosStatus;    // default 0
  booln smbiosPresent = 1;
  u16 maxStructTotalSize = 64;
  std::map<int, std::vector<u8>> structures;
  std::vector<u16> getStructSizes;  // *pSize as SMBIOSGetStructUser got it
  std::vector<DMIStructByType> byTypeRequests;
  Script<booln> callIntfIssued;  // default 1
  Script<s32> callIntfStatus;    // default 0
  Script<u32> callIntfRes1;      // default 0
  Script<u32> callIntfRes2;      // default 0
  std::vector<EsmCallIntfCmdIoctlReq> commands;
  bool hostInfo = true;
  bool hostInfoEx = true;
  bool isVarden = true;
  u16 sysIdExt = 2288;

  // BMC command library.
  s32 ctlcfgStatus = 0;
  std::optional<std::string> ctlcfgReply = std::string("SmmSecurityMitigation=Disabled\n");
  std::vector<std::string> ctlcfgCommands;

  // Management channel.
  Script<s32> initStatus;    // default VMK_OK
  Script<s32> invokeStatus;  // default VMK_OK
  u32 smiRes1 = 0;           // written back by callback 16 when the invoke succeeds
  u32 smiRes2 = 0;
  u8 isblockedBack = 5;  // written back by callback 17
  std::vector<std::string> initNames;
  std::vector<u64> initCookies;
  u32 begins = 0;
  u32 destroys = 0;
  std::vector<Invoke> invokes;

  // Support library.
  std::vector<std::string> osLogTexts;
  std::vector<std::string> mutLines;
  std::vector<std::string> lclIds;
};

Platform &P();
void Reset();
// Blocks taken and not released.
size_t LiveBlocks();

}  // namespace fake

#endif
