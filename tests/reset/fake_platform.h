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

// The feature structure (type 177) with the bit that offers the WMI route.
inline const std::vector<u8> kWmiRouteOffered = {0xb1, 0x0c, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0};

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

// One call of the WMI route as the tool made it.
struct WmiCall {
  u8 dimmNumber = 0;
  bool buffGiven = false;
  u8 featureType = 0;
  u8 reqstType = 0;
  bool retValGiven = false;
};

// One OS log entry as the tool wrote it.
struct OsLogEntry {
  u32 severity = 0;
  u32 category = 0;
  u32 eventId = 0;
  std::string source;
  std::string text;
  std::optional<std::string> messageId;  // none: a null message ID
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

  // Host queries (fake_host_query.cpp, linked in place of the helper's own): whether the
  // caller counts as root (CheckUserPrivilege), whether the host is XenServer (isThisXen),
  // answers of GetSecureBootStatus and
  // checkWSMTstatus (0: in force), and of the WMI route, which writes the next wmiRetVal
  // through retVal when it answers 0 and is given one.
  bool privileged = true;
  bool xen = false;
  u32 xenQueries = 0;
  s32 secureBoot = -1;
  s32 wsmt = -1;
  u32 secureBootQueries = 0;
  u32 wsmtQueries = 0;
  Script<s32> wmiResult;  // default -1
  Script<s32> wmiRetVal;  // default 0
  std::vector<WmiCall> wmiCalls;

  // Support library.
  std::vector<OsLogEntry> osLog;
  std::vector<std::string> mutLines;
  std::vector<std::string> lclIds;
};

Platform &P();
void Reset();
// Blocks taken and not released.
size_t LiveBlocks();

// A tool's entry point (its main, renamed) run in this process with the arguments given
// (argv[0] first): the exit status it returns and what it printed on standard output, which
// the entry point may close itself.
struct MainRun {
  int status = 0;
  std::string out;
};
MainRun RunMain(int (*toolMain)(int, char **), const std::vector<std::string> &args);

// USER (the tools' acting user) set for the life of the object, then restored.
class ScopedUser {
 public:
  explicit ScopedUser(const char *pName);
  ~ScopedUser();
  ScopedUser(const ScopedUser &) = delete;
  ScopedUser &operator=(const ScopedUser &) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace fake

#endif
