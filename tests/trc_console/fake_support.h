// In-process stand-in for the few support-library calls the collection tool's console,
// logging, local save, command line and terms modules make, with recorded calls and
// scripted answers. Reset() before each test.
#ifndef TRC_FAKE_SUPPORT_H
#define TRC_FAKE_SUPPORT_H

#include <string>
#include <vector>

#include "qxdetypes.h"

namespace trcfake {

struct OsLogRecord {
  u32 severity, category, eventId;
  std::string source, message, messageId;
  u32 reserved1, reserved2;
};

struct LcLogRecord {
  std::string messageId;
  u32 count;
  bool nullArray;
  std::vector<std::string> args;
};

struct PagerRecord {
  std::string program;
  std::vector<std::string> args;
  bool envIsEnviron;
  std::string searchPathVariable;  // PATH of the process at the call
  booln wait, searchPath;
  s32 errorCodeIn, pidIn;
};

struct IniWrite {
  std::string section, key, path;
  u32 type, size;
  u32 value;
};

struct State {
  // Memory: the allocation number (1-based) that fails, 0 for none.
  int allocCount = 0;
  int failAllocAt = 0;
  int liveBlocks = 0;
  // Logs.
  s32 osLogStatus = 0;
  s32 lcLogStatus = 0;
  std::vector<OsLogRecord> osLog;
  std::vector<LcLogRecord> lcLog;
  // Install path.
  s32 installStatus = 0;
  std::string installDir = "/opt/agent";
  bool installSizeBogus = false;
  // INI.
  bool iniHasFlag = false;
  u32 iniFlag = 0;
  s32 iniReadStatus = 0;
  s32 iniWriteStatus = 0;
  int iniReads = 0;
  std::string iniReadPath;
  std::vector<IniWrite> iniWrites;
  // Pager.
  s32 pagerResult = 0;
  std::vector<PagerRecord> pager;
  // Directories.
  s32 mkDirStatus = 1;  // non-zero: let the tool's own directory creation do the work
  std::vector<std::string> mkDirCalls;
  // Registration query of the upload interface.
  s32 registrationStatus = 0;
  booln registrationValue = 0;
  int registrationCalls = 0;
  u32 lastOpType = 99;
};

State &S();
void Reset();

}  // namespace trcfake

#endif
