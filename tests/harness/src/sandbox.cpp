// CLI test harness, the sandbox: its directory, mount namespace, private paths and files.
//
// The platform directory, the private /tmp and /etc, the build and source trees under /tmp
// bound back into that /tmp, and the readers and writers of the sandbox's files, journal and
// state.
//
// Mount namespace: each Sandbox forks a small keeper process that unshares its mount
// namespace, makes every mount private, binds the sandbox's tmp/ over /tmp (and, when the
// build or source tree lies under /tmp, binds that tree back at its own path), covers in the
// same way each outermost directory that the unprivileged runs could not cross on the way to
// the build tree, the source tree or the sandbox (a clone in root's 0700 home), mounts an
// overlay over /etc (the host's /etc as the read-only lower layer, the upper and work
// layers in the sandbox), mounts a tmpfs over /dev/shm, and hides /etc/redhat-release and
// any host /etc/cim/varden/sysmgmt/HSA. Every run joins that namespace with setns() before
// it execs the tool, so the host's files are never written. The test reaches /etc through
// /proc/<keeper>/root/etc, i.e. through the same overlay the tools see.
#include "qxharness_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

namespace qxh {

// ---------------------------------------------------------------------------------------
// Small file helpers of the test process.

bool WriteAll(int fd, const char *data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Reads a whole file; nullopt with `err` set when it cannot be opened or read.
std::optional<std::string> ReadWhole(const std::string &path, bool noFollow, int *err) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
  if (fd < 0) {
    *err = errno;
    return std::nullopt;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errno;
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

bool UnderPrefix(const std::string &path, const std::string &prefix, std::string *rest) {
  if (path == prefix) {
    rest->clear();
    return true;
  }
  if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
      path[prefix.size()] == '/') {
    *rest = path.substr(prefix.size() + 1);
    return true;
  }
  return false;
}

namespace {

constexpr const char *kHsaDir = "/etc/cim/varden/sysmgmt/HSA";

int RemoveEntry(const char *path, const struct stat *, int type, struct FTW *) {
  if (type == FTW_DP)
    rmdir(path);
  else
    unlink(path);
  return 0;
}

// Removes a tree without following symbolic links or crossing into other file systems.
void RemoveTree(const std::string &path) {
  nftw(path.c_str(), RemoveEntry, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

std::string TempBase() {
  // The sandbox root must not lie under /tmp: inside the namespace /tmp is the sandbox's own,
  // and the platform directory must keep the same path there as on the host.
  const char *env = getenv("TMPDIR");
  if (env != nullptr && env[0] == '/') {
    char real[PATH_MAX];
    if (realpath(env, real) != nullptr && strcmp(real, "/tmp") != 0 &&
        strncmp(real, "/tmp/", 5) != 0 && strchr(real, ',') == nullptr &&
        strchr(real, ':') == nullptr)
      return std::string(real);
  }
  return "/var/tmp";
}

// Normalises an absolute tool path ("//a/./b/" -> "/a/b"); false for relative paths or "..".
bool NormalisePath(const std::string &in, std::string *out) {
  if (in.empty() || in[0] != '/') return false;
  std::string result;
  std::stringstream ss(in);
  std::string part;
  while (std::getline(ss, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    result += "/" + part;
  }
  *out = result.empty() ? "/" : result;
  return true;
}

// The build and source trees of this harness (links resolved) that lie under /tmp, or
// outside it; a tree inside another one is reached through the outer one.
std::vector<std::string> OuterTrees(bool underTmp) {
  std::vector<std::string> found;
  for (const char *dir : {QXH_BUILD_DIR, QXH_SOURCE_DIR}) {
    char real[PATH_MAX];
    std::string rest;
    if (dir[0] == '\0' || realpath(dir, real) == nullptr) continue;
    bool inTmp = UnderPrefix(real, "/tmp", &rest) && !rest.empty();
    if (inTmp == underTmp) found.push_back(real);
  }
  std::vector<std::string> outer;
  for (const std::string &tree : found) {
    bool inner = false;
    for (const std::string &other : found) {
      std::string rest;
      if (other != tree && UnderPrefix(tree, other, &rest)) inner = true;
    }
    if (!inner && std::find(outer.begin(), outer.end(), tree) == outer.end()) outer.push_back(tree);
  }
  return outer;
}

// The trees under /tmp (a clone there): the sandbox's private /tmp would hide them, so each
// is bound into it at its own path.
const std::vector<std::string> &TreesUnderTmp() {
  static const std::vector<std::string> trees = OuterTrees(true);
  return trees;
}

// The outermost ancestor of `path` (an absolute path without links; neither / nor `path`
// itself) that others cannot cross (no search permission for others), or "" when every
// ancestor lets the unprivileged runs through.
std::string BlockedAncestor(const std::string &path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string dir = path.substr(0, at);
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IXOTH) == 0)
      return dir;
  }
  return "";
}

// A directory that the sandbox's mount namespace covers with a directory of its own
// (`staging`), traversable by every user, with each of `trees` bound back at its own path
// inside it: /tmp (covered by the sandbox's tmp/ in any case), and each outermost ancestor
// of a tree or of the sandbox itself that the unprivileged runs could not cross (a clone in
// root's 0700 home).
struct Cover {
  std::string point, staging;
  std::vector<std::string> trees;
};

constexpr size_t kMaxCovers = 4;  // /tmp, and one for each of the three below
constexpr size_t kMaxTrees = 3;   // the build tree, the source tree, the sandbox's root

std::optional<json> ParseObject(const std::string &text, const std::string &what) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    ADD_FAILURE() << "qxharness: " << what << " is not a JSON object: " << text;
    return std::nullopt;
  }
  return value;
}

}  // namespace

// The tree of TreesUnderTmp() that holds `path`, or nullptr.
const std::string *BoundTree(const std::string &path) {
  for (const std::string &tree : TreesUnderTmp()) {
    std::string rest;
    if (UnderPrefix(path, tree, &rest)) return &tree;
  }
  return nullptr;
}

bool Sandbox::Impl::MakeRoot() {
  std::string tmpl = TempBase() + "/qxh-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "qxharness: cannot create a sandbox under " << TempBase() << ": "
                  << ErrnoText(errno);
    return false;
  }
  root = buf.data();
  platformDir = root + "/platform";
  tmpDir = root + "/tmp";
  homeDir = root + "/home";
  etcUpper = root + "/etc-upper";
  etcWork = root + "/etc-work";
  etcView = etcUpper;
  struct Dir {
    const std::string *path;
    mode_t mode;
  } dirs[] = {{&platformDir, 0755},
              {&tmpDir, 01777},
              {&homeDir, 0755},
              {&etcUpper, 0755},
              {&etcWork, 0700}};
  // The root is passable for the unprivileged runs, not listable.
  bool ok = chmod(root.c_str(), 0711) == 0;
  for (const Dir &d : dirs)
    ok = ok && mkdir(d.path->c_str(), 0700) == 0 && chmod(d.path->c_str(), d.mode) == 0;
  if (!ok)
    ADD_FAILURE() << "qxharness: cannot lay out the sandbox " << root << ": " << ErrnoText(errno);
  return ok;
}

bool Sandbox::Impl::StartKeeper() {
  std::string overlayOpts = "lowerdir=/etc,upperdir=" + etcUpper + ",workdir=" + etcWork;
  struct stat st;
  bool hostHasHsaDir = stat(kHsaDir, &st) == 0 && S_ISDIR(st.st_mode);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    ADD_FAILURE() << "qxharness: socketpair: " << ErrnoText(errno);
    return false;
  }
  // The covers and, in each staging directory, the mount points of its trees.
  std::vector<Cover> covers = {{"/tmp", tmpDir, TreesUnderTmp()}};
  std::vector<std::string> outside = OuterTrees(false);
  outside.push_back(root);
  for (const std::string &path : outside) {
    std::string point = BlockedAncestor(path);
    if (point.empty()) continue;
    auto cover = std::find_if(covers.begin(), covers.end(),
                              [&point](const Cover &c) { return c.point == point; });
    if (cover == covers.end()) {
      std::string staging = root + "/reach" + std::to_string(covers.size());
      if (mkdir(staging.c_str(), 0700) != 0 || chmod(staging.c_str(), 0755) != 0) {
        ADD_FAILURE() << "qxharness: cannot create " << staging << ": " << ErrnoText(errno);
        return false;
      }
      covers.push_back({point, staging, {}});
      cover = covers.end() - 1;
    }
    std::string rest;
    bool inner = false;
    for (const std::string &tree : cover->trees) inner = inner || UnderPrefix(path, tree, &rest);
    if (!inner) cover->trees.push_back(path);
  }
  std::vector<const char *> coverPoints, coverStagings, treePaths;
  for (const Cover &cover : covers) {
    coverPoints.push_back(cover.point.c_str());
    coverStagings.push_back(cover.staging.c_str());
    for (const std::string &tree : cover.trees) {
      treePaths.push_back(tree.c_str());
      std::string rest, dir = cover.staging;
      UnderPrefix(tree, cover.point, &rest);
      std::stringstream parts(rest);
      std::string part;
      while (std::getline(parts, part, '/')) {
        dir += "/" + part;
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
          ADD_FAILURE() << "qxharness: cannot create " << dir << ": " << ErrnoText(errno);
          return false;
        }
      }
    }
  }
  if (covers.size() > kMaxCovers || treePaths.size() > kMaxTrees) {
    ADD_FAILURE() << "qxharness: more covers or trees than the namespace set-up holds";
    return false;
  }
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "qxharness: fork: " << ErrnoText(errno);
    close(sv[0]);
    close(sv[1]);
    if (devNull >= 0) close(devNull);
    return false;
  }
  if (pid == 0) {
    int ctl = sv[1];
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    if (devNull >= 0) {
      dup2(devNull, 0);
      dup2(devNull, 1);
      dup2(devNull, 2);
    }
    if (ctl > 3) close_range(3, static_cast<unsigned>(ctl - 1), 0);
    close_range(static_cast<unsigned>(ctl + 1), ~0U, 0);
    setsid();
    if (unshare(CLONE_NEWNS) != 0) ChildFail(ctl, "unshare(CLONE_NEWNS)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ChildFail(ctl, "make / private");
    // The trees are held open across the binds of the staging directories over the covered
    // directories, then bound back at their own paths.
    // (No allocation here: the test process may have other threads.)
    int treeFds[kMaxTrees];
    for (size_t i = 0; i < treePaths.size(); ++i) {
      treeFds[i] = open(treePaths[i], O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (treeFds[i] < 0) ChildFail(ctl, "open a tree to bind back");
    }
    for (size_t i = 0; i < coverPoints.size(); ++i)
      if (mount(coverStagings[i], coverPoints[i], nullptr, MS_BIND, nullptr) != 0)
        ChildFail(ctl, i == 0 ? "bind /tmp" : "bind over a directory others cannot cross");
    for (size_t i = 0; i < treePaths.size(); ++i) {
      char source[32];
      snprintf(source, sizeof source, "/proc/self/fd/%d", treeFds[i]);
      if (mount(source, treePaths[i], nullptr, MS_BIND | MS_REC, nullptr) != 0)
        ChildFail(ctl, "bind a tree back at its own path");
      close(treeFds[i]);
    }
    if (mount("overlay", "/etc", "overlay", 0, overlayOpts.c_str()) != 0)
      ChildFail(ctl, "overlay on /etc");
    if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
      ChildFail(ctl, "tmpfs on /dev/shm");
    if (hostHasHsaDir && mount("tmpfs", kHsaDir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
      ChildFail(ctl, "tmpfs on the HSA directory");
    if (unlink("/etc/redhat-release") != 0 && errno != ENOENT)
      ChildFail(ctl, "hide /etc/redhat-release");
    if (write(ctl, "ok", 2) != 2) _exit(1);
    // Holds the namespace until the sandbox closes its end (or the test process dies).
    for (;;) {
      char c;
      ssize_t n = read(ctl, &c, 1);
      if (n == 0 || (n < 0 && errno != EINTR)) _exit(0);
    }
  }
  close(sv[1]);
  if (devNull >= 0) close(devNull);
  keeper = pid;
  keeperSock = sv[0];
  std::string report;
  char buf[256];
  while (report != "ok") {
    ssize_t n = read(keeperSock, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buf, static_cast<size_t>(n));
  }
  if (report != "ok") {
    ADD_FAILURE() << "qxharness: the sandbox's mount namespace could not be set up (" << report
                  << "); the harness needs root";
    return false;
  }
  nsFd = open(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
  if (nsFd < 0) {
    ADD_FAILURE() << "qxharness: cannot open the sandbox's namespace: " << ErrnoText(errno);
    return false;
  }
  etcView = "/proc/" + std::to_string(pid) + "/root/etc";
  shmView = "/proc/" + std::to_string(pid) + "/root/dev/shm";
  return true;
}

void Sandbox::Impl::StopKeeper() {
  CloseFd(&nsFd);
  CloseFd(&keeperSock);
  if (keeper > 0) {
    int status;
    while (waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
    }
  }
  keeper = -1;
}

bool Sandbox::Impl::MapPath(const std::string &toolPath, std::string *base,
                            std::string *rest) const {
  std::string path;
  if (!NormalisePath(toolPath, &path)) return false;
  if (BoundTree(path) != nullptr) return false;  // the host's own build or source tree
  if (UnderPrefix(path, "/tmp", rest)) {
    *base = tmpDir;
    return true;
  }
  if (UnderPrefix(path, "/etc", rest)) {
    *base = etcView;
    return true;
  }
  if (!shmView.empty() && UnderPrefix(path, "/dev/shm", rest)) {
    *base = shmView;
    return true;
  }
  if (UnderPrefix(path, root, rest)) {
    *base = root;
    return true;
  }
  return false;
}

bool Sandbox::Impl::WriteHost(const std::string &toolPath, const std::string &content,
                              mode_t mode) {
  std::string base, rest;
  if (!MapPath(toolPath, &base, &rest) || rest.empty()) {
    ADD_FAILURE() << "qxharness: " << toolPath << " is not a file private to the sandbox";
    return false;
  }
  // Create the missing parents; an existing parent must be a real directory, so that
  // nothing is written through a symbolic link to somewhere outside the sandbox.
  std::string dir = base;
  size_t pos = 0;
  for (;;) {
    size_t slash = rest.find('/', pos);
    if (slash == std::string::npos) break;
    dir += "/" + rest.substr(pos, slash - pos);
    pos = slash + 1;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
      if (mkdir(dir.c_str(), 0755) != 0) {
        ADD_FAILURE() << "qxharness: cannot create " << dir << ": " << ErrnoText(errno);
        return false;
      }
    } else if (!S_ISDIR(st.st_mode)) {
      ADD_FAILURE() << "qxharness: " << dir << " is not a directory (a link?); not writing "
                    << toolPath;
      return false;
    }
  }
  std::string target = dir + "/" + rest.substr(pos);
  std::string tmp = dir + "/.qxh-write-XXXXXX";
  std::vector<char> buf(tmp.begin(), tmp.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd < 0) {
    ADD_FAILURE() << "qxharness: cannot write in " << dir << ": " << ErrnoText(errno);
    return false;
  }
  bool ok = WriteAll(fd, content.data(), content.size()) && fchmod(fd, mode) == 0;
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(buf.data(), target.c_str()) == 0;
  if (!ok) {
    ADD_FAILURE() << "qxharness: cannot write " << target << ": " << ErrnoText(errno);
    unlink(buf.data());
  }
  return ok;
}

void Sandbox::Impl::MergeScenario(const std::string &scenarioJson) {
  std::optional<json> patch = ParseObject(scenarioJson, "the scenario");
  if (!patch) return;
  std::string file = platformDir + "/scenario.json";
  json scenario = json::object();
  int err = 0;
  std::optional<std::string> text = ReadWhole(file, true, &err);
  if (text) {
    std::optional<json> parsed = ParseObject(*text, file);
    if (parsed) scenario = *parsed;
  }
  scenario.merge_patch(*patch);
  std::string tool = root + "/platform/scenario.json";
  WriteHost(tool, scenario.dump(2) + "\n", 0644);
}

void Sandbox::Impl::InitPlatform(const std::string &scenarioJson, Sandbox *sb) {
  // The platform owns its default scenario: its own tool lays the directory out, and the
  // test's literal is merged over it. Without that tool the literal alone is the scenario
  // (an empty directory is laid out by the platform on first use).
  std::string initTool = BinDir() + "/hsaplatform";
  if (access(initTool.c_str(), X_OK) == 0) {
    RunOptions opts;
    opts.args = {"init", platformDir};
    opts.fastClock = false;
    opts.timeoutSeconds = 60;
    initialising = true;
    RunResult r = sb->Run(initTool, opts);
    initialising = false;
    if (r.exitStatus != 0)
      ADD_FAILURE() << "qxharness: hsaplatform init " << platformDir << " ended with status "
                    << r.exitStatus << " signal " << r.termSignal << ":\n"
                    << r.out << r.err;
  }
  // The controller model answers, whatever IPMI device the machine has; a test's literal may
  // choose the device transport.
  MergeScenario(R"({"controller": {"transport": "model"}})");
  if (!scenarioJson.empty()) MergeScenario(scenarioJson);
}

Sandbox::Sandbox(const std::string &scenarioJson) : impl_(std::make_unique<Impl>()) {
  // A tool that closes its standard input early must not end the test process.
  signal(SIGPIPE, SIG_IGN);
  // The standard descriptors must be taken, so that no pipe of a run gets their numbers.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
  if (!impl_->MakeRoot()) return;
  if (!impl_->StartKeeper()) return;
  impl_->ready = true;
  int err = 0;
  std::optional<std::string> osRelease = ReadWhole("/etc/os-release", false, &err);
  if (osRelease) impl_->WriteHost("/etc/os-release", *osRelease, 0644);
  impl_->InitPlatform(scenarioJson, this);
}

Sandbox::~Sandbox() {
  for (auto &[pid, r] : impl_->runs) {
    KillRun(pid);
    CloseFd(&r->inFd);
    CloseFd(&r->outFd);
    CloseFd(&r->errFd);
    if (!r->reaped) {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  impl_->runs.clear();
  impl_->StopKeeper();
  if (impl_->root.empty()) return;
  if (getenv("QXH_KEEP_SANDBOX") != nullptr) {
    fprintf(stderr, "qxharness: sandbox kept in %s\n", impl_->root.c_str());
    return;
  }
  RemoveTree(impl_->root);
}

const std::string &Sandbox::Root() const { return impl_->root; }
const std::string &Sandbox::PlatformDir() const { return impl_->platformDir; }

std::string Sandbox::HostPath(const std::string &toolPath) const {
  std::string base, rest;
  if (!impl_->MapPath(toolPath, &base, &rest)) {
    ADD_FAILURE() << "qxharness: " << toolPath << " is not a path private to the sandbox";
    return impl_->root + "/unmapped" + (toolPath.empty() || toolPath[0] != '/' ? "/" : "") +
           toolPath;
  }
  return rest.empty() ? base : base + "/" + rest;
}

void Sandbox::WriteFile(const std::string &toolPath, const std::string &content, mode_t mode) {
  impl_->WriteHost(toolPath, content, mode);
}

std::optional<std::string> Sandbox::ReadFile(const std::string &toolPath) const {
  std::string host = HostPath(toolPath);
  int err = 0;
  std::optional<std::string> data = ReadWhole(host, true, &err);
  if (!data && err != ENOENT)
    ADD_FAILURE() << "qxharness: cannot read " << toolPath << " (" << host
                  << "): " << ErrnoText(err)
                  << (err == ELOOP ? " (a symbolic link; read its target)" : "");
  return data;
}

void Sandbox::ReplaceProgram(const std::string &name, const std::string &script) {
  std::string program;
  for (const char *dir : {"/usr/bin", "/bin"}) {
    struct stat st;
    if (program.empty() && stat((std::string(dir) + "/" + name).c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
      program = std::string(dir) + "/" + name;
  }
  if (program.empty() || name.find('/') != std::string::npos) {
    ADD_FAILURE() << "qxharness: no program " << name << " in /usr/bin or /bin to replace";
    return;
  }
  const std::string standIn = "/tmp/.qxh-programs/" + name;
  if (!impl_->WriteHost(standIn, script, 0755)) return;
  RunResult r = Run("/bin/mount", Args({"--bind", standIn, program}));
  if (r.exitStatus != 0)
    ADD_FAILURE() << "qxharness: cannot bind " << standIn << " over " << program << ": " << r.out
                  << r.err;
}

void Sandbox::SetScenario(const std::string &scenarioJson) { impl_->MergeScenario(scenarioJson); }

std::vector<json> Sandbox::Journal() const {
  std::vector<json> records;
  std::string file = impl_->platformDir + "/journal.jsonl";
  int err = 0;
  std::optional<std::string> text = ReadWhole(file, true, &err);
  if (!text) {
    if (err != ENOENT) ADD_FAILURE() << "qxharness: cannot read " << file << ": " << ErrnoText(err);
    return records;
  }
  std::stringstream ss(*text);
  std::string line;
  int lineNo = 0;
  while (std::getline(ss, line)) {
    ++lineNo;
    if (line.empty()) continue;
    json rec = json::parse(line, nullptr, false);
    if (rec.is_discarded() || !rec.is_object()) {
      ADD_FAILURE() << "qxharness: journal.jsonl line " << lineNo
                    << " is not a JSON object: " << line;
      continue;
    }
    records.push_back(std::move(rec));
  }
  return records;
}

std::vector<json> Sandbox::JournalCalls(const std::string &call) const {
  std::vector<json> calls;
  for (json &rec : Journal()) {
    auto it = rec.find("call");
    if (it != rec.end() && it->is_string() && it->get<std::string>() == call)
      calls.push_back(std::move(rec));
  }
  return calls;
}

json Sandbox::State() const {
  std::string file = impl_->platformDir + "/state.json";
  int err = 0;
  std::optional<std::string> text = ReadWhole(file, true, &err);
  if (!text) {
    if (err != ENOENT) ADD_FAILURE() << "qxharness: cannot read " << file << ": " << ErrnoText(err);
    return json::object();
  }
  std::optional<json> state = ParseObject(*text, file);
  return state ? *state : json::object();
}

}  // namespace qxh
