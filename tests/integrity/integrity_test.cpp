// The start-up integrity check, on a probe tool and its probe platform library: the build
// tree as built, and copies laid out like an install (bin/, lib/, share/qxhsa/manifest/)
// that each case spoils in one way.
#include "qxharness.h"
#include "qxtest_files.h"

#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qxh::RunOptions;
using qxh::RunResult;
using qxh::Sandbox;

// Runs the probe tool in a Sandbox and compares its output and exit status with the pass line or
// with a refusal, which is expected on standard output with status 126. For the table cases
// MakeTree() lays out a good copy, ApplySpoil() damages it, and the kCases row says which path and
// reason must be reported; each row gets a fresh Sandbox, so damage never carries over. Other
// tests reach the tool through a link, put lookalike libraries in the loader's way, or read the
// tool's ELF sections. The cases that give files away need the right to chown.
const std::string kTool = QXH_PROBE_TOOL;
const std::string kLib = QXH_PROBE_LIB;
const std::string kLookalike = QXH_LOOKALIKE_LIB;
const std::string kManifestDir = QXH_MANIFEST_DIR;
const std::string kLibDir = QXH_LIB_DIR;
const std::string kPass = "probe ok\n";

// Refusals name the resolved path, so expectations must be resolved too, in case the sandbox lies
// under a link. When realpath() fails, as for a file that is gone, the path is used as given.
std::string Real(const std::string &path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

// Adds the space before the reason and the full stop after it, so the reasons in kCases carry
// neither.
std::string Refusal(const std::string &file, const std::string &reason) {
  return "Integrity check failed: " + Real(file) + " " + reason + ".\n";
}

using qxtest::ReadText;

// A failed ASSERT leaves only this helper; the caller carries on, with the failure recorded.
void Put(const std::string &path, const std::string &data, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
  }
  // The stream is closed by now, so the data is written out and the file can be executed: Linux
  // refuses to run a file that is open for writing. An explicit chmod gives the exact mode
  // whatever the umask, and also when the file existed before.
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// An install-like copy of the probe inside the sandbox.
struct Tree {
  // A manifest entry bears the same name as the file it covers, so Tool() and ToolEntry() differ
  // only in their directory.
  std::string root, bin, lib, manifest;
  std::string Tool() const { return bin + "/" + kTool; }
  std::string Lib() const { return lib + "/" + kLib; }
  std::string ToolEntry() const { return manifest + "/" + kTool; }
  std::string LibEntry() const { return manifest + "/" + kLib; }
};

Tree MakeTree(const Sandbox &sb) {
  Tree t;
  t.root = sb.Root() + "/install";
  t.bin = t.root + "/bin";
  t.lib = t.root + "/lib";
  t.manifest = t.root + "/share/qxhsa/manifest";
  for (const std::string &d :
       {t.root, t.bin, t.lib, t.root + "/share", t.root + "/share/qxhsa", t.manifest}) {
    mkdir(d.c_str(), 0755);
    chmod(d.c_str(), 0755);
  }
  Put(t.Tool(), ReadText(qxh::BinDir() + "/" + kTool), 0755);
  Put(t.Lib(), ReadText(kLibDir + "/" + kLib), 0755);
  Put(t.ToolEntry(), ReadText(kManifestDir + "/" + kTool), 0644);
  Put(t.LibEntry(), ReadText(kManifestDir + "/" + kLib), 0644);
  return t;
}

void Append(const std::string &path) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  // A single NUL after the end of the ELF image changes the file's hash but not what the loader
  // maps, so the file still loads and only the check can object. The char overload of << is
  // needed: a "\0" literal would write nothing.
  out << '\0';
}

// The values count up from 0 and index seen[] in EveryCaseIsCovered, so SPOIL_MAX must stay last
// and none may be given a number of its own. A new spoil needs a branch in ApplySpoil() and a row
// in kCases.
enum Spoil {
  SPOIL_NONE,
  SPOIL_TOOL_APPENDED,
  SPOIL_TOOL_BYTE_FLIPPED,
  SPOIL_TOOL_GROUP_WRITABLE,
  SPOIL_TOOL_WORLD_WRITABLE,
  SPOIL_TOOL_UNREADABLE,
  SPOIL_TOOL_ENTRY_MISSING,
  SPOIL_TOOL_ENTRY_OF_OTHER_FILE,
  SPOIL_TOOL_ENTRY_MALFORMED,
  SPOIL_TOOL_ENTRY_EMPTY,
  SPOIL_TOOL_ENTRY_GROUP_WRITABLE,
  SPOIL_TOOL_ENTRY_UNREADABLE,
  SPOIL_TOOL_ENTRY_DIRECTORY,
  SPOIL_MANIFEST_MISSING,
  SPOIL_LIB_APPENDED,
  SPOIL_LIB_GROUP_WRITABLE,
  SPOIL_LIB_ENTRY_MISSING,
  SPOIL_LIB_ENTRY_LINK,
  SPOIL_LIB_USER_OWNED,
  SPOIL_LIB_ENTRY_USER_OWNED,
  SPOIL_BIN_DIR_USER_OWNED,
  SPOIL_LIB_DIR_WORLD_WRITABLE,
  SPOIL_LIB_DIR_STICKY_WORLD_WRITABLE,
  SPOIL_MANIFEST_DIR_GROUP_WRITABLE,
  SPOIL_ROOT_DIR_USER_OWNED,
  SPOIL_MAX
};

// The unprivileged user the sandbox runs as (nobody).
const uid_t kUser = 65534;

void ApplySpoil(const Tree &t, Spoil spoil) {
  switch (spoil) {
    case SPOIL_NONE:
    case SPOIL_MAX:
      break;
    case SPOIL_TOOL_APPENDED:
      Append(t.Tool());
      break;
    case SPOIL_TOOL_BYTE_FLIPPED: {
      // A byte of the program's text, far from the headers: still an executable file.
      std::string data = ReadText(t.Tool());
      size_t at = data.find("qxhsa integrity probe banner");
      ASSERT_NE(at, std::string::npos);
      data[at] = 'P';
      Put(t.Tool(), data, 0755);
      break;
    }
    case SPOIL_TOOL_GROUP_WRITABLE:
      chmod(t.Tool().c_str(), 0775);
      break;
    case SPOIL_TOOL_WORLD_WRITABLE:
      chmod(t.Tool().c_str(), 0757);
      break;
    case SPOIL_TOOL_UNREADABLE:
      chmod(t.Tool().c_str(), 0711);
      break;
    case SPOIL_TOOL_ENTRY_MISSING:
      unlink(t.ToolEntry().c_str());
      break;
    case SPOIL_TOOL_ENTRY_OF_OTHER_FILE:
      Put(t.ToolEntry(), ReadText(t.LibEntry()), 0644);
      break;
    case SPOIL_TOOL_ENTRY_MALFORMED:
      Put(t.ToolEntry(), ReadText(t.ToolEntry()).substr(0, 40) + "\n", 0644);
      break;
    case SPOIL_TOOL_ENTRY_EMPTY:
      Put(t.ToolEntry(), "", 0644);
      break;
    case SPOIL_TOOL_ENTRY_GROUP_WRITABLE:
      chmod(t.ToolEntry().c_str(), 0664);
      break;
    case SPOIL_TOOL_ENTRY_UNREADABLE:
      chmod(t.ToolEntry().c_str(), 0600);
      break;
    case SPOIL_TOOL_ENTRY_DIRECTORY:
      unlink(t.ToolEntry().c_str());
      mkdir(t.ToolEntry().c_str(), 0755);
      break;
    case SPOIL_MANIFEST_MISSING:
      unlink(t.ToolEntry().c_str());
      unlink(t.LibEntry().c_str());
      rmdir(t.manifest.c_str());
      break;
    case SPOIL_LIB_APPENDED:
      Append(t.Lib());
      break;
    case SPOIL_LIB_GROUP_WRITABLE:
      chmod(t.Lib().c_str(), 0775);
      break;
    case SPOIL_LIB_ENTRY_MISSING:
      unlink(t.LibEntry().c_str());
      break;
    case SPOIL_LIB_USER_OWNED:
      ASSERT_EQ(chown(t.Lib().c_str(), kUser, kUser), 0);
      break;
    case SPOIL_LIB_ENTRY_USER_OWNED:
      ASSERT_EQ(chown(t.LibEntry().c_str(), kUser, kUser), 0);
      break;
    case SPOIL_BIN_DIR_USER_OWNED:
      ASSERT_EQ(chown(t.bin.c_str(), kUser, kUser), 0);
      break;
    case SPOIL_LIB_DIR_WORLD_WRITABLE:
      chmod(t.lib.c_str(), 0777);
      break;
    case SPOIL_LIB_DIR_STICKY_WORLD_WRITABLE:
      chmod(t.lib.c_str(), 01777);
      break;
    case SPOIL_MANIFEST_DIR_GROUP_WRITABLE:
      chmod(t.manifest.c_str(), 0775);
      break;
    case SPOIL_ROOT_DIR_USER_OWNED:
      ASSERT_EQ(chown(t.root.c_str(), kUser, kUser), 0);
      break;
    case SPOIL_LIB_ENTRY_LINK:
      // An entry must be the file itself, not a link to one that happens to match.
      rename(t.LibEntry().c_str(), (t.LibEntry() + ".real").c_str());
      EXPECT_EQ(symlink((t.LibEntry() + ".real").c_str(), t.LibEntry().c_str()), 0);
      break;
  }
}

// The file or directory that the refusal names.
enum Subject {
  // Goes with the rows whose reason is null, where the subject is not looked at.
  SUBJECT_NONE,
  SUBJECT_TOOL,
  SUBJECT_LIB,
  SUBJECT_ROOT_DIR,
  SUBJECT_BIN_DIR,
  SUBJECT_LIB_DIR,
  SUBJECT_MANIFEST_DIR
};

struct Case {
  Spoil spoil;
  const char *label;
  // Root reads files whatever their mode, so the "cannot be read" rows have to run as the
  // unprivileged user to show anything.
  bool asUser;
  Subject subject;     // the file the refusal names
  const char *reason;  // the refusal's reason, or null when the run passes
};

// The reasons are compared in full, so a change of wording in the check must be repeated here. For
// the library with a byte appended, the whole output must be "Integrity check failed: ", the
// resolved path of the library, " does not match the integrity manifest." and a newline.
const Case kCases[] = {
    {SPOIL_NONE, "untouched copy", false, SUBJECT_NONE, nullptr},
    {SPOIL_NONE, "untouched copy, unprivileged", true, SUBJECT_NONE, nullptr},
    {SPOIL_TOOL_APPENDED, "tool with a byte appended", false, SUBJECT_TOOL,
     "does not match the integrity manifest"},
    {SPOIL_TOOL_BYTE_FLIPPED, "tool with a byte changed", false, SUBJECT_TOOL,
     "does not match the integrity manifest"},
    {SPOIL_TOOL_GROUP_WRITABLE, "group-writable tool", false, SUBJECT_TOOL,
     "is writable by others than its owner"},
    {SPOIL_TOOL_WORLD_WRITABLE, "world-writable tool", false, SUBJECT_TOOL,
     "is writable by others than its owner"},
    {SPOIL_TOOL_UNREADABLE, "tool the user cannot read", true, SUBJECT_TOOL, "cannot be read"},
    {SPOIL_TOOL_ENTRY_MISSING, "no entry for the tool", false, SUBJECT_TOOL,
     "has no entry in the integrity manifest"},
    {SPOIL_TOOL_ENTRY_OF_OTHER_FILE, "entry of another file", false, SUBJECT_TOOL,
     "does not match the integrity manifest"},
    {SPOIL_TOOL_ENTRY_MALFORMED, "short entry", false, SUBJECT_TOOL,
     "has a malformed integrity manifest entry"},
    {SPOIL_TOOL_ENTRY_EMPTY, "empty entry", false, SUBJECT_TOOL,
     "has a malformed integrity manifest entry"},
    {SPOIL_TOOL_ENTRY_GROUP_WRITABLE, "group-writable entry", false, SUBJECT_TOOL,
     "has an integrity manifest entry writable by others"},
    {SPOIL_TOOL_ENTRY_UNREADABLE, "entry the user cannot read", true, SUBJECT_TOOL,
     "has an integrity manifest entry that cannot be read"},
    {SPOIL_TOOL_ENTRY_DIRECTORY, "entry that is a directory", false, SUBJECT_TOOL,
     "has an integrity manifest entry that is not a regular file"},
    {SPOIL_MANIFEST_MISSING, "no manifest at all", false, SUBJECT_TOOL,
     "has no entry in the integrity manifest"},
    {SPOIL_LIB_APPENDED, "tampered platform library", false, SUBJECT_LIB,
     "does not match the integrity manifest"},
    {SPOIL_LIB_GROUP_WRITABLE, "group-writable platform library", false, SUBJECT_LIB,
     "is writable by others than its owner"},
    {SPOIL_LIB_ENTRY_MISSING, "no entry for the platform library", false, SUBJECT_LIB,
     "has no entry in the integrity manifest"},
    {SPOIL_LIB_ENTRY_LINK, "library entry that is a link", false, SUBJECT_LIB,
     "has an integrity manifest entry that is not a regular file"},
    {SPOIL_LIB_USER_OWNED, "platform library of a normal user", false, SUBJECT_LIB,
     "is owned by a user other than root or the tool's owner"},
    {SPOIL_LIB_ENTRY_USER_OWNED, "library entry of a normal user", false, SUBJECT_LIB,
     "has an integrity manifest entry owned by a user other than root or the tool's owner"},
    {SPOIL_BIN_DIR_USER_OWNED, "bin/ of a normal user", false, SUBJECT_BIN_DIR,
     "is a directory owned by a user other than root or the tool's owner"},
    {SPOIL_LIB_DIR_WORLD_WRITABLE, "world-writable lib/", false, SUBJECT_LIB_DIR,
     "is a directory writable by others than its owner"},
    {SPOIL_LIB_DIR_STICKY_WORLD_WRITABLE, "world-writable lib/ with the sticky bit", false,
     SUBJECT_LIB_DIR, "is a directory writable by others than its owner"},
    {SPOIL_MANIFEST_DIR_GROUP_WRITABLE, "group-writable manifest directory", false,
     SUBJECT_MANIFEST_DIR, "is a directory writable by others than its owner"},
    {SPOIL_ROOT_DIR_USER_OWNED, "tree under a directory of a normal user", false, SUBJECT_ROOT_DIR,
     "is a directory owned by a user other than root or the tool's owner"},
};

TEST(IntegrityCheck, BuildTreePasses) {
  Sandbox sb;
  for (bool asUser : {false, true}) {
    RunOptions opts;
    opts.asUser = asUser;
    RunResult r = sb.Run(kTool, opts);
    EXPECT_EQ(r.out, kPass) << (asUser ? "unprivileged" : "root");
    EXPECT_EQ(r.err, "") << (asUser ? "unprivileged" : "root");
    EXPECT_EQ(r.exitStatus, 0) << (asUser ? "unprivileged" : "root");
  }
}

TEST(IntegrityCheck, InstallLikeCopies) {
  for (const Case &c : kCases) {
    Sandbox sb;
    Tree t = MakeTree(sb);
    ApplySpoil(t, c.spoil);
    RunOptions opts;
    opts.asUser = c.asUser;
    opts.args = {"-h"};  // refused before any argument is looked at
    RunResult r = sb.Run(t.Tool(), opts);
    if (c.reason == nullptr) {
      EXPECT_EQ(r.out, kPass) << c.label;
      EXPECT_EQ(r.exitStatus, 0) << c.label;
    } else {
      // A subject not named in this chain counts as the manifest directory, so a new Subject needs
      // a branch of its own. The path is resolved after the spoil, when the named file must still
      // exist.
      std::string file = c.subject == SUBJECT_TOOL       ? t.Tool()
                         : c.subject == SUBJECT_LIB      ? t.Lib()
                         : c.subject == SUBJECT_ROOT_DIR ? t.root
                         : c.subject == SUBJECT_BIN_DIR  ? t.bin
                         : c.subject == SUBJECT_LIB_DIR  ? t.lib
                                                         : t.manifest;
      EXPECT_EQ(r.out, Refusal(file, c.reason)) << c.label;
      EXPECT_EQ(r.exitStatus, 126) << c.label;
    }
    // Applies to both outcomes: a refusal, too, leaves standard error empty.
    EXPECT_EQ(r.err, "") << c.label;
  }
}

// Catches a Spoil added to the enum but forgotten in kCases, which would otherwise go untested
// without notice.
TEST(IntegrityCheck, EveryCaseIsCovered) {
  bool seen[SPOIL_MAX] = {};
  for (const Case &c : kCases) seen[c.spoil] = true;
  for (int i = 0; i < SPOIL_MAX; ++i) EXPECT_TRUE(seen[i]) << "spoil " << i << " has no case";
}

TEST(IntegrityCheck, RunThroughALinkChecksTheRealFile) {
  Sandbox sb;
  Tree t = MakeTree(sb);
  // Outside bin/ and under a name that has no manifest entry, so a pass shows that the entry was
  // looked up by the resolved name.
  std::string link = t.root + "/probe-link";
  ASSERT_EQ(symlink(t.Tool().c_str(), link.c_str()), 0);
  // The first run shows that the link by itself is no ground for refusal; only then is the target
  // changed.
  EXPECT_EQ(sb.Run(link).out, kPass);
  Append(t.Tool());
  RunResult r = sb.Run(link);
  EXPECT_EQ(r.out, Refusal(t.Tool(), "does not match the integrity manifest"));
  EXPECT_EQ(r.exitStatus, 126);
}

// The dynamic loader runs with the user's rights as well and may give up on the library before the
// check gets to run. So neither message nor status is fixed, only that the run fails and never
// prints the pass line.
TEST(IntegrityCheck, UnreadableLibraryNeverPasses) {
  Sandbox sb;
  Tree t = MakeTree(sb);
  chmod(t.Lib().c_str(), 0700);
  RunOptions opts;
  opts.asUser = true;
  RunResult r = sb.Run(t.Tool(), opts);
  EXPECT_NE(r.exitStatus, 0);
  EXPECT_EQ(r.out.find("probe ok"), std::string::npos) << r.out;
}

// A directory of lookalikes of the probe library beside the sandbox: the lookalike under
// its own name, a link to it under the probe library's name in `linkDir`, and a tampered
// copy of the real library under its name in `copyDir`.
struct Lookalikes {
  // `mark` is the path of a file that must not appear: its presence means that the lookalike's
  // constructor ran.
  std::string dir, linkDir, copyDir, file, mark;
};

Lookalikes MakeLookalikes(const Sandbox &sb) {
  Lookalikes l;
  l.dir = sb.Root() + "/lookalike";
  l.linkDir = l.dir + "/linked";
  l.copyDir = l.dir + "/copied";
  l.file = l.dir + "/libqxhlookalike.so";
  l.mark = sb.Root() + "/lookalike-ran";
  for (const std::string &d : {l.dir, l.linkDir, l.copyDir}) mkdir(d.c_str(), 0755);
  Put(l.file, ReadText(kLookalike), 0755);
  EXPECT_EQ(symlink(l.file.c_str(), (l.linkDir + "/" + kLib).c_str()), 0);
  Put(l.copyDir + "/" + kLib, ReadText(kLibDir + "/" + kLib) + std::string(1, '\0'), 0755);
  return l;
}

TEST(IntegrityCheck, LookalikeInTheSearchPathIsNeverLoaded) {
  // The tools search their own library directory before LD_LIBRARY_PATH: a lookalike there,
  // whether a link to a library of another name or a tampered copy, is never even loaded.
  Sandbox sb;
  Lookalikes l = MakeLookalikes(sb);
  for (const std::string &dir : {l.linkDir, l.copyDir}) {
    RunOptions opts;
    opts.fastClock = false;
    opts.env = {{"LD_LIBRARY_PATH", dir}, {"QXH_LOOKALIKE_MARK", l.mark}};
    RunResult r = sb.Run(kTool, opts);
    EXPECT_EQ(r.out, kPass) << dir;
    EXPECT_EQ(r.exitStatus, 0) << dir;
    struct stat st;
    // stat() has to fail, as the file must not exist. Both rounds share one mark, so it is not
    // removed between them.
    EXPECT_NE(stat(l.mark.c_str(), &st), 0) << dir << ": the lookalike's constructor ran";
  }
}

TEST(IntegrityCheck, PreloadedLookalikeIsRefusedByTheNameItCarries) {
  // Loaded anyway (preloaded), a lookalike is checked by the name it was loaded by and by
  // its soname, not only by its own file name.
  Sandbox sb;
  Lookalikes l = MakeLookalikes(sb);
  const struct {
    const char *label;
    std::string preload;
  } cases[] = {
      {"link under the probe library's name", l.linkDir + "/" + kLib},
      {"own file name, the probe library's soname", l.file},
  };
  for (const auto &c : cases) {
    RunOptions opts;
    opts.fastClock = false;
    opts.env = {{"LD_PRELOAD", c.preload}};
    RunResult r = sb.Run(kTool, opts);
    // Both rows expect the same path: the link of the first resolves to the very file that the
    // second preloads directly. A mismatch, not a missing entry, shows that it was held against
    // the probe library's entry.
    EXPECT_EQ(r.out, Refusal(l.file, "does not match the integrity manifest")) << c.label;
    EXPECT_EQ(r.exitStatus, 126) << c.label;
  }
}

// The shared libraries an executable names in its dynamic section (DT_NEEDED).
std::vector<std::string> Needed(const std::string &path) {
  std::vector<std::string> names;
  std::string f = ReadText(path);
  if (f.size() < sizeof(Elf64_Ehdr) || f.compare(0, SELFMAG, ELFMAG) != 0) return names;
  Elf64_Ehdr eh;
  memcpy(&eh, f.data(), sizeof eh);
  auto section = [&](size_t i, Elf64_Shdr *sh) {
    size_t at = eh.e_shoff + i * sizeof(Elf64_Shdr);
    if (i >= eh.e_shnum || at + sizeof *sh > f.size()) return false;
    memcpy(sh, f.data() + at, sizeof *sh);
    return sh->sh_offset + sh->sh_size <= f.size();
  };
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr dyn, str;
    if (!section(i, &dyn) || dyn.sh_type != SHT_DYNAMIC || !section(dyn.sh_link, &str)) continue;
    for (size_t at = 0; at + sizeof(Elf64_Dyn) <= dyn.sh_size; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn d;
      memcpy(&d, f.data() + dyn.sh_offset + at, sizeof d);
      if (d.d_tag == DT_NEEDED && d.d_un.d_val < str.sh_size)
        names.emplace_back(f.c_str() + str.sh_offset + d.d_un.d_val);
    }
  }
  return names;
}

TEST(IntegrityCheck, HashesWithNettleNotLibcrypto) {
  // Nettle loads in a fraction of what OpenSSL's libcrypto costs at every start.
  std::vector<std::string> needed = Needed(qxh::BinDir() + "/" + kTool);
  ASSERT_FALSE(needed.empty()) << "no dynamic section read from " << kTool;
  bool hasProbeLib = false, hasNettle = false;
  for (const std::string &n : needed) {
    EXPECT_EQ(n.find("libcrypto"), std::string::npos) << kTool << " needs " << n;
    hasProbeLib = hasProbeLib || n == kLib;
    hasNettle = hasNettle || n.rfind("libnettle.so.", 0) == 0;
  }
  EXPECT_TRUE(hasProbeLib) << kTool << " does not name " << kLib;
  EXPECT_TRUE(hasNettle) << kTool << " does not name libnettle";
}

TEST(IntegrityCheck, EveryShippedProgramThatChecksLoadsNettle) {
  std::vector<std::string> programs;
  std::istringstream in(QXH_CHECKED_PROGRAMS);
  for (std::string path; std::getline(in, path, ',');)
    if (!path.empty()) programs.push_back(path);
  ASSERT_FALSE(programs.empty()) << "no shipped program runs the integrity check";
  for (const std::string &path : programs) {
    std::vector<std::string> needed = Needed(path);
    ASSERT_FALSE(needed.empty()) << "no dynamic section read from " << path;
    bool hasNettle = false;
    for (const std::string &n : needed) hasNettle = hasNettle || n.rfind("libnettle.so.", 0) == 0;
    EXPECT_TRUE(hasNettle) << path << " does not name libnettle";
  }
}

}  // namespace
