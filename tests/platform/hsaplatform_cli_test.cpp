// hsaplatform as a process.
#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "qxdetypes.h"
#include "qxharness.h"
#include "qxtest_files.h"
#include "smbios_image.h"

namespace {

using qxh::json;

using qxh::Args;

TEST(HsaPlatformCli, InitCreatesTheLayoutInTheGivenDirectory) {
  qxh::Sandbox sb;
  std::string dir = sb.Root() + "/other";
  qxh::RunResult r = sb.Run("hsaplatform", Args({"init", dir}));
  EXPECT_EQ(r.exitStatus, 0);
  // The status lines of that directory follow.
  qxh::RunOptions status = Args({"status"});
  status.env["QXHSA_PLATFORM_DIR"] = dir;
  EXPECT_EQ(r.out, "Platform directory ready: " + dir + "\n" + sb.Run("hsaplatform", status).out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6);
}

// One line per part: emulated, or the host's, and where the host has a part the platform
// does not use, the command that switches to it. The host's parts are a node and a table of
// the test's own (a regular file as the IPMI device: it does not answer).
TEST(HsaPlatformCli, StatusTellsEmulatedFromTheHosts) {
  struct Case {
    const char *pLabel;
    const char *pTransport;
    bool node;
    const char *pSource;
    bool table;
    std::string controller;
    std::string smbios;
  } cases[] = {
      {"nothing of the host's", "auto", false, "scenario", false,
       "controller: emulated (the controller model of this platform directory)",
       "SMBIOS: emulated (the scenario's structures, bios.structures)"},
      {"the host's parts unused", "model", true, "scenario", true,
       "controller: emulated (the controller model of this platform directory); the host's is "
       "@/ipmi0: hsaplatform set controller.transport device",
       "SMBIOS: emulated (the scenario's structures, bios.structures); the host's is @/tables: "
       "hsaplatform set bios.smbios.source firmware"},
      {"the host's parts used", "auto", true, "firmware", true,
       "controller: the host's, @/ipmi0, which did not answer Get Device ID (send: Inappropriate "
       "ioctl for device)",
       "SMBIOS: the host firmware's, @/tables (SMBIOS 3.2, 64-bit entry point, 4 structures)"},
      {"the host's parts asked for but missing", "device", false, "firmware", false,
       "controller: the host's, @/ipmi0, which did not answer Get Device ID (open: No such file "
       "or directory)",
       "SMBIOS: the host firmware's, @/tables, which the BIOS library refuses: "
       "@/tables/smbios_entry_point: No such file or directory"},
      {"unknown choices", "serial", false, "bios", false,
       "controller: none (controller.transport \"serial\" is not \"auto\", \"model\" or "
       "\"device\")",
       "SMBIOS: none (bios.smbios.source \"bios\" is not \"scenario\" or \"firmware\")"},
  };
  for (const Case &c : cases) {
    qxh::Sandbox sb;
    std::string root = sb.Root();
    if (c.node) sb.WriteFile(root + "/ipmi0", "");
    if (c.table) {
      const qxsmbios_image::Bytes host = qxsmbios_image::HostTable();
      qxsmbios_image::WriteTables(
          root + "/tables", qxsmbios_image::EntryPoint64(static_cast<u32>(host.size())), host);
    }
    sb.SetScenario(std::string(R"({"controller": {"transport": ")") + c.pTransport +
                   R"(", "device": ")" + root + R"(/ipmi0"}, "bios": {"smbios": {"source": ")" +
                   c.pSource + R"(", "tables": ")" + root + R"(/tables"}}})");
    qxh::RunResult r = sb.Run("hsaplatform", Args({"status"}));
    auto placed = [&](std::string text) {
      for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@'))
        text.replace(at, 1, root);
      return text;
    };
    EXPECT_EQ(r.exitStatus, 0) << c.pLabel;
    EXPECT_EQ(r.out, placed(c.controller) + "\n" + placed(c.smbios) +
                         "\nagent service: emulated (the scenario's agent section)\n"
                         "BIOS calling interface: emulated (the BIOS model: no "
                         "system-management interrupt reaches the host)\n"
                         "VMware management API: emulated (the scenario's esxi section)\n")
        << c.pLabel;
  }
}

TEST(HsaPlatformCli, SetWritesJsonOrTextAtAKeyPath) {
  qxh::Sandbox sb;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"set", "agent.runningMode", "33"}, "agent.runningMode = 33\n"},
      {{"set", "/controller/attributes/BIOS.SataSettings.EmbSata", "RaidMode"},
       "/controller/attributes/BIOS.SataSettings.EmbSata = \"RaidMode\"\n"},
      {{"set", "faults.QXHIPMCommand", "{\"fail\": true}"},
       "faults.QXHIPMCommand = {\"fail\":true}\n"},
  };
  for (const Case &c : cases) {
    qxh::RunResult r = sb.Run("hsaplatform", Args(c.args));
    EXPECT_EQ(r.exitStatus, 0) << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
  json scenario = json::parse(*sb.ReadFile(sb.PlatformDir() + "/scenario.json"));
  EXPECT_EQ(scenario["agent"]["runningMode"], 33);
  EXPECT_EQ(scenario["controller"]["attributes"]["BIOS.SataSettings.EmbSata"], "RaidMode");
  qxh::RunResult r = sb.Run("kcsrelay", Args({"2", "3", "18", "1"}));
  EXPECT_EQ(r.out, "FAILURE: ffffffff\n");
  r = sb.Run("hsaplatform", Args({"set", "a..b", "1"}));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "hsaplatform: not a key path: \"a..b\"\n");
  EXPECT_EQ(r.out, "");
}

// A key the schema does not know, or a value of the wrong type: exit 1, one line naming the
// key, nothing written.
TEST(HsaPlatformCli, SetRefusesUnknownKeysAndWrongTypes) {
  qxh::Sandbox sb;
  sb.Run("hsaplatform", Args({"init"}));
  std::string before = *sb.ReadFile(sb.PlatformDir() + "/scenario.json");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"set", "agent.runingMode", "33"}, "agent.runingMode: not a scenario key"},
      {{"set", "controller.present", "flase"},
       "controller.present: expected true/false, per call, not \"flase\""},
      {{"set", "agent.runningMode", "notanumber"},
       "agent.runningMode: expected whole number, per call"},
      {{"set", "faults.SMAlocMem", "true"}, "faults.SMAlocMem: not an exported platform call"},
  };
  for (const Case &c : cases) {
    qxh::RunResult r = sb.Run("hsaplatform", Args(c.args));
    EXPECT_EQ(r.exitStatus, 1) << c.args[1];
    std::string prefix = "hsaplatform: " + sb.PlatformDir() + "/scenario.json: " + c.out;
    EXPECT_EQ(r.err.compare(0, prefix.size(), prefix), 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(*sb.ReadFile(sb.PlatformDir() + "/scenario.json"), before);
}

// unset, reset-state, clear-journal, help and a wrong command; set and unset of a value the
// state overrides say so.
TEST(HsaPlatformCli, ManageScenarioStateAndJournal) {
  qxh::Sandbox sb;
  std::string dir = sb.PlatformDir();
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string out;
  } cases[] = {
      {{"set", "agent.runningMode", "33"}, 0, "agent.runningMode = 33\n"},
      {{"unset", "agent.runningMode"}, 0, "agent.runningMode unset: the default applies\n"},
      {{"unset", "agent.runningMode"}, 0, "agent.runningMode was not set: the default applies\n"},
      {{"unset", "agent.runingMode"}, 1, "hsaplatform: agent.runingMode: not a scenario key\n"},
      {{"qxhosmicli-step"}, -1, ""},  // the tool below sets an attribute in the state
      {{"set", "/controller/attributes/korvo.servicemodule.ChipsetSATASupported", "Disabled"},
       0,
       "/controller/attributes/korvo.servicemodule.ChipsetSATASupported = \"Disabled\"\n"
       "The state holds controller.attributes.korvo.servicemodule.ChipsetSATASupported = "
       "\"Enabled\", which the "
       "tools read instead (hsaplatform reset-state forgets it)\n"},
      {{"reset-state"}, 0, "State cleared: " + dir + "/state.json\n"},
      {{"clear-journal"}, 0, "Journal cleared: " + dir + "/journal.jsonl\n"},
      {{"bogus"},
       1,
       "hsaplatform: unknown command \"bogus\"\nUsage: hsaplatform COMMAND [ARGUMENTS] "
       "(hsaplatform help lists the "
       "commands)\n"},
  };
  for (const Case &c : cases) {
    if (c.exitStatus < 0) {
      qxh::RunResult t =
          sb.Run("qxhosmicli",
                 Args({"0", "2", "\"Korvo.Embedded.1#ServiceModule.1#ChipsetSATASupported=1\""}));
      ASSERT_EQ(sb.State()["controller"]["attributes"]["korvo.servicemodule.ChipsetSATASupported"],
                "Enabled")
          << t.out;
      continue;
    }
    qxh::RunResult r = sb.Run("hsaplatform", Args(c.args));
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.args[0];
    // A failure is said on standard error, nothing on standard output.
    EXPECT_EQ(c.exitStatus == 0 ? r.out : r.err, c.out) << c.args[0];
    EXPECT_EQ(c.exitStatus == 0 ? r.err : r.out, "") << c.args[0];
  }
  EXPECT_EQ(sb.State(), json::object());
  EXPECT_EQ(*sb.ReadFile(dir + "/journal.jsonl"), "");
  for (const char *help : {"--help", "-h", "help"}) {
    qxh::RunResult r = sb.Run("hsaplatform", Args({help}));
    EXPECT_EQ(r.exitStatus, 0) << help;
    EXPECT_EQ(r.out.rfind("Usage: hsaplatform COMMAND [ARGUMENTS]\n", 0), 0u) << help;
    EXPECT_NE(r.out.find("  clear-journal"), std::string::npos) << help;
  }
  qxh::RunResult version = sb.Run("hsaplatform", Args({"--version"}));
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out, "hsaplatform (HSA host agent tools) " QXPT_VERSION "\n");
  // The call table: every exported call and the models' own records, one per line.
  qxh::RunResult calls = sb.Run("hsaplatform", Args({"calls"}));
  EXPECT_EQ(calls.exitStatus, 0);
  EXPECT_NE(calls.out.find("\nqxhsakcs QXHIPMCommand\n"), std::string::npos);
  EXPECT_NE(calls.out.find("\nhsaplatform bmc\n"), std::string::npos);
}

TEST(HsaPlatformCli, ShowJournalAndState) {
  qxh::Sandbox sb(R"({"controller": {"ipmi": {"18 02": "cc"}}})");
  // The real clock: the sped-up one starts each process at the real time and runs it faster,
  // so the times of two processes would not be in the order of the runs.
  for (const char *command : {"1", "2"}) {
    qxh::RunOptions opts = Args({"2", "3", "18", command});
    opts.fastClock = false;
    sb.Run("kcsrelay", opts);
  }
  qxh::RunResult r = sb.Run("hsaplatform", Args({"show", "journal", "QXHIPMCommand"}));
  EXPECT_EQ(r.exitStatus, 0);
  // Each line: number, UTC time, tool[pid], then the call; the time and pid are the run's.
  std::string buffer1 = "18 01" + std::string(38 * 3, ' ');
  for (size_t i = 5; i < buffer1.size(); i += 3) buffer1.replace(i, 3, " 00");
  std::string buffer2 = "18 02" + buffer1.substr(5);
  std::regex head("^([0-9]+): 20[0-9-]{8}T[0-9:]{8}\\.[0-9]{6}Z kcsrelay\\[[0-9]+\\] ",
                  std::regex::multiline);
  EXPECT_EQ(std::regex_replace(r.out, head, "$1: kcsrelay "),
            "2: kcsrelay qxhsakcs QXHIPMCommand(buffer=\"" + buffer1 +
                "\", channelNum=0, completionCode=0, ioctlReserved=0, ioctlStatus=0, "
                "recordStatus=0, reqLen=2, "
                "reqType=11, request=\"18 01\", reservedAlign=\"00 00\", "
                "response=\"1c 01 00 20 81 07 10 02 bf ef be 00 00 0b 00 0a 00 00\", rsSA=32, "
                "rspLen=3, rspLenOut=3) -> 1\n"
                "4: kcsrelay qxhsakcs QXHIPMCommand(buffer=\"" +
                buffer2 +
                "\", channelNum=0, completionCode=204, ioctlReserved=0, ioctlStatus=0, "
                "recordStatus=0, reqLen=2, "
                "reqType=11, request=\"18 02\", reservedAlign=\"00 00\", response=\"1c 02 cc\", "
                "rsSA=32, rspLen=3, "
                "rspLenOut=3) -> 1\n");
  // Several calls; from a time on.
  r = sb.Run("hsaplatform", Args({"show", "journal", "QXHIPMCommand", "SMAllocMem"}));
  std::vector<json> records = sb.Journal();
  size_t wanted = 0;
  for (const json &rec : records)
    wanted += rec["call"] == "QXHIPMCommand" || rec["call"] == "SMAllocMem";
  EXPECT_EQ(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')), wanted);
  std::string since = records[records.size() / 2]["time"];
  size_t later = 0;
  for (const json &rec : records) later += rec["time"].get<std::string>() >= since;
  r = sb.Run("hsaplatform", Args({"show", "journal", "--since", since}));
  EXPECT_EQ(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')), later);
  EXPECT_LT(later, records.size());
  r = sb.Run("hsaplatform", Args({"show", "journal", "--since", "yesterday"}));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(
      r.err,
      "hsaplatform: --since takes a UTC time as the journal shows it (2026-12-21T02:30:00)\n");
  // A call name no record can carry is refused, not shown as "no calls".
  r = sb.Run("hsaplatform", Args({"show", "journal", "SMAllocMem", "NoSuchCall"}));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "hsaplatform: show journal: no call \"NoSuchCall\" is journaled (hsaplatform calls "
            "lists them)\n");
  // The models' own records are names too.
  r = sb.Run("hsaplatform", Args({"show", "journal", "controllerReset", "bmc"}));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  r = sb.Run("hsaplatform", Args({"show", "state"}));
  EXPECT_EQ(r.out, "{}\n");
  sb.WriteFile(sb.PlatformDir() + "/state.json", "{\"controller\": {\"oscStatus\": \"BEGIN\"}}");
  r = sb.Run("hsaplatform", Args({"show", "state"}));
  EXPECT_EQ(r.out, "{\n  \"controller\": {\n    \"oscStatus\": \"BEGIN\"\n  }\n}\n");
  r = sb.Run("hsaplatform", Args({"show", "nothing"}));
  EXPECT_EQ(r.exitStatus, 1);
}

TEST(HsaPlatformCli, MalformedScenarioIsOneLineOnStandardError) {
  qxh::Sandbox sb;
  sb.WriteFile(sb.PlatformDir() + "/scenario.json", "{\"agent\": {\"runningMode\": 35,}}\n");
  qxh::RunResult r = sb.Run("kcsrelay", Args({"2", "3", "18", "1"}));
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, "FAILURE: ffffffff\n");
  std::string expected =
      "qxhsa-platform: " + sb.PlatformDir() +
      "/scenario.json: invalid JSON at line 1, column 30: syntax error while parsing object key - "
      "unexpected '}'; expected string literal\n";
  EXPECT_EQ(r.err, expected);
  r = sb.Run("hsaplatform", Args({"show", "scenario"}));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");  // a redirected output never holds the error
}

// hsaplatform bmc: a peer in the serial "VM" protocol of QEMU's external controller.
class BmcPeer {
 public:
  explicit BmcPeer(const std::string &path) {
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // The server makes its socket at start-up: wait for it (a bounded number of tries).
    for (int i = 0; i < 500 && fd_ < 0; ++i) {
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0) {
        fd_ = fd;
      } else {
        close(fd);
        usleep(10000);
      }
    }
  }
  ~BmcPeer() { Close(); }
  bool Connected() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void SendRaw(const std::vector<u8> &bytes) {
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  }
  // One request: sequence byte and message, checksum, escapes, end character.
  void Send(std::vector<u8> msg) {
    u8 sum = 0;
    for (u8 b : msg) sum = static_cast<u8>(sum + b);
    msg.push_back(static_cast<u8>(-sum));
    std::vector<u8> out;
    for (u8 b : msg) {
      if (b == 0xA0 || b == 0xA1 || b == 0xAA) {
        out.push_back(0xAA);
        b = static_cast<u8>(b | 0x10);
      }
      out.push_back(b);
    }
    out.push_back(0xA0);
    SendRaw(out);
  }
  // The next answer with escapes removed and its checksum checked and taken off (an answer
  // whose checksum is wrong gives "bad checksum").
  std::vector<u8> Receive() {
    std::vector<u8> msg;
    bool escape = false;
    u8 b;
    while (ReadByte(&b) && b != 0xA0) {
      if (b == 0xAA) {
        escape = true;
        continue;
      }
      msg.push_back(escape ? static_cast<u8>(b & ~0x10) : b);
      escape = false;
    }
    u8 sum = 0;
    for (u8 x : msg) sum = static_cast<u8>(sum + x);
    if (msg.empty() || sum != 0)
      return std::vector<u8>{'b', 'a', 'd', ' ', 'c', 'h', 'e', 'c', 'k', 's', 'u', 'm'};
    msg.pop_back();
    return msg;
  }

  // True when the server closed the connection without answering (a bounded real wait, so
  // that a server that never does fails the test instead of hanging it).
  bool ClosedByServer() {
    u8 b;
    return !ReadByte(&b) && !timedOut_;
  }
  // Writes requests without reading any answer until the server stops taking them (it
  // waits to write, or has dropped the peer); false when it never did.
  bool FloodUntilStalled() {
    std::vector<u8> request = {0x01, 0x18, 0x01, 0xE6, 0xA0};
    for (int i = 0; i < 1000000; ++i) {
      if (send(fd_, request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) continue;
      if (errno == EPIPE || errno == ECONNRESET) return true;
      if (errno != EAGAIN) return false;
      struct pollfd pfd = {fd_, POLLOUT, 0};
      if (poll(&pfd, 1, 2000) == 0) return true;
    }
    return false;
  }
  int Fd() const { return fd_; }

 private:
  bool ReadByte(u8 *pByte) {
    struct pollfd pfd = {fd_, POLLIN, 0};
    timedOut_ = poll(&pfd, 1, 20000) == 0;
    return !timedOut_ && read(fd_, pByte, 1) == 1;
  }
  int fd_ = -1;
  bool timedOut_ = false;
};

// The outcome of each exchange record of hsaplatform bmc: its request or why it was refused.
std::vector<std::string> BmcOutcomes(const qxh::Sandbox &sb) {
  std::vector<std::string> outcomes;
  for (const json &rec : sb.JournalCalls("bmc")) {
    if (rec.contains("listening")) continue;
    outcomes.push_back(rec.contains("refused") ? rec["refused"].get<std::string>()
                                               : rec["request"].get<std::string>());
  }
  return outcomes;
}

// Stops a server with SIGTERM and checks its clean end.
void ExpectBmcStops(qxh::Sandbox &sb, pid_t pid, const char *pSocket) {
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  qxh::RunResult r = sb.Wait(pid);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, std::string("Serving the controller model on unix:") + pSocket + "\nStopped.\n");
  EXPECT_FALSE(sb.ReadFile(pSocket).has_value());
}

TEST(HsaPlatformCli, BmcServesTheControllerModelToAPeer) {
  qxh::Sandbox sb(R"({"controller": {"ipmi": {"c0 10": "00 a0 a1 aa"}}})");
  qxh::RunOptions opts = Args({"bmc", "unix:/tmp/bmc.sock"});
  opts.fastClock = false;
  pid_t pid = sb.Start("hsaplatform", opts);
  BmcPeer peer(sb.HostPath("/tmp/bmc.sock"));
  ASSERT_TRUE(peer.Connected());
  // The machine's opening commands need no answer; a message follows.
  peer.SendRaw({0xFF, 0x01, 0xA1, 0x08, 0x1C, 0xA1});
  peer.Send({0xA0, 0x18, 0x01});
  EXPECT_EQ(peer.Receive(),
            (std::vector<u8>{0xA0, 0x1C, 0x01, 0x00, 0x20, 0x81, 0x07, 0x10, 0x02, 0xBF, 0xEF, 0xBE,
                             0x00, 0x00, 0x0B, 0x00, 0x0A, 0x00, 0x00}));
  // Garbage, a message far too long and a wrong checksum are dropped; the next request is
  // answered (scripted bytes that need escaping).
  peer.SendRaw({'g', 'a', 'r', 'b', 'a', 'g', 'e', 0xA0});
  peer.SendRaw(std::vector<u8>(1000, 0x55));
  peer.SendRaw({0xA0, 0x07, 0x18, 0x01, 0x00, 0xA0});
  peer.Send({0x07, 0xC0, 0x10});
  EXPECT_EQ(peer.Receive(), (std::vector<u8>{0x07, 0xC4, 0x10, 0x00, 0xA0, 0xA1, 0xAA}));
  // A peer that leaves in the middle of a message; the next one is served.
  peer.SendRaw({0x08, 0x18});
  peer.Close();
  BmcPeer second(sb.HostPath("/tmp/bmc.sock"));
  ASSERT_TRUE(second.Connected());
  second.Send({0x09, 0xC0, 0xBF, 0x01});
  EXPECT_EQ(second.Receive(), (std::vector<u8>{0x09, 0xC4, 0xBF, 0x00, 0x07, 0x0A}));

  ExpectBmcStops(sb, pid, "/tmp/bmc.sock");
  EXPECT_EQ(BmcOutcomes(sb),
            (std::vector<std::string>{
                "18 01", "checksum", "message longer than the protocol allows", "checksum", "c0 10",
                "the peer left in the middle of a message", "c0 bf 01"}));
}

TEST(HsaPlatformCli, BmcRefusesWhatItCannotServe) {
  struct Case {
    const char *pScenario;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"", {"bmc"}, "hsaplatform: bmc takes the Unix socket to listen on: unix:PATH\n"},
      {"", {"bmc", "tcp:9002"}, "hsaplatform: bmc takes the Unix socket to listen on: unix:PATH\n"},
      {"", {"bmc", "unix:"}, "hsaplatform: bmc: a socket path of 1 to 107 bytes\n"},
      {"", {"bmc", "unix:/tmp"}, "hsaplatform: bmc: /tmp: Address already in use\n"},
      {R"({"controller": {"transport": "device"}})",
       {"bmc", "unix:/tmp/s"},
       "hsaplatform: bmc serves the controller model; this platform's controller.transport is "
       "\"device\"\n"},
  };
  for (const Case &c : cases) {
    qxh::Sandbox sb(c.pScenario);
    qxh::RunResult r = sb.Run("hsaplatform", Args(c.args));
    EXPECT_EQ(r.exitStatus, 1) << c.out;
    EXPECT_EQ(r.err, c.out);
    EXPECT_EQ(r.out, "");
  }
}

// Whoever reaches the server drives the controller: a second local user is kept out by the
// socket's mode, and a peer of another user that gets through (root, past the mode) is
// refused by the server itself.
TEST(HsaPlatformCli, BmcServesOnlyItsOwnUser) {
  {
    qxh::Sandbox sb;
    pid_t pid = sb.Start("hsaplatform", Args({"bmc", "unix:/tmp/bmc.sock"}));
    BmcPeer owner(sb.HostPath("/tmp/bmc.sock"));
    ASSERT_TRUE(owner.Connected());
    owner.Close();
    // A child of the test as nobody, as a second local user would connect.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct sockaddr_un addr;
      memset(&addr, 0, sizeof addr);
      addr.sun_family = AF_UNIX;
      snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sb.HostPath("/tmp/bmc.sock").c_str());
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
          setresuid(65534, 65534, 65534) != 0)
        _exit(2);
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      int rc = connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
      _exit(rc != 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody could connect";
    ExpectBmcStops(sb, pid, "/tmp/bmc.sock");
  }
  {
    qxh::Sandbox sb;
    qxh::RunOptions opts = Args({"bmc", "unix:/tmp/bmc.sock"});
    opts.asUser = true;
    pid_t pid = sb.Start("hsaplatform", opts);
    BmcPeer root(sb.HostPath("/tmp/bmc.sock"));
    ASSERT_TRUE(root.Connected());
    EXPECT_TRUE(root.ClosedByServer());
    ExpectBmcStops(sb, pid, "/tmp/bmc.sock");
    std::vector<json> records = sb.JournalCalls("bmc");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["refused"], "a peer of another user");
    EXPECT_EQ(records[1]["peerUid"], 0);
  }
}

// A peer cannot hold the server: one quiet in the middle of a message is dropped, a quiet one
// gives its place to a waiting one, one that does not read is dropped (on the sped-up clock
// the 30 s of quiet take 30 ms).
TEST(HsaPlatformCli, BmcBoundsQuietPeers) {
  qxh::Sandbox sb;
  pid_t pid = sb.Start("hsaplatform", Args({"bmc", "unix:/tmp/bmc.sock"}));
  std::string path = sb.HostPath("/tmp/bmc.sock");
  BmcPeer halfway(path);
  ASSERT_TRUE(halfway.Connected());
  halfway.SendRaw({0x08, 0x18});
  EXPECT_TRUE(halfway.ClosedByServer());
  BmcPeer silent(path);
  ASSERT_TRUE(silent.Connected());
  BmcPeer waiting(path);
  ASSERT_TRUE(waiting.Connected());
  waiting.Send({0x02, 0xC0, 0xBF, 0x01});
  EXPECT_EQ(waiting.Receive(), (std::vector<u8>{0x02, 0xC4, 0xBF, 0x00, 0x07, 0x0A}));
  EXPECT_TRUE(silent.ClosedByServer());
  waiting.Close();
  BmcPeer deaf(path);
  ASSERT_TRUE(deaf.Connected());
  EXPECT_TRUE(deaf.FloodUntilStalled());
  BmcPeer next(path);
  ASSERT_TRUE(next.Connected());
  next.Send({0x03, 0xC0, 0xBF, 0x01});
  EXPECT_EQ(next.Receive(), (std::vector<u8>{0x03, 0xC4, 0xBF, 0x00, 0x07, 0x0A}));
  ExpectBmcStops(sb, pid, "/tmp/bmc.sock");
  std::vector<std::string> refusals;
  for (const std::string &outcome : BmcOutcomes(sb)) {
    if (outcome != "18 01" && outcome != "c0 bf 01") refusals.push_back(outcome);
  }
  EXPECT_EQ(refusals, (std::vector<std::string>{"the peer stopped in the middle of a message",
                                                "the peer was quiet while another waited",
                                                "the peer does not read"}));
}

// SIGTERM ends the server while it waits to write to a peer that does not read (the real
// clock: the peer would otherwise be dropped first).
TEST(HsaPlatformCli, BmcStopsWhileAPeerDoesNotRead) {
  qxh::Sandbox sb;
  qxh::RunOptions opts = Args({"bmc", "unix:/tmp/bmc.sock"});
  opts.fastClock = false;
  opts.timeoutSeconds = 20;
  pid_t pid = sb.Start("hsaplatform", opts);
  BmcPeer deaf(sb.HostPath("/tmp/bmc.sock"));
  ASSERT_TRUE(deaf.Connected());
  EXPECT_TRUE(deaf.FloodUntilStalled());
  ExpectBmcStops(sb, pid, "/tmp/bmc.sock");
  std::vector<std::string> outcomes = BmcOutcomes(sb);
  ASSERT_FALSE(outcomes.empty());
  EXPECT_EQ(outcomes.back(), "stopped");
}

// With no descriptor left for a peer (the descriptor limit just above what listening takes),
// each waiting peer is taken off the queue and closed, one record each, instead of waking the
// server's wait for ever; the server goes on and stops on SIGTERM.
TEST(HsaPlatformCli, BmcWithoutADescriptorForAPeer) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "at the descriptor limit the sanitizers' own checks (reading /proc/self/maps) "
                  "fail and abort the server";
#endif
  qxh::Sandbox sb;
  std::string hsaplatform = qxh::BinDir() + "/hsaplatform";
  // The descriptor a served peer takes: the highest one while it is served (started the same
  // way, with room to spare).
  pid_t probe = sb.Start("/usr/bin/prlimit",
                         Args({"--nofile=64", hsaplatform, "bmc", "unix:/tmp/probe.sock"}));
  BmcPeer served(sb.HostPath("/tmp/probe.sock"));
  ASSERT_TRUE(served.Connected());
  served.Send({0x01, 0xC0, 0xBF, 0x01});
  ASSERT_EQ(served.Receive(), (std::vector<u8>{0x01, 0xC4, 0xBF, 0x00, 0x07, 0x0A}));
  int highest = -1;
  for (const std::string &fd : qxtest::ListDir("/proc/" + std::to_string(probe) + "/fd"))
    highest = std::max(highest, atoi(fd.c_str()));
  served.Close();
  ExpectBmcStops(sb, probe, "/tmp/probe.sock");
  ASSERT_GT(highest, 2);

  pid_t pid = sb.Start("/usr/bin/prlimit", Args({"--nofile=" + std::to_string(highest), hsaplatform,
                                                 "bmc", "unix:/tmp/bmc.sock"}));
  for (int i = 0; i < 2; ++i) {
    BmcPeer peer(sb.HostPath("/tmp/bmc.sock"));
    ASSERT_TRUE(peer.Connected());
    EXPECT_TRUE(peer.ClosedByServer()) << i;
  }
  ExpectBmcStops(sb, pid, "/tmp/bmc.sock");
  EXPECT_EQ(BmcOutcomes(sb),
            (std::vector<std::string>{"c0 bf 01", "no descriptor free for the peer",
                                      "no descriptor free for the peer"}));
}

}  // namespace
