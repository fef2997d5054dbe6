// hsaplatform: the user's handle on the emulated platform. Prints on standard output.
//
//   hsaplatform init [DIR]            create the platform directory (default scenario),
//                                     then the status lines of it
//   hsaplatform status                what answers the tools, part by part (status.cpp)
//   hsaplatform show state            the remembered state
//   hsaplatform show journal [--since TIME] [CALL...]
//                                     the journal, one call per line (only those calls' records,
//                                     only from TIME on)
//   hsaplatform show scenario         the scenario as the calls see it (over the defaults)
//   hsaplatform set KEY VALUE         a scenario value (VALUE is JSON, else a text)
//   hsaplatform unset KEY             a scenario value removed (its default applies again)
//   hsaplatform keys [SECTION]        the scenario keys of the schema (Markdown tables)
//   hsaplatform reset-state           the remembered state forgotten
//   hsaplatform clear-journal         the journal emptied
//   hsaplatform provision-password    the key store password settings for a password read
//                                     from standard input (provision_password.cpp)
//   hsaplatform smbios [DIR]          the structures of a host's SMBIOS table (smbios_list.cpp)
//   hsaplatform bmc unix:PATH         the controller model as a virtual machine's external
//                                     controller (bmc.cpp)
//
// Commands are rows of g_HsaPlatformCommands; a new command is one row and one handler.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "hsaplatform_tool.h"
#include "qxschema.h"
#include "qxworld.h"
#include "qxworldio.h"

namespace {

using qxw::json;

typedef int (*HsaPlatformHandler)(int argc, char **argv);

typedef struct _HsaPlatformCommand_ {
  const char *pName;
  const char *pArgs;
  const char *pSummary;
  HsaPlatformHandler handler;
} HsaPlatformCommand;

int CmdInit(int argc, char **argv);
int CmdShow(int argc, char **argv);
int CmdSet(int argc, char **argv);
int CmdKeys(int argc, char **argv);
int CmdUnset(int argc, char **argv);
int CmdResetState(int argc, char **argv);
int CmdClearJournal(int argc, char **argv);
int CmdCalls(int argc, char **argv);
int CmdHelp(int argc, char **argv);
int CmdVersion(int argc, char **argv);

enum HsaPlatformCommandId {
  HSAP_CMD_INIT,
  HSAP_CMD_STATUS,
  HSAP_CMD_SHOW,
  HSAP_CMD_SET,
  HSAP_CMD_UNSET,
  HSAP_CMD_KEYS,
  HSAP_CMD_RESET_STATE,
  HSAP_CMD_CLEAR_JOURNAL,
  HSAP_CMD_PROVISION_PASSWORD,
  HSAP_CMD_SMBIOS,
  HSAP_CMD_BMC,
  HSAP_CMD_CALLS,
  HSAP_CMD_HELP,
  HSAP_CMD_VERSION,
  HSAP_CMD_MAX
};

const HsaPlatformCommand g_HsaPlatformCommands[] = {
    {"init", "[DIR]",
     "create the platform directory with the default scenario (nothing is replaced), then "
     "say what answers the tools",
     CmdInit},
    {"status", "",
     "one line for each part of the platform: emulated, or the host's (and how to switch to it)",
     HsaPlatformStatus},
    {"show", "state | journal [--since TIME] [CALL...] | scenario",
     "print the state, the journal (of those calls, from that UTC time on) or the scenario",
     CmdShow},
    {"set", "KEY VALUE",
     "set a scenario value; KEY is dotted or a JSON pointer, VALUE JSON or a text", CmdSet},
    {"unset", "KEY", "remove a scenario value from scenario.json (its default applies again)",
     CmdUnset},
    {"keys", "[SECTION]",
     "the scenario keys (of agent, controller, bios, esxi or faults) as a Markdown table", CmdKeys},
    {"reset-state", "", "forget what the world remembers (state.json becomes empty)",
     CmdResetState},
    {"clear-journal", "", "empty the journal (journal.jsonl, and journal.jsonl.1 removed)",
     CmdClearJournal},
    {"provision-password", "",
     "set the key store password of Invoke-HSAPKIHelper (read from standard input)",
     HsaPlatformProvisionPassword},
    {"smbios", "[DIR]",
     "list the structures of a host's SMBIOS table (default: bios.smbios.tables)",
     HsaPlatformSmbios},
    {"bmc", "unix:PATH",
     "serve the controller model to a virtual machine (QEMU's ipmi-bmc-extern) until SIGTERM",
     HsaPlatformBmc},
    {"calls", "", "the calls the journal records, one \"LIB CALL\" line each", CmdCalls},
    {"help", "", "this text (also --help, -h)", CmdHelp},
    {"--version", "", "the version of the tool set", CmdVersion},
};
static_assert(sizeof(g_HsaPlatformCommands) / sizeof(g_HsaPlatformCommands[0]) == HSAP_CMD_MAX,
              "command table");

int Fail(const std::string &line) { return HsaPlatformFail(line); }

// The records the models write beside those of the exported calls (PlatformCalls()).
const qxw::PlatformCall kModelCalls[] = {
    {"bios", "controllerReset"},      {"bios", "fullPowerCycle"}, {"qxhsa_module", "smiCommand"},
    {"qxhsa_module", "portSequence"}, {"hsaplatform", "bmc"},
};

bool IsJournalCall(const std::string &name) {
  if (qxw::IsPlatformCall(name)) return true;
  for (const qxw::PlatformCall &call : kModelCalls) {
    if (name == call.pName) return true;
  }
  return false;
}

int CmdCalls(int argc, char **) {
  if (argc != 0) return Fail("calls takes no arguments");
  size_t count = 0;
  const qxw::PlatformCall *pCalls = qxw::PlatformCalls(&count);
  for (size_t i = 0; i < count; ++i) printf("%s %s\n", pCalls[i].pLib, pCalls[i].pName);
  for (const qxw::PlatformCall &call : kModelCalls) printf("%s %s\n", call.pLib, call.pName);
  return 0;
}

int CmdVersion(int argc, char **) {
  if (argc != 0) return Fail("--version takes no arguments");
  printf("hsaplatform (HSA host agent tools) %s\n", QXHSA_VERSION);
  return 0;
}

int CmdHelp(int, char **) {
  printf("Usage: hsaplatform COMMAND [ARGUMENTS]\n");
  printf("The platform directory is $QXHSA_PLATFORM_DIR, else /var/lib/qxhsa-platform.\n");
  for (const HsaPlatformCommand &c : g_HsaPlatformCommands) {
    printf("  %s %s\n      %s\n", c.pName, c.pArgs, c.pSummary);
  }
  return 0;
}

int CmdInit(int argc, char **argv) {
  if (argc > 1) return Fail("init takes at most one directory");
  std::string dir = argc == 1 ? argv[0] : qxw::PlatformDir();
  std::string error;
  if (!qxw::InitPlatformDir(dir, &error)) return Fail(error);
  printf("Platform directory ready: %s\n", dir.c_str());
  // What answers the tools of that directory.
  if (setenv("QXHSA_PLATFORM_DIR", dir.c_str(), 1) != 0) return Fail(strerror(errno));
  qxw::Reload();
  return HsaPlatformPrintStatus();
}

// One journal record as "TIME TOOL[PID] lib call(name=value, ...) -> status".
std::string JournalLine(const json &record) {
  std::string line;
  if (record.contains("time")) {
    line += record.value("time", std::string("?")) + " " + record.value("tool", std::string("?")) +
            "[" + record.value("pid", json()).dump() + "] ";
  }
  line += record.value("lib", std::string("?"));
  line += ' ';
  line += record.value("call", std::string("?"));
  line += '(';
  bool first = true;
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (qxw::IsRecordHead(it.key())) continue;
    if (!first) line += ", ";
    first = false;
    line += it.key();
    line += '=';
    line += it->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  line += ") -> ";
  auto status = record.find("status");
  line += status == record.end() ? std::string("?") : status->dump();
  return line;
}

// A time as the journal writes it, or its beginning: "2026-12-21", "2026-12-21T02:30".
bool IsJournalTime(const char *pText) {
  static const char kForm[] = "0000-00-00T00:00:00.000000Z";
  size_t n = strlen(pText);
  if (n < 4 || n > sizeof kForm - 1) return false;
  for (size_t i = 0; i < n; ++i) {
    bool digit = pText[i] >= '0' && pText[i] <= '9';
    if (kForm[i] == '0' ? !digit : pText[i] != kForm[i]) return false;
  }
  return true;
}

// "show journal [--since TIME] [CALL...]": the records (of those calls), numbered by line.
int ShowJournal(int argc, char **argv) {
  const char *pSince = nullptr;
  std::vector<std::string> calls;
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "--since") == 0) {
      if (i + 1 >= argc || !IsJournalTime(argv[i + 1]))
        return Fail("--since takes a UTC time as the journal shows it (2026-12-21T02:30:00)");
      pSince = argv[++i];
    } else if (!IsJournalCall(argv[i])) {
      return Fail(std::string("show journal: no call \"") + argv[i] +
                  "\" is journaled (hsaplatform calls lists them)");
    } else {
      calls.push_back(argv[i]);
    }
  }
  std::string path = qxw::PlatformPath("journal.jsonl");
  std::ifstream in(path);
  if (!in) {
    printf("(no journal yet: %s)\n", path.c_str());
    return 0;
  }
  std::string text;
  size_t lineNo = 0;
  while (std::getline(in, text)) {
    ++lineNo;
    if (text.empty()) continue;
    json record = json::parse(text, nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
      printf("%zu: (not a record: a write that did not complete)\n", lineNo);
      continue;
    }
    if (!calls.empty() &&
        std::find(calls.begin(), calls.end(), record.value("call", std::string())) == calls.end())
      continue;
    if (pSince != nullptr && record.value("time", std::string()) < pSince) continue;
    printf("%zu: %s\n", lineNo, JournalLine(record).c_str());
  }
  return 0;
}

int CmdShow(int argc, char **argv) {
  if (argc == 1 && strcmp(argv[0], "state") == 0) {
    printf("%s\n", qxw::StateRead().dump(2, ' ', false, json::error_handler_t::replace).c_str());
    return 0;
  }
  if (argc >= 1 && strcmp(argv[0], "journal") == 0) return ShowJournal(argc - 1, argv + 1);
  if (argc == 1 && strcmp(argv[0], "scenario") == 0) {
    if (!qxw::ScenarioOk()) return Fail(qxw::ScenarioError());
    printf("%s\n", qxw::Scenario().dump(2, ' ', false, json::error_handler_t::replace).c_str());
    return 0;
  }
  return Fail("show what? state, journal [--since TIME] [CALL...] or scenario");
}

// Controller attributes and the server certificate are read from the state before the
// scenario: a scenario value the state overrides is said to be so.
void SayWhenTheStateOverrides(const char *pKey) {
  std::vector<std::string> parts;
  if (!qxw::SplitKeyPath(pKey, &parts) || parts.size() < 2 || parts[0] != "controller") return;
  json state = qxw::StateRead();
  const json &controller = qxw::ValueAt(state, "controller");
  if (!controller.is_object()) return;
  std::string shown;
  if (parts.size() == 3 && parts[1] == "attributes") {
    const json &attributes = qxw::ValueAt(controller, "attributes");
    if (!attributes.is_object()) return;
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
      if (strcasecmp(it.key().c_str(), parts[2].c_str()) == 0)
        shown = "controller.attributes." + it.key() + " = " + it->dump();
    }
  } else if (parts.size() == 2 && parts[1] == "serverCert" && controller.contains("serverCert")) {
    shown = "controller.serverCert";
  }
  if (shown.empty()) return;
  printf("The state holds %s, which the tools read instead (hsaplatform reset-state forgets it)\n",
         shown.c_str());
}

int CmdSet(int argc, char **argv) {
  if (argc != 2) return Fail("set takes a key and a value");
  json value = json::parse(argv[1], nullptr, false);
  if (value.is_discarded()) value = std::string(argv[1]);
  std::string error;
  if (!qxw::ScenarioSet(argv[0], value, &error)) return Fail(error);
  printf("%s = %s\n", argv[0], value.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  SayWhenTheStateOverrides(argv[0]);
  return 0;
}

int CmdUnset(int argc, char **argv) {
  if (argc != 1) return Fail("unset takes a key");
  bool wasSet = false;
  std::string error;
  if (!qxw::ScenarioUnset(argv[0], &wasSet, &error)) return Fail(error);
  printf(wasSet ? "%s unset: the default applies\n" : "%s was not set: the default applies\n",
         argv[0]);
  SayWhenTheStateOverrides(argv[0]);
  return 0;
}

int CmdResetState(int argc, char **) {
  if (argc != 0) return Fail("reset-state takes no arguments");
  if (!qxw::StateUpdate([](json &state) { state = json::object(); })) {
    return Fail("the state cannot be written: " + qxw::PlatformPath("state.json"));
  }
  printf("State cleared: %s\n", qxw::PlatformPath("state.json").c_str());
  return 0;
}

int CmdClearJournal(int argc, char **) {
  if (argc != 0) return Fail("clear-journal takes no arguments");
  std::string path = qxw::PlatformPath("journal.jsonl");
  // Writers append: an emptied file takes their next records at its start.
  if (truncate(path.c_str(), 0) != 0 && errno != ENOENT) return Fail(path + ": " + strerror(errno));
  std::string older = path + ".1";
  if (unlink(older.c_str()) != 0 && errno != ENOENT) return Fail(older + ": " + strerror(errno));
  printf("Journal cleared: %s\n", path.c_str());
  return 0;
}

const char *const kSections[] = {"agent", "controller", "bios", "esxi", "faults"};

int CmdKeys(int argc, char **argv) {
  if (argc > 1) return Fail("keys takes at most one section");
  bool found = false;
  for (const char *section : kSections) {
    if (argc == 1 && strcmp(argv[0], section) != 0) continue;
    if (argc == 0) printf("%s### %s\n\n", found ? "\n" : "", section);
    printf("%s", qxw::SchemaTable(section).c_str());
    found = true;
  }
  if (!found)
    return Fail(std::string("no section \"") + argv[0] +
                "\": agent, controller, bios, esxi or faults");
  return 0;
}

}  // namespace

int HsaPlatformFail(const std::string &line) {
  fflush(stdout);
  fprintf(stderr, "hsaplatform: %s\n", line.c_str());
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 2) return CmdHelp(0, nullptr);
  for (const HsaPlatformCommand &c : g_HsaPlatformCommands) {
    if (strcmp(argv[1], c.pName) == 0) {
      int rc = c.handler(argc - 2, argv + 2);
      fflush(stdout);
      return rc;
    }
  }
  if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) return CmdHelp(0, nullptr);
  Fail(std::string("unknown command \"") + argv[1] + "\"");
  fprintf(stderr, "Usage: hsaplatform COMMAND [ARGUMENTS] (hsaplatform help lists the commands)\n");
  return 1;
}
