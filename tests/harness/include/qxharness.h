// CLI test harness: runs the built tools as processes in a sandbox of their own.
//
// Each Sandbox is one test's world: a fresh temporary directory holding the platform
// directory (QXHSA_PLATFORM_DIR) and the private contents of the fixed host paths the tools
// use. Every run happens in a private mount namespace where /tmp, /etc/cim/varden/sysmgmt/HSA,
// /etc/os-release, /etc/redhat-release (all of /etc is an overlay) and /dev/shm are the
// sandbox's own, so tests never touch the machine's real files and can run in parallel. The clock is sped up 1000 times through
// libfaketime, preloaded into the tool's own exec only (after any privilege drop).
//
// All runs of one Sandbox share that sandbox's mount namespace (so concurrent runs see the
// same /tmp and /etc, as on one machine); each run starts in /tmp, in a session of its own
// without a controlling terminal (PtyRun gives it one), with a minimal environment: PATH,
// LANG=C, HOME (a directory of the sandbox), QXHSA_PLATFORM_DIR, then RunOptions::env.
// LD_PRELOAD is the one variable that joins instead of being replaced: a run's preload list
// is the sanitizer runtime (in a sanitized build), then RunOptions::env["LD_PRELOAD"] as
// given, then libfaketime (fastClock). A test's interposer thus sees the tool's calls first
// and reaches libfaketime, then the C library, through dlsym(RTLD_NEXT); unsetEnv
// "LD_PRELOAD" leaves the run without any preload.
// Set-up faults of the harness itself (a broken journal line, a path that is not private,
// a failed mount) are reported as test failures, never as crashes.
#ifndef QXHARNESS_H
#define QXHARNESS_H

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qxh {

using json = nlohmann::json;

// The build tree's bin/ (where the tools are).
std::string BinDir();

struct RunOptions {
  std::vector<std::string> args;           // argv[1..]; argv[0] is the tool's path
  std::optional<std::string> argv0;        // replaces argv[0] when set
  std::map<std::string, std::string> env;  // set in the tool's environment (LD_PRELOAD
                                           // joins the harness's own, see above)
  std::vector<std::string> unsetEnv;       // removed from the tool's environment
  std::string stdinData;                   // fed to standard input, then closed
  bool asUser = false;                     // run as an unprivileged user (nobody);
                                           // the platform directory keeps its owners
                                           // and modes, its journal takes the records
  bool fastClock = true;                   // libfaketime, FAKETIME="+0 x1000"
  int timeoutSeconds = 120;                // real seconds before the run is killed
  // How many times faster the fast clock runs (FAKETIME="+0 x<n>"). At 1000 a millisecond
  // of scheduling delay is a second of the tool's time: a test that needs a margin at an
  // exact-second boundary can ask for less.
  int clockSpeedup = 1000;
};

// Run options with just these arguments (argv[1..]).
inline RunOptions Args(std::vector<std::string> args) {
  RunOptions opts;
  opts.args = std::move(args);
  return opts;
}

struct RunResult {
  int exitStatus = -1;    // 0..255 when the tool exited, -1 when killed by a signal
  int termSignal = 0;     // the signal that ended it, else 0
  std::string out;        // standard output, byte for byte
  std::string err;        // standard error (the tools must keep it empty)
  bool timedOut = false;  // killed by the harness after RunOptions::timeoutSeconds
};

class Sandbox {
 public:
  // A fresh sandbox; the platform directory is initialised with the given scenario (a JSON
  // object literal merged over the default scenario, "" for the default platform).
  explicit Sandbox(const std::string &scenarioJson = "");
  ~Sandbox();
  Sandbox(const Sandbox &) = delete;
  Sandbox &operator=(const Sandbox &) = delete;

  // Runs a tool of BinDir() (or a program given by absolute path) to its end.
  RunResult Run(const std::string &tool, const RunOptions &opts = {});
  // Starts a run without waiting (for concurrency tests); Wait() collects it.
  pid_t Start(const std::string &tool, const RunOptions &opts = {});
  RunResult Wait(pid_t pid);

  const std::string &Root() const;         // the sandbox's temporary directory on the host
  const std::string &PlatformDir() const;  // QXHSA_PLATFORM_DIR of the runs
  // Where a path seen by the tool (e.g. "/tmp/x", "/etc/os-release") lies on the host:
  // /tmp/... in the sandbox's directory, /etc/... and /dev/shm/... seen through the
  // sandbox's namespace, paths under Root() as they are. Any other path is a test failure (it is not private).
  std::string HostPath(const std::string &toolPath) const;

  // Write and read a file as the tool sees it. WriteFile creates missing parent directories
  // and replaces the file (a symbolic link in its place is replaced, never followed);
  // ReadFile gives nullopt when the file does not exist.

  void WriteFile(const std::string &toolPath, const std::string &content, mode_t mode = 0644);
  std::optional<std::string> ReadFile(const std::string &toolPath) const;

  // Puts the shell script `script` in place of the program `name` that a search of
  // /usr/bin:/bin finds, for the runs of this sandbox only: the script (kept under
  // /tmp/.qxh-programs) is bound over the program in the sandbox's mount namespace.
  void ReplaceProgram(const std::string &name, const std::string &script);

  // Replaces scenario keys: a JSON object merged into scenario.json.
  void SetScenario(const std::string &scenarioJson);
  std::vector<json> Journal() const;                              // journal.jsonl parsed
  std::vector<json> JournalCalls(const std::string &call) const;  // records of one call
  json State() const;                                             // state.json parsed

 private:
  friend class PtyRun;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A run on a pseudo-terminal (the controlling terminal of the tool, so /dev/tty is it).
class PtyRun {
 public:
  PtyRun(Sandbox &sandbox, const std::string &tool, const RunOptions &opts = {});
  ~PtyRun();
  PtyRun(const PtyRun &) = delete;
  PtyRun &operator=(const PtyRun &) = delete;

  void Send(const std::string &keys);  // typed at the terminal
  void SendCtrlC();                    // the interrupt character
  // Reads the screen until `text` appears after the end of the previous match (so a prompt
  // shown twice is waited for twice); false when it does not within the real timeout or
  // the tool closed the terminal first.
  bool WaitFor(const std::string &text, int timeoutMs = 10000);
  const std::string &Screen() const;  // everything the tool wrote so far
  bool EchoOn() const;                // the terminal's ECHO flag now
  // Waits for the end of the run; `out` is the whole screen (the terminal turns "\n" into
  // "\r\n"), `err` stays empty.
  RunResult Wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qxh

#endif
