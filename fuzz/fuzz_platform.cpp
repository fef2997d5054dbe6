// The emulated platform of a fuzz target (see fuzz_platform.h).
#include "fuzz_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fuzz_check.h"
#include "qxtest_platform.h"

namespace qxfuzz {

namespace {

// Made on the first call and never destroyed: a fuzz target ends by exit(), and the
// directory goes with it (RemoveRoot).
qxtest::ScratchPlatform *g_platform = nullptr;
// Empty until PlatformInit has made the directory, which also makes it the mark of a finished
// first call.
std::string g_root;
unsigned g_inputs = 0;

// Leaves the tree first, as the current directory may be its work directory.
void RemoveRoot() {
  if (g_root.empty()) return;
  if (chdir("/") != 0) return;
  qxtest::RemoveTree(g_root);
}

// Writes a neighbouring file and renames it over the target, so the target is never seen half
// written.
void WriteText(const std::string &path, const std::string &text) {
  std::string tmp = path + ".new";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  QXFUZZ_CHECK(fd >= 0, tmp.c_str());
  QXFUZZ_CHECK(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()),
               tmp.c_str());
  close(fd);
  QXFUZZ_CHECK(rename(tmp.c_str(), path.c_str()) == 0, path.c_str());
}

}  // namespace

// A repeated call returns at once, ignoring its enterWork. The platform directory must be set up
// before SetScenario writes into it and reloads the world.
void PlatformInit(bool enterWork) {
  if (!g_root.empty()) return;
  g_platform = new qxtest::ScratchPlatform("qxfuzz");
  QXFUZZ_CHECK(g_platform->Ok(), "mkdtemp");
  g_root = g_platform->Root();
  atexit(RemoveRoot);
  const std::string &platform = g_platform->Dir();
  std::string work = g_root + "/work";
  QXFUZZ_CHECK(mkdir(work.c_str(), 0755) == 0, "work directory");
  std::string error;
  QXFUZZ_CHECK(qxw::InitPlatformDir(platform, &error), error.c_str());
  if (enterWork) QXFUZZ_CHECK(chdir(work.c_str()) == 0, "chdir");
  SetScenario(qxw::json::object());
}

std::string PlatformFile(const std::string &rel) { return g_root + "/" + rel; }

void SetScenario(qxw::json scenario) {
  // Setting a member by name needs an object; on an array or a number it would throw.
  if (!scenario.is_object()) scenario = qxw::json::object();
  scenario["faults"]["SMAppendToOSSysLog"]["fail"] = true;
  // The replace handler substitutes invalid UTF-8, where the default one would throw.
  WriteText(g_root + "/platform/scenario.json",
            scenario.dump(-1, ' ', false, qxw::json::error_handler_t::replace));
  // The journal grows by every call; it is nobody's record here.
  if (++g_inputs % 256 == 0 && truncate((g_root + "/platform/journal.jsonl").c_str(), 0) != 0)
    abort();
  // Must follow the write, or the world would still answer from the previous scenario.
  qxw::Reload();
}

std::string Latin1ToUtf8(const std::string &bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // The top two bits go into the lead byte and the low six into the next: 0xE9 becomes 0xC3
      // 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace qxfuzz
