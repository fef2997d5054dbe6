// Installation and packaging of the tool set: the Debian packages of this build tree
// unpacked into a temporary root and every tool run from there (its integrity check passes,
// it reaches its argument checks exactly as the build tree's copy does); cmake --install to
// a prefix and under DESTDIR, with tampered installed files refused; the man pages rendered
// by groff without a warning; the bash completion loaded by bash; the guided tour of
// make demo.
#include "qxharness.h"
#include "qxtest_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// POSIX leaves this declaration to the program. RunHost hands it to execve after its setenv calls,
// so the added variables reach the program it starts.
extern char **environ;

namespace {

using qxh::RunOptions;
using qxh::RunResult;
using qxh::Sandbox;

const std::string kBuildDir = QXP_BUILD_DIR;
const std::string kSourceDir = QXP_SOURCE_DIR;
const std::string kVersion = QXP_DEB_VERSION;  // the packages' version, with revision

// The names serve as file names too: each must have a program in sbin, a man page and a manifest
// entry in the tools package, and must appear in the demo.
const std::vector<std::string> kTools = {"Invoke-TriageCollection",
                                         "Invoke-HSAPKIHelper",
                                         "Invoke-KorvoHardReset",
                                         "Invoke-ACPowerCycle",
                                         "qxhsacfg",
                                         "qxhosmicli",
                                         "hsasmartlog",
                                         "hsamutlogger",
                                         "kcsrelay"};
// Kept apart from kTools because it ships in the platform package, where no manifest entry is
// expected for it.
const std::string kPlatformTool = "hsaplatform";

// Empty parts are dropped, so "a,,b" gives a and b, and a run of blanks between words adds
// nothing.
std::vector<std::string> Split(const std::string &text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

const std::vector<std::string> kLibs = Split(QXP_LIB_NAMES, ',');

using qxtest::ReadText;

struct Cmd {
  // Stays -1 unless the program exits by itself, so a failed fork or a death by signal never
  // passes for status 0.
  int status = -1;
  std::string out, err;
};

// Runs a program on the host (not in the sandbox's namespace) in `scratch` with extra
// environment variables and the umask `mask`; standard output and error go through files
// of `scratch`.
Cmd RunHost(const std::string &scratch, const std::vector<std::string> &argv,
            const std::map<std::string, std::string> &env = {}, mode_t mask = 022) {
  Cmd cmd;
  std::string outPath = scratch + "/cmd.out", errPath = scratch + "/cmd.err";
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(127);
    for (const auto &kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    umask(mask);
    if (chdir(scratch.c_str()) != 0) _exit(127);
    execve(args[0], args.data(), environ);
    _exit(127);
  }
  int ws = 0;
  if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) cmd.status = WEXITSTATUS(ws);
  cmd.out = ReadText(outPath);
  cmd.err = ReadText(errPath);
  return cmd;
}

std::string Describe(const std::vector<std::string> &argv, const Cmd &cmd) {
  std::string line;
  for (const std::string &a : argv) line += a + " ";
  return line + "-> status " + std::to_string(cmd.status) + "\nstdout:\n" + cmd.out +
         "\nstderr:\n" + cmd.err;
}

// A failed assertion returns from this helper only; the caller goes on, with the test marked as
// failed.
void MakeDir(const std::string &path) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
  // mkdir's mode is reduced by the umask, so chmod sets the exact 0755.
  ASSERT_EQ(chmod(path.c_str(), 0755), 0) << path;
}

// Every regular file and link under root, by its path relative to root.
void ListFiles(const std::string &root, const std::string &rel, std::set<std::string> *files) {
  for (const std::string &name : qxtest::ListDir(root + "/" + rel)) {
    std::string child = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (lstat((root + "/" + child).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      ListFiles(root, child, files);
    else
      files->insert(child);
  }
}

// The tools that the completion file completes ("complete -F function TOOL").
std::set<std::string> CompletedTools() {
  std::set<std::string> names;
  std::istringstream in(ReadText(kSourceDir + "/completion/qxhsa-tools.bash"));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> words = Split(line, ' ');
    if (words.size() == 4 && words[0] == "complete" && words[1] == "-F") names.insert(words[3]);
  }
  return names;
}

// The one .deb of `pkgDir` whose name starts with PACKAGE_VERSION_.
std::string FindDeb(const std::string &pkgDir, const std::string &package) {
  std::string prefix = package + "_" + kVersion + "_";
  std::string found;
  for (const std::string &name : qxtest::ListDir(pkgDir, prefix)) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".deb") found = pkgDir + "/" + name;
  }
  return found;
}

// Reads one control field. Only trailing newlines are removed; inner ones stay, and the check for
// a long Description relies on them.
std::string Field(const std::string &scratch, const std::string &deb, const std::string &field) {
  Cmd cmd = RunHost(scratch, {QXP_DPKG_DEB, "-f", deb, field});
  EXPECT_EQ(cmd.status, 0) << Describe({"dpkg-deb -f", deb, field}, cmd);
  std::string value = cmd.out;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// Every dependency of a Depends field is met on this machine (the system packages are the
// ones the build used), the platform package's by exactly this version.
void ExpectSatisfiable(const std::string &scratch, const std::string &depends) {
  // Each item is split into name, operator and version: "libssl3 (>= 3.0)" gives libssl3, >= and
  // 3.0. An item without parentheses leaves the operator empty, and being installed is then
  // enough.
  for (std::string dep : Split(depends, ',')) {
    while (!dep.empty() && dep.front() == ' ') dep.erase(0, 1);
    SCOPED_TRACE("dependency " + dep);
    // Without a blank, find returns npos and substr takes the whole item as the name.
    std::string name = dep.substr(0, dep.find(' '));
    std::string op, version;
    size_t open = dep.find('('), close = dep.find(')');
    if (open != std::string::npos && close != std::string::npos) {
      std::vector<std::string> words = Split(dep.substr(open + 1, close - open - 1), ' ');
      ASSERT_EQ(words.size(), 2u);
      op = words[0];
      version = words[1];
    }
    if (name == "qxhsa-platform") {
      EXPECT_EQ(op, "=");
      EXPECT_EQ(version, kVersion);
      // The platform package comes from this build and need not be installed on the machine, so
      // dpkg is not asked about it.
      continue;
    }
    Cmd installed = RunHost(scratch, {QXP_DPKG_QUERY, "-W", "-f=${Version}", name});
    ASSERT_EQ(installed.status, 0) << Describe({"dpkg-query -W", name}, installed);
    if (op.empty()) continue;
    // The query format prints the bare version without a newline, so its output can be passed on
    // as an argument.
    std::vector<std::string> argv = {QXP_DPKG, "--compare-versions", installed.out, op, version};
    Cmd cmp = RunHost(scratch, argv);
    // dpkg --compare-versions reports through its status: 0 means that the relation holds.
    EXPECT_EQ(cmp.status, 0) << Describe(argv, cmp);
  }
}

// Every directory under root and root itself is 0755, every file under `programs` 0755,
// every other file 0644.
void ExpectModes(const std::string &root, const std::string &programs) {
  std::set<std::string> files;
  ListFiles(root, "", &files);
  ASSERT_FALSE(files.empty()) << root;
  std::set<std::string> paths = {""};
  for (const std::string &f : files) {
    paths.insert(f);
    for (size_t at = f.find('/'); at != std::string::npos; at = f.find('/', at + 1))
      paths.insert(f.substr(0, at));
  }
  for (const std::string &p : paths) {
    struct stat st;
    ASSERT_EQ(lstat((root + "/" + p).c_str(), &st), 0) << p;
    mode_t expected = S_ISDIR(st.st_mode) || p.rfind(programs, 0) == 0 ? 0755 : 0644;
    EXPECT_EQ(st.st_mode & 07777, expected) << root << "/" << p;
  }
}

// Lintian's findings on the packages: its "E:" and "W:" lines (an "I:" or other note is
// not a finding).
std::string LintianFindings(const std::string &scratch, const std::vector<std::string> &debs) {
  std::vector<std::string> argv = {QXP_LINTIAN, "--fail-on", "error,warning"};
  argv.insert(argv.end(), debs.begin(), debs.end());
  Cmd cmd = RunHost(scratch, argv);
  std::string findings;
  for (const std::string &line : Split(cmd.out, '\n'))
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) findings += line + "\n";
  EXPECT_EQ(cmd.status, 0) << Describe(argv, cmd);
  return findings;
}

// The packages of this build tree: their control fields, their files, what lintian finds
// (nothing); then installed with dpkg into a throwaway root (tests/package/
// throwaway-install.sh) where every tool's main job runs from the installed tree, remove
// keeps what the tools made and purge leaves nothing.
TEST(Package, DebianPackagesPassLintianInstallRunAndPurge) {
  Sandbox sb;
  std::string work = sb.Root() + "/pkg", out = work + "/out";
  MakeDir(work);
  MakeDir(out);
  std::vector<std::string> cpack = {
      QXP_CPACK, "-G", "DEB", "--config", kBuildDir + "/CPackConfig.cmake", "-B", out};
  Cmd built = RunHost(work, cpack, {}, 077);  // the umask leaves no trace in the packages
  ASSERT_EQ(built.status, 0) << Describe(cpack, built);

  struct Expect {
    std::string package;
    std::set<std::string> files;
    std::vector<std::string> dependsOn;
  };
  Expect tools{"qxhsa-tools", {}, {"qxhsa-platform (= " + kVersion + ")", "libc6", "libnettle8"}};
  std::set<std::string> completed = CompletedTools();
  for (const std::string &t : kTools) {
    tools.files.insert("usr/sbin/" + t);
    tools.files.insert("usr/share/man/man8/" + t + ".8.gz");
    tools.files.insert("usr/share/qxhsa/manifest/" + t);
    if (completed.count(t) != 0) tools.files.insert("usr/share/bash-completion/completions/" + t);
  }
  Expect platform{"qxhsa-platform",
                  {"usr/sbin/" + kPlatformTool, "usr/share/man/man8/" + kPlatformTool + ".8.gz",
                   "usr/share/bash-completion/completions/" + kPlatformTool},
                  {"libc6", "libssl3"}};
  for (const std::string &l : kLibs) {
    platform.files.insert("usr/lib/qxhsa/" + l);
    platform.files.insert("usr/share/qxhsa/manifest/" + l);
  }
  ASSERT_EQ(kLibs.size(), 6u);

  std::vector<std::string> debs;
  for (Expect *e : {&tools, &platform}) {
    SCOPED_TRACE(e->package);
    for (const char *doc : {"README.md", "copyright", "changelog.Debian.gz"})
      e->files.insert("usr/share/doc/" + e->package + "/" + doc);
    std::string deb = FindDeb(out, e->package);
    ASSERT_FALSE(deb.empty()) << "no " << e->package << " package in " << out;
    debs.push_back(deb);
    EXPECT_EQ(Field(work, deb, "Package"), e->package);
    EXPECT_EQ(Field(work, deb, "Version"), kVersion);
    EXPECT_EQ(Field(work, deb, "Section"), "admin");
    EXPECT_FALSE(Field(work, deb, "Maintainer").empty());
    std::string description = Field(work, deb, "Description");
    EXPECT_NE(description.find('\n'), std::string::npos) << "a summary line and a long description";
    EXPECT_NE(description.find("hsaplatform show journal"), std::string::npos)
        << "how to read what the tools did";
    std::string depends = Field(work, deb, "Depends");
    for (const std::string &d : e->dependsOn)
      EXPECT_NE(depends.find(d), std::string::npos) << "Depends: " << depends << " lacks " << d;
    ExpectSatisfiable(work, depends);

    std::string alone = work + "/" + e->package;
    MakeDir(alone);
    Cmd x = RunHost(work, {QXP_DPKG_DEB, "-x", deb, alone});
    ASSERT_EQ(x.status, 0) << Describe({"dpkg-deb -x", deb}, x);
    std::set<std::string> files;
    ListFiles(alone, "", &files);
    EXPECT_EQ(files, e->files);
    ExpectModes(alone, "usr/sbin/");
  }
  EXPECT_EQ(LintianFindings(work, debs), "");

  std::vector<std::string> argv = {"/bin/sh", kSourceDir + "/tests/package/throwaway-install.sh"};
  argv.insert(argv.end(), debs.begin(), debs.end());
  Cmd cmd = RunHost(work, argv);
  EXPECT_EQ(cmd.status, 0) << Describe(argv, cmd);
  EXPECT_EQ(cmd.out.find("UNEXPECTED: "), std::string::npos) << cmd.out;
  EXPECT_EQ(cmd.out.find("LEFT: "), std::string::npos) << cmd.out;
  for (const std::string &t : kTools)
    EXPECT_NE(cmd.out.find("\n$ /usr/sbin/" + t + ""), std::string::npos) << "no step runs " << t;
  for (const char *line : {"SUCCESS: 1c 01 00 ", "Full Power Cycle is pending\n",
                           "\nThrowaway install: every step ended as expected, nothing left.\n"})
    EXPECT_NE(cmd.out.find(line), std::string::npos) << "missing: " << line << "\n" << cmd.out;
}

// cmake --install of the build tree into prefix, under the umask `mask`.
void Install(const std::string &scratch, const std::string &prefix,
             const std::map<std::string, std::string> &env = {}, mode_t mask = 022) {
  std::vector<std::string> argv = {QXP_CMAKE, "--install", kBuildDir, "--prefix", prefix};
  Cmd cmd = RunHost(scratch, argv, env, mask);
  ASSERT_EQ(cmd.status, 0) << Describe(argv, cmd);
}

// The RPATH of an ELF file as readelf shows it ("" when it has none, "RUNPATH ..." when it
// is recorded as DT_RUNPATH).
std::string Rpath(const std::string &scratch, const std::string &file) {
  Cmd cmd = RunHost(scratch, {QXP_READELF, "-d", file});
  EXPECT_EQ(cmd.status, 0) << Describe({"readelf -d", file}, cmd);
  for (const std::string &line : Split(cmd.out, '\n')) {
    size_t at = line.find("Library runpath: [");
    if (at != std::string::npos) return "RUNPATH " + line.substr(at + 18, line.size() - at - 19);
    at = line.find("Library rpath: [");
    if (at != std::string::npos) return line.substr(at + 16, line.size() - at - 17);
  }
  return "";
}

enum InstalledSpoil {
  INSTALLED_SPOIL_NONE,
  INSTALLED_SPOIL_TOOL_APPENDED,
  INSTALLED_SPOIL_LIB_APPENDED,
  INSTALLED_SPOIL_LIB_GROUP_WRITABLE,
  INSTALLED_SPOIL_TOOL_ENTRY_MISSING,
  // Must stay last: the static_assert below compares it with the number of cases, so a new kind of
  // spoiling without a case does not compile.
  INSTALLED_SPOIL_MAX
};

struct InstalledCase {
  InstalledSpoil spoil;
  const char *label;
  const char *file;    // relative to the prefix; the file the refusal names
  const char *reason;  // nullptr: the run passes
};

// Each case runs kcsrelay. In the library cases the tool itself is unchanged, and the refusal must
// name the library.
const InstalledCase kInstalledCases[] = {
    {INSTALLED_SPOIL_NONE, "as installed", "sbin/kcsrelay", nullptr},
    {INSTALLED_SPOIL_TOOL_APPENDED, "tool changed", "sbin/kcsrelay",
     "does not match the integrity manifest"},
    {INSTALLED_SPOIL_LIB_APPENDED, "private library changed", "lib/qxhsa/libqxhsakcs.so.4",
     "does not match the integrity manifest"},
    {INSTALLED_SPOIL_LIB_GROUP_WRITABLE, "private library group-writable",
     "lib/qxhsa/libqxsupt.so.4", "is writable by others than its owner"},
    {INSTALLED_SPOIL_TOOL_ENTRY_MISSING, "tool's manifest entry removed", "sbin/kcsrelay",
     "has no entry in the integrity manifest"},
};
static_assert(sizeof kInstalledCases / sizeof kInstalledCases[0] == INSTALLED_SPOIL_MAX);

// An installed tree passes the check; each spoiled file of it is refused; installing again
// repairs it (a changed installed copy is replaced, not taken as up to date).
TEST(Package, InstalledTreePassesAndRefusesTamperedFiles) {
  Sandbox sb;
  std::string prefix = sb.Root() + "/prefix";
  MakeDir(prefix);
  RunOptions opts;
  opts.args = {"2", "f", "18", "1"};  // Get Device ID
  // The build tree's own answer serves as the reference, and it must succeed before an installed
  // copy is judged.
  RunResult reference = sb.Run("kcsrelay", opts);
  ASSERT_EQ(reference.exitStatus, 0) << reference.out;
  for (const InstalledCase &c : kInstalledCases) {
    SCOPED_TRACE(c.label);
    // Undoes the spoiling of the case before. Without it the tool changed in the second case would
    // still be refused in the third, and the message would name the wrong file.
    Install(sb.Root(), prefix);
    std::string file = prefix + "/" + c.file;
    switch (c.spoil) {
      case INSTALLED_SPOIL_NONE:
      case INSTALLED_SPOIL_MAX:
        break;
      case INSTALLED_SPOIL_TOOL_APPENDED:
      case INSTALLED_SPOIL_LIB_APPENDED: {
        std::ofstream f(file, std::ios::binary | std::ios::app);
        // One zero byte after the end of the file changes its content but leaves the program and
        // library code as it was, so the refusal must come from the manifest comparison.
        f << '\0';
        break;
      }
      case INSTALLED_SPOIL_LIB_GROUP_WRITABLE:
        // Adds write permission for the group and leaves the content alone, so only the check of
        // the mode can refuse it.
        ASSERT_EQ(chmod(file.c_str(), 0775), 0);
        break;
      case INSTALLED_SPOIL_TOOL_ENTRY_MISSING:
        // The tool stays intact; a missing entry must be refused and not taken as nothing to
        // check.
        ASSERT_EQ(unlink((prefix + "/share/qxhsa/manifest/kcsrelay").c_str()), 0);
        break;
    }
    RunResult r = sb.Run(prefix + "/sbin/kcsrelay", opts);
    if (c.reason == nullptr) {
      EXPECT_EQ(r.exitStatus, 0) << r.out;
      EXPECT_EQ(r.out, reference.out);
    } else {
      // A refusal ends with 126 and prints its one line on standard output, while standard error
      // stays empty.
      EXPECT_EQ(r.exitStatus, 126);
      EXPECT_EQ(r.out, "Integrity check failed: " + file + " " + c.reason + ".\n");
    }
    EXPECT_EQ(r.err, "");
  }
  // The last case removed the manifest entry, so this run shows that a missing file is put back as
  // well.
  Install(sb.Root(), prefix);
  RunResult repaired = sb.Run(prefix + "/sbin/kcsrelay", opts);
  EXPECT_EQ(repaired.exitStatus, 0) << "after a fresh install: " << repaired.out;
}

// DESTDIR stages the tree for /usr: every installed path lies under the stage, and every
// staged binary names /usr's own library directory in its DT_RPATH.
TEST(Package, DestdirInstallStagesTheTree) {
  Sandbox sb;
  std::string stage = sb.Root() + "/stage";
  MakeDir(stage);
  Install(sb.Root(), "/usr", {{"DESTDIR", stage}});
  std::set<std::string> files;
  ListFiles(stage, "", &files);
  ASSERT_FALSE(files.empty());
  for (const std::string &f : files) EXPECT_EQ(f.rfind("usr/", 0), 0u) << f;
  std::vector<std::string> binaries = {"usr/sbin/" + kPlatformTool};
  for (const std::string &t : kTools) {
    SCOPED_TRACE(t);
    EXPECT_EQ(files.count("usr/sbin/" + t), 1u);
    EXPECT_EQ(files.count("usr/share/qxhsa/manifest/" + t), 1u);
    binaries.push_back("usr/sbin/" + t);
  }
  for (const std::string &l : kLibs) binaries.push_back("usr/lib/qxhsa/" + l);
  for (const std::string &b : binaries)
    EXPECT_EQ(Rpath(sb.Root(), stage + "/" + b), "/usr/lib/qxhsa") << b;
}

// Whatever the umask, the installed tree has the same modes: directories and programs 0755,
// everything else 0644; and its tools run.
TEST(Package, InstallSetsEveryModeWhateverTheUmask) {
  for (mode_t mask : {002, 077, 0}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    Sandbox sb;
    std::string prefix = sb.Root() + "/prefix";
    Install(sb.Root(), prefix, {}, mask);
    ExpectModes(prefix, "sbin/");
    RunResult r = sb.Run(prefix + "/sbin/kcsrelay", qxh::Args({"2", "f", "18", "1"}));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out.rfind("SUCCESS: ", 0), 0u) << r.out;
  }
}

// A prefix that the installed RPATH could not name is refused before anything is written.
TEST(Package, InstallRefusesAPrefixTheRpathCannotName) {
  Sandbox sb;
  const struct {
    const char *label;
    std::string prefix, reason;
  } cases[] = {
      {"relative", "relative/prefix", "is not an absolute path."},
      {"colon", sb.Root() + "/a:b", "has a colon or semicolon in it."},
      {"semicolon", sb.Root() + "/a;b", "has a colon or semicolon in it."},
      {"too long", sb.Root() + "/" + std::string(240, 'x'), "is longer than 240 characters."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    std::string scratch = sb.Root() + "/" + c.label;
    MakeDir(scratch);
    std::vector<std::string> argv = {QXP_CMAKE, "--install", kBuildDir, "--prefix", c.prefix};
    Cmd cmd = RunHost(scratch, argv);
    EXPECT_NE(cmd.status, 0) << Describe(argv, cmd);
    std::string flat;  // CMake wraps its messages: the words of standard error, one blank apart
    for (const std::string &word : Split(cmd.err, ' '))
      for (const std::string &part : Split(word, '\n')) flat += part + " ";
    EXPECT_NE(flat.find(c.reason), std::string::npos) << Describe(argv, cmd);
    std::set<std::string> files;
    ListFiles(scratch, "", &files);
    files.erase("cmd.out");
    files.erase("cmd.err");
    EXPECT_EQ(files, std::set<std::string>()) << "written before the refusal";
    struct stat st;
    EXPECT_NE(stat((c.prefix[0] == '/' ? c.prefix : scratch + "/" + c.prefix).c_str(), &st), 0);
  }
}

// The libraries a run loads, by the paths the loader initialises them from (LD_DEBUG=libs).
std::set<std::string> LoadedLibraries(const RunResult &r) {
  std::set<std::string> loaded;
  for (const std::string &line : Split(r.err, '\n')) {
    size_t at = line.find("calling init: ");
    if (at != std::string::npos) loaded.insert(line.substr(at + 14));
  }
  return loaded;
}

// A hard link of an installed tool in another directory, with copies of every platform
// library beside it (in ../lib and ../lib/qxhsa, where $ORIGIN would lead), loads the
// libraries of the installed tree only. A copy of the build tree's tool, whose RPATH is
// $ORIGIN's, shows that the lookalikes lie where such an RPATH finds them.
TEST(Package, HardLinkOfAnInstalledToolNeverLoadsALookalike) {
  Sandbox sb;
  std::string prefix = sb.Root() + "/prefix", other = sb.Root() + "/other";
  Install(sb.Root(), prefix);
  for (const std::string &d :
       {other, other + "/sbin", other + "/bin", other + "/lib", other + "/lib/qxhsa"})
    MakeDir(d);
  for (const std::string &l : kLibs)
    for (const std::string &d : {other + "/lib/", other + "/lib/qxhsa/"})
      qxtest::WriteText(d + l, ReadText(prefix + "/lib/qxhsa/" + l));
  ASSERT_EQ(link((prefix + "/sbin/kcsrelay").c_str(), (other + "/sbin/kcsrelay").c_str()), 0);
  qxtest::WriteText(other + "/bin/kcsrelay", ReadText(kBuildDir + "/bin/kcsrelay"));
  ASSERT_EQ(chmod((other + "/bin/kcsrelay").c_str(), 0755), 0);
  // The tool's own library comes from libDir; with `all`, every platform library does.
  const struct {
    std::string tool, libDir;
    bool all;
  } cases[] = {
      {other + "/sbin/kcsrelay", prefix + "/lib/qxhsa/", true},
      {other + "/bin/kcsrelay", other + "/bin/../lib/", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tool);
    RunOptions opts;
    opts.args = {"2", "f", "18", "1"};
    opts.fastClock = false;
    opts.env = {{"LD_DEBUG", "libs"}};
    std::set<std::string> loaded = LoadedLibraries(sb.Run(c.tool, opts));
    EXPECT_EQ(loaded.count(c.libDir + "libqxhsakcs.so.4"), 1u);
    for (const std::string &path : loaded) {
      std::string name = path.substr(path.rfind('/') + 1);
      if (c.all && std::find(kLibs.begin(), kLibs.end(), name) != kLibs.end()) {
        EXPECT_EQ(path, c.libDir + name) << "a platform library from elsewhere";
      }
    }
  }
}

TEST(Package, ManPagesRenderWithoutWarnings) {
  Sandbox sb;
  std::vector<std::string> pages = kTools;
  pages.push_back(kPlatformTool);
  for (const std::string &name : pages) {
    SCOPED_TRACE(name);
    std::string page = kSourceDir + "/man/" + name + ".8";
    std::string text = ReadText(page);
    ASSERT_FALSE(text.empty()) << page;
    for (const char *section : {".SH NAME\n", ".SH SYNOPSIS\n", ".SH DESCRIPTION\n",
                                ".SH EXIT STATUS\n", ".SH EXAMPLES\n"})
      EXPECT_NE(text.find(section), std::string::npos) << "missing " << section;
    EXPECT_EQ(text.find(".TH "), 0u);
    std::vector<std::string> argv = {QXP_GROFF, "-man", "-ww", "-z", "-Tutf8", page};
    Cmd cmd = RunHost(sb.Root(), argv);
    EXPECT_EQ(cmd.status, 0) << Describe(argv, cmd);
    EXPECT_EQ(cmd.err, "") << Describe(argv, cmd);
  }
}

// bash loads the completion file and completes each tool's options.
TEST(Package, BashCompletionCompletesTheOptions) {
  Sandbox sb;
  struct Case {
    std::string line;      // the words typed, the last being completed
    std::string expected;  // COMPREPLY, one word a line
  };
  const std::vector<Case> cases = {
      {"qxhsacfg -c ''", "TRUE\nFALSE\n"},
      {"qxhsacfg --g", "--gethsastatus\n"},
      {"Invoke-ACPowerCycle ''", "request\ncancel\nget-status\n--help\n"},
      {"Invoke-HSAPKIHelper -i", "-install\n"},
      {"Invoke-KorvoHardReset ''", "-F\n"},
      {"qxhosmicli 7 ''", "--oscstatus\n260\n261\n"},
      {"Invoke-TriageCollection --u", "--upload\n"},
      {"Invoke-TriageCollection -p ''", ""},
      {"kcsrelay 2 ''", ""},
      {"hsamutlogger ''", ""},
      {"hsaplatform s", "status\nshow\nset\nsmbios\n"},
      {"hsaplatform show j", "journal\n"},
      {"hsaplatform set agent.running", "agent.runningMode\n"},
      {"hsaplatform unset controller.korvo", "controller.korvoManufacturerId\n"},
      {"hsaplatform set faults.", ""},
      {"hsaplatform show journal QXHIPMC",
       "QXHIPMCommand\nQXHIPMCommandRetry\nQXHIPMCtlcfgPassthru\n"},
      {"hsaplatform show journal SMAllocMem controllerR", "controllerReset\n"},
      {"hsaplatform show journal --s", "--since\n"},
      {"hsaplatform show journal --since ''", ""},
      {"hsaplatform show state ''", ""},
      {"hsaplatform keys ''", "agent\ncontroller\nbios\nesxi\nfaults\n"},
      // Directories: a name with a blank is one reply (@ROOT@ is the sandbox's directory).
      {"hsasmartlog '@ROOT@/with'", "@ROOT@/with blank\n"},
      {"Invoke-TriageCollection -f '@ROOT@/with'", "@ROOT@/with blank\n"},
  };
  std::string file = kSourceDir + "/completion/qxhsa-tools.bash";
  MakeDir(sb.Root() + "/with blank");
  auto expand = [&sb](std::string text) {
    for (size_t at; (at = text.find("@ROOT@")) != std::string::npos;)
      text.replace(at, 6, sb.Root());
    return text;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    std::string script =
        "set -e; PATH='" + kBuildDir + "/bin':$PATH; . '" + file + "'; COMP_WORDS=(" +
        expand(c.line) +
        "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
        "fn=$(complete -p \"${COMP_WORDS[0]}\" | sed -n 's/^complete -F \\([^ ]*\\) .*/\\1/p'); "
        "\"$fn\"; for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done";
    std::vector<std::string> argv = {QXP_BASH, "--norc", "--noprofile", "-c", script};
    Cmd cmd = RunHost(sb.Root(), argv);
    EXPECT_EQ(cmd.status, 0) << Describe(argv, cmd);
    EXPECT_EQ(cmd.out, expand(c.expected)) << Describe(argv, cmd);
    EXPECT_EQ(cmd.err, "");
  }
}

// The tour's summary of the journal, "(N records; calls per library)" and one line
// "  LIBRARY  K calls" per library: the libraries are those that write journal records, each
// once, in name order, and the counts add up to N. The OS log lines below it are the
// journal's SMAppendToOSSysLog records, which the support library makes.
void ExpectJournalSummary(const std::string &out) {
  static const std::set<std::string> kJournalLibs = {"bios",        "qxhsa_module", "qxhsabios",
                                                     "qxhsacrypto", "qxhsakcs",     "qxsupt",
                                                     "vmkmgmt",     "vmkuser"};
  const std::string head = "$ hsaplatform show journal   (";
  size_t at = out.find(head);
  ASSERT_NE(at, std::string::npos) << out;
  std::istringstream in(out.substr(at + head.size()));
  long records = -1;
  std::string rest, line;
  in >> records;
  std::getline(in, rest);
  ASSERT_EQ(rest, " records; calls per library)");
  ASSERT_GT(records, 0);
  std::map<std::string, long> calls;
  std::string last;
  long sum = 0;
  while (std::getline(in, line) && !line.empty()) {
    SCOPED_TRACE(line);
    std::istringstream words(line);
    std::string lib, unit;
    long count = 0;
    ASSERT_TRUE(words >> lib >> count >> unit) << "not a summary line";
    EXPECT_EQ(unit, "calls");
    EXPECT_EQ(kJournalLibs.count(lib), 1u) << "not a library of the journal";
    EXPECT_GT(lib, last) << "libraries in name order, each once";
    EXPECT_GT(count, 0);
    calls[lib] = count;
    last = lib;
    sum += count;
  }
  EXPECT_EQ(sum, records) << out;
  size_t osLog = 0;
  for (size_t p = 0; (p = out.find("\n  OS log          ", p)) != std::string::npos; ++p) ++osLog;
  EXPECT_GT(osLog, 0u);
  EXPECT_GE(calls["qxsupt"], static_cast<long>(osLog));
}

// The guided tour of make demo: every step ends with its expected status, every tool and
// hsaplatform is shown, and the tour ends with 0 (it makes its own private namespace).
TEST(Demo, GuidedTourShowsEveryToolAndEndsWithZero) {
  Sandbox sb;
  std::vector<std::string> argv = {"/bin/sh", kSourceDir + "/scripts/demo.sh", kBuildDir};
  Cmd cmd = RunHost(sb.Root(), argv);
  EXPECT_EQ(cmd.status, 0) << Describe(argv, cmd);
  EXPECT_EQ(cmd.out.find("(expected exit status"), std::string::npos) << cmd.out;
  std::vector<std::string> shown = kTools;
  shown.push_back(kPlatformTool);
  for (const std::string &t : shown)
    EXPECT_NE(cmd.out.find("\n$ " + t + " "), std::string::npos) << "no step runs " << t;
  for (const char *line :
       {"Triage Collection logs can be found in path ", "Full Power Cycle is pending\n",
        "SUCCESS: 1c 01 00 ", "rceclient.p12\n", "TLSCapable=TRUE\n", "  OS log          HSA0026  ",
        "\n$ hsamutlogger Demo 'guided tour'\n"})
    EXPECT_NE(cmd.out.find(line), std::string::npos) << "missing: " << line;
  // One verdict line ends the tour.
  const std::string verdict = "ended as expected.\n";
  ASSERT_GE(cmd.out.size(), verdict.size());
  EXPECT_EQ(cmd.out.substr(cmd.out.size() - verdict.size()), verdict) << cmd.out;
  EXPECT_NE(cmd.out.rfind("\nDemo: all "), std::string::npos) << cmd.out;
  EXPECT_EQ(cmd.err, "");
  ExpectJournalSummary(cmd.out);
}

}  // namespace
