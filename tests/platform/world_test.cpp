// The world model: platform directory, scenario answers, faults, state, journal.
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "qxtest_fixture.h"
#include "qxschema.h"
#include "qxworldio.h"

namespace qxtest {
namespace {

// Adds nothing to PlatformTest; it exists so that the tests below run under their own suite name.
// The directory dir_ and the helpers used throughout (Path, Scenario, ReadText, WriteText, Exists)
// come from that base. Two functions share a name: qxw::Journal writes a record, while the
// unqualified Journal() reads the records back, optionally just those of one call.
class WorldTest : public PlatformTest {};

TEST_F(WorldTest, FirstUseLaysOutTheDirectoryWithTheDefaultScenario) {
  // No InitPlatformDir here: asking whether the scenario is usable has to lay out the directory by
  // itself. The ASSERT stops the test early, since the checks below would otherwise fail one by
  // one for the same reason.
  ASSERT_TRUE(qxw::ScenarioOk());
  for (const char *rel : {"install/ini", "install/log", "run", "agent", "scenario.json",
                          "install/ini/triageEula.txt"}) {
    EXPECT_TRUE(Exists(Path(rel))) << rel;
  }
  // Compared as parsed JSON, so the layout of the written file may change without breaking this
  // test; its keys and values may not.
  EXPECT_EQ(json::parse(ReadText(Path("scenario.json"))), qxw::DefaultScenario());
  EXPECT_EQ(qxw::ScenarioValue("agent.runningMode"), 35);
  EXPECT_EQ(qxw::ScenarioValue("controller.present"), true);
}

TEST_F(WorldTest, InitKeepsWhatExists) {
  std::string error;
  ASSERT_TRUE(qxw::InitPlatformDir(dir_, &error)) << error;
  // A scenario with a single key stands in for a user's edited file. It is written between two
  // InitPlatformDir calls, so the second one finds a directory that is already laid out.
  WriteText(Path("scenario.json"), "{\"agent\": {\"runningMode\": 33}}\n");
  ASSERT_TRUE(qxw::InitPlatformDir(dir_, &error)) << error;
  // Compared as text, byte for byte: a second init that parsed the file and wrote it back with the
  // same meaning would still fail here.
  EXPECT_EQ(ReadText(Path("scenario.json")), "{\"agent\": {\"runningMode\": 33}}\n");
  // Keys the file leaves out come from the defaults.
  EXPECT_EQ(qxw::ScenarioValue("agent.runningMode"), 33);
  // The file has no controller section at all, so this 7 can come from the defaults alone.
  // Defaults fill in single keys, not whole files.
  EXPECT_EQ(qxw::ScenarioValue("controller.fwVersion.major"), 7);
}

// A directory in use is not laid out again: a terms file its user removed, or one the
// scenario withholds, stays away; a link or a directory in its place is left alone.
TEST_F(WorldTest, TermsFileRemovedOrWithheldStaysAway) {
  const std::string terms = Path("install/ini/triageEula.txt");
  ASSERT_TRUE(qxw::ScenarioOk());
  ASSERT_TRUE(Exists(terms));
  // Plays the user who deletes the file. Reload then makes this process look at the directory
  // afresh, as a newly started one would.
  ASSERT_EQ(unlink(terms.c_str()), 0);
  qxw::Reload();
  ASSERT_TRUE(qxw::ScenarioOk());
  // The journal and the state are the two other ways into the directory. Both are used before the
  // check, so that neither of them brings the file back through a layout of its own.
  qxw::Journal("test", "call", json::object(), 0);
  ASSERT_TRUE(qxw::StateUpdate([](json &state) { state["x"] = 1; }));
  EXPECT_FALSE(Exists(terms)) << "re-created by a process of a laid-out directory";

  // The file has to be there before the scenario withholds it; otherwise the check below would
  // pass merely because the step above removed it.
  WriteText(terms, "terms\n");
  Scenario(R"({"agent": {"termsFile": false}})");
  ASSERT_TRUE(qxw::ScenarioOk());
  EXPECT_FALSE(Exists(terms)) << "withheld";
  // Withholding applies to a file. Each pass puts something else under the same name and expects
  // it to survive a reload while termsFile is still false.
  for (bool directory : {true, false}) {
    SCOPED_TRACE(directory ? "directory" : "dangling link");
    // The link's target "gone" does not exist, so the check below depends on Exists seeing the
    // link itself and not following it.
    ASSERT_EQ(directory ? mkdir(terms.c_str(), 0755) : symlink("gone", terms.c_str()), 0);
    qxw::Reload();
    ASSERT_TRUE(qxw::ScenarioOk());
    EXPECT_TRUE(Exists(terms));
    // remove() handles both kinds: it unlinks the link and removes the directory, which works for
    // an empty directory. The name must be free again for the next pass.
    ASSERT_EQ(remove(terms.c_str()), 0);
  }
  // Without the key the layout's text is what a fresh directory has.
  EXPECT_EQ(qxw::DefaultScenario()["agent"]["termsFile"], true);
}

TEST_F(WorldTest, ArraysAnswerOneElementPerCallAndTheLastRepeats) {
  Scenario(R"({"agent": {"runningMode": [33, 33, 35]}})");
  std::vector<long long> got;
  // Five calls against three elements: calls 1 to 3 take 33, 33 and 35, and calls 4 and 5 get 35
  // again. The repeated 33 shows that elements are counted by position, not by distinct value.
  for (int i = 0; i < 5; ++i) got.push_back(qxw::AnswerInt("agent.runningMode"));
  EXPECT_EQ(got, (std::vector<long long>{33, 33, 35, 35, 35}));
  // Once the array is used up, a peek gives the repeating last element, not null.
  EXPECT_EQ(qxw::PeekAnswer("agent.runningMode"), 35);
}

TEST_F(WorldTest, PeekAnswerDoesNotUseUpAnElement) {
  Scenario(R"({"agent": {"runningMode": [-2, 35]}})");
  // Two peeks in a row give the same element, and the first AnswerInt still gets -2. The peek
  // after that call gives -2 again, not 35: it shows the answer the last call received, and moves
  // to 35 once the second call has taken it.
  EXPECT_EQ(qxw::PeekAnswer("agent.runningMode"), -2);
  EXPECT_EQ(qxw::PeekAnswer("agent.runningMode"), -2);
  EXPECT_EQ(qxw::AnswerInt("agent.runningMode"), -2);
  EXPECT_EQ(qxw::PeekAnswer("agent.runningMode"), -2);
  EXPECT_EQ(qxw::AnswerInt("agent.runningMode"), 35);
  EXPECT_EQ(qxw::PeekAnswer("agent.runningMode"), 35);
}

TEST_F(WorldTest, AnswerConversions) {
  Scenario(R"({"agent": {"collection": {"jobId": "J-7"}}, "bios": {"hostInfo": false}})");
  EXPECT_EQ(qxw::AnswerString("agent.collection.jobId"), "J-7");
  // A flag read as a number: false becomes 0. The next read, whose key this scenario leaves out,
  // gives 1 from the default.
  EXPECT_EQ(qxw::AnswerInt("bios.hostInfo"), 0);
  EXPECT_EQ(qxw::AnswerInt("bios.isVarden"), 1);
  EXPECT_EQ(qxw::AnswerInt("controller.fwVersion.major"), 7);  // the schema's default
}

// Every key the scenario may hold has one schema row: a key it does not know, or a value of
// the wrong type, makes the scenario unusable with one line naming the key.
TEST_F(WorldTest, SchemaRefusesUnknownKeysAndWrongTypes) {
  // One scenario text per row. The expected text is compared as a prefix, so a row may stop at
  // "expected" where the rest of the message does not matter. The range rows guard against silent
  // truncation: 4294967331 is 2^32 + 35, so cut to 32 bits it would read as a valid running mode
  // of 35. Rows with a null expectation hold the accepted forms, including the range limits
  // themselves.
  struct Case {
    const char *label;
    const char *text;
    const char *expected;  // after "<dir>/scenario.json: "; null: usable
  } cases[] = {
      {"misspelt key", R"({"agent": {"runingMode": 33}})", "agent.runingMode: not a scenario key"},
      {"unknown section", R"({"agnet": {}})", "agnet: not a scenario key"},
      {"text for a number", R"({"agent": {"runningMode": "notanumber"}})",
       "agent.runningMode: expected whole number, per call, not \"notanumber\""},
      {"text for a flag", R"({"controller": {"present": "flase"}})",
       "controller.present: expected true/false, per call, not \"flase\""},
      {"bad per-call element", R"({"agent": {"runningMode": [33, "x"]}})",
       "agent.runningMode: expected"},
      {"not per call", R"({"bios": {"machineId": [1, 2]}})",
       "bios.machineId: expected whole number"},
      {"list element", R"({"controller": {"deviceId": {"auxFirmware": [1, "2"]}}})",
       "controller.deviceId.auxFirmware: element 1: expected"},
      {"unknown call", R"({"faults": {"SMAllocMemm": true}})",
       "faults.SMAllocMemm: not an exported platform call"},
      {"unknown fault field", R"({"faults": {"SMAllocMem": {"failat": 3}}})",
       "faults.SMAllocMem.failat: not a scenario key"},
      {"not hex bytes", R"({"controller": {"ipmi": {"c0 bf": "00 zz"}}})",
       "controller.ipmi.c0 bf: expected"},
      {"hex key", R"({"controller": {"ipmi": {"c0 xx": "00"}}})",
       "controller.ipmi.c0 xx: not a scenario key"},
      {"structure type", R"({"bios": {"structures": {"256": "00"}}})",
       "bios.structures.256: not a scenario key"},
      {"upload type", R"({"agent": {"upload": {"conTest": {"status": 0}}}})",
       "agent.upload.conTest: not a scenario key"},
      // A number outside what the field that reads it holds would wrap or be cut there.
      {"past a 32-bit status", R"({"agent": {"runningMode": 4294967331}})",
       "agent.runningMode: 4294967331 is outside -2147483648 to 2147483647"},
      {"below a 32-bit status", R"({"agent": {"runningMode": -2147483649}})",
       "agent.runningMode: -2147483649 is outside"},
      {"per-call element out of range", R"({"agent": {"runningMode": [35, 2147483648]}})",
       "agent.runningMode: 2147483648 is outside"},
      {"past 64 bits", R"({"agent": {"collection": {"file": {"size": 18446744073709551615}}}})",
       "agent.collection.file.size: 18446744073709551615 is outside 0 to 9223372036854775807"},
      {"past 16 bits", R"({"controller": {"fwVersion": {"major": 65536}}})",
       "controller.fwVersion.major: 65536 is outside 0 to 65535"},
      {"negative for an unsigned field", R"({"agent": {"collection": {"file": {"uid": -1}}}})",
       "agent.collection.file.uid: -1 is outside 0 to 4294967294"},
      {"list element out of range", R"({"controller": {"deviceId": {"auxFirmware": [1, 256]}}})",
       "controller.deviceId.auxFirmware: element 1: 256 is outside 0 to 255"},
      {"nibble", R"({"controller": {"deviceId": {"deviceRevision": 16}}})",
       "controller.deviceId.deviceRevision: 16 is outside 0 to 15"},
      {"delay past a timespec", R"({"faults": {"SMAllocMem": {"delay": 1e300}}})",
       "faults.SMAllocMem.delay: 1e+300 is outside 0 to 9007199254740992"},
      {"negative delay", R"({"faults": {"SMAllocMem": {"delay": [0, -0.5]}}})",
       "faults.SMAllocMem.delay: -0.5 is outside"},
      {"the bounds themselves",
       R"({"agent": {"runningMode": [-2147483648, 2147483647]},
           "controller": {"fwVersion": {"major": 65535}, "deviceId": {"auxFirmware": [0, 255]}},
           "faults": {"SMMkDirExist": {"delay": 0, "failFrom": 9223372036854775807}}})",
       nullptr},
      {"per-call objects", R"({"controller": {"ctlcfg": [0, {"status": 2, "reply": "no"}]}})",
       nullptr},
      {"fault fields",
       R"({"faults": {"QXHIPMCommand": {"failAt": [1, 2], "delay": [0.5, 0], "status": 0}}})",
       nullptr},
      {"placeholders", R"({"agent": {"upload": {"upload": {"noResponse": [false, true]}}},
                         "bios": {"structures": {"1": ["01 04 00 00", ""], "2": false}},
                         "controller": {"attributes": {"X.Y": "Z"}, "ipmi": {"0x18 0x01": null}}})",
       nullptr},
  };
  // The rows share one directory. Each pass overwrites the whole scenario file, and Reload is
  // needed because the process would otherwise go on with the scenario it has already read.
  for (const Case &c : cases) {
    std::string error;
    ASSERT_TRUE(qxw::InitPlatformDir(dir_, &error));
    WriteText(Path("scenario.json"), c.text);
    qxw::Reload();
    // A usable row ends here; if it fails, the scenario's own error is printed to show which key
    // was refused.
    if (c.expected == nullptr) {
      EXPECT_TRUE(qxw::ScenarioOk()) << c.label << ": " << qxw::ScenarioError();
      continue;
    }
    EXPECT_FALSE(qxw::ScenarioOk()) << c.label;
    std::string prefix = Path("scenario.json") + ": " + c.expected;
    // compare() over the prefix's length checks that the message starts with the file's path and
    // the expected text, and leaves its ending free.
    EXPECT_EQ(qxw::ScenarioError().compare(0, prefix.size(), prefix), 0)
        << c.label << ": " << qxw::ScenarioError();
    // None of the refused rows asks for a valid SMAllocMem failure, so a hit here comes from the
    // scenario being unusable. A typing mistake thus shows up in the program under test instead of
    // running with defaults.
    EXPECT_TRUE(qxw::FaultHit("SMAllocMem")) << c.label;  // every call fails
  }
}

// A read of a key the schema does not hold would give 0 or "" where the schema's default was
// meant: one line names the key and the program or library that read it, once per path, so
// the first test that reaches a misspelt read fails on its standard error.
TEST_F(WorldTest, ReadOfAKeyTheSchemaDoesNotHoldIsReported) {
  // Loads the scenario before the capture starts, so that anything printed during layout or
  // loading stays out of the text compared below.
  ASSERT_TRUE(qxw::ScenarioOk());
  testing::internal::CaptureStderr();
  // The same misspelt path is read twice and should leave one line. The three reads after it use
  // other paths and other functions, so the four distinct paths give four lines, in the order of
  // their first read.
  EXPECT_EQ(qxw::AnswerInt("controller.fwVersion.majr"), 0);
  EXPECT_EQ(qxw::AnswerInt("controller.fwVersion.majr"), 0);
  EXPECT_TRUE(qxw::ScenarioValue("agent.runingMode").is_null());
  EXPECT_EQ(qxw::AnswerString("/agent/collection/file/nam"), "");
  // A peek reports an unknown key too, and a misspelt field below a valid call name counts as
  // unknown: the schema has failAt, not failat.
  EXPECT_TRUE(qxw::PeekAnswer("faults.SMAllocMem.failat").is_null());
  // Keys the schema holds, in either form, and placeholders filled in.
  EXPECT_EQ(qxw::AnswerInt("controller.fwVersion.major"), 7);
  EXPECT_EQ(qxw::AnswerString("/agent/collection/file/name"), "TSR_Collection.zip");
  // These two keys are in the schema but have no value here. Null is the right answer for them and
  // must not be reported; a null result by itself does not mean a misspelt key.
  EXPECT_TRUE(qxw::Answer("agent.upload.connTest.status").is_null());
  EXPECT_TRUE(qxw::ScenarioValue("faults.SMAllocMem.failAt").is_null());
  std::string err = testing::internal::GetCapturedStderr();
  // The reader is named by the running program's short name, which for this test is the test
  // binary, so the name is looked up instead of written out.
  std::string reader = std::string(", read by ") + program_invocation_short_name + ", ";
  // The whole captured text is compared, so a line too many, from one of the valid reads above or
  // from the repeated one, fails as surely as a missing line.
  EXPECT_EQ(err, "qxhsa-platform: \"controller.fwVersion.majr\"" + reader +
                     "is not a scenario key\n"
                     "qxhsa-platform: \"agent.runingMode\"" +
                     reader +
                     "is not a scenario key\n"
                     "qxhsa-platform: \"/agent/collection/file/nam\"" +
                     reader +
                     "is not a scenario key\n"
                     "qxhsa-platform: \"faults.SMAllocMem.failat\"" +
                     reader + "is not a scenario key\n");
}

// The key paths the platform's code names in full (a literal as a call's first argument),
// each held by the schema: a misspelt one fails here even where no test reaches its read.
TEST_F(WorldTest, EveryKeyThePlatformNamesIsInTheSchema) {
  // Matches an opening parenthesis, optional spaces and a quoted dotted path that starts with one
  // of the five sections. In a call such as AnswerInt("agent.runningMode") group 1 is
  // agent.runningMode. Paths in the slash form, and literals that are not the first argument, are
  // not matched. A new section has to be added here as well as to the README test's list.
  const std::regex kRead("\\(\\s*\"((agent|controller|bios|esxi|faults)\\.[A-Za-z0-9_.]+)\"");
  size_t named = 0;
  // The source directory is a macro set outside this test. The iterator throws if the directory
  // does not exist, so a wrong path fails the test instead of finding nothing.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(QXPT_PLATFORM_SOURCES)) {
    std::string path = entry.path().string();
    if (!entry.is_regular_file() || !(path.ends_with(".cpp") || path.ends_with(".h"))) continue;
    std::string text = ReadText(path);
    // The matches point into text and refer to kRead, so both must stay alive and unchanged until
    // the loop is done.
    for (std::sregex_iterator m(text.begin(), text.end(), kRead), end; m != end; ++m) {
      std::string key = (*m)[1];
      // The character class allows dots, so a literal such as "agent.upload." matches as well. It
      // is no whole key and could not pass the schema check.
      if (key.ends_with(".")) continue;  // a prefix that the code completes
      ++named;
      EXPECT_TRUE(qxw::IsScenarioKey(key)) << path << ": \"" << key << "\"";
    }
  }
  // Guards against a test that passes by checking nothing: if the pattern or the file filter
  // stopped matching, no key would be looked at and no expectation above would fail.
  EXPECT_GT(named, 50u) << "the platform's reads were not found";
}

// The default scenario is built from the schema and passes its own check; every row names
// its libraries and meaning, and every default has the row's type.
TEST_F(WorldTest, SchemaRowsAndDefaults) {
  std::string error;
  // The defaults go through the same check as a user's file. A default outside its own row's range
  // would make a freshly laid out directory unusable.
  EXPECT_TRUE(qxw::CheckScenarioKeys(qxw::DefaultScenario(), &error)) << error;
  size_t count = 0;
  const qxw::ScenarioKey *keys = qxw::ScenarioKeys(&count);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_NE(keys[i].pMeaning[0], '\0') << keys[i].pPath;
    EXPECT_NE(keys[i].pReadBy[0], '\0') << keys[i].pPath;
    // A row has either a default or a text for its absence. Both at once would contradict each
    // other; having neither is allowed.
    EXPECT_TRUE(keys[i].pDefault == nullptr || keys[i].pAbsent == nullptr) << keys[i].pPath;
    if (keys[i].pDefault != nullptr) {
      // With exceptions turned off, the parser returns a discarded value for bad JSON, so a broken
      // default is reported with its path and the loop goes on to the next row.
      EXPECT_FALSE(json::parse(keys[i].pDefault, nullptr, false).is_discarded()) << keys[i].pPath;
      // Checks that the row's default really arrives in the built scenario at the row's own path.
      // ValueAt gives null for a missing key, so a default of JSON null would fail here too.
      EXPECT_FALSE(qxw::ValueAt(qxw::DefaultScenario(), keys[i].pPath).is_null()) << keys[i].pPath;
    }
  }
}

// The README's key tables are the schema's: each section's table between its markers is
// exactly what "hsaplatform keys SECTION" prints.
TEST_F(WorldTest, ReadmeKeyTablesAreTheSchemas) {
  std::string readme = ReadText(QXPT_PLATFORM_README);
  ASSERT_FALSE(readme.empty());
  for (const char *section : {"agent", "controller", "bios", "esxi", "faults"}) {
    // The colon ends the section's name in the marker; whatever follows it on that line is free
    // text.
    std::string begin = std::string("<!-- keys ") + section + ":";
    size_t at = readme.find(begin);
    ASSERT_NE(at, std::string::npos) << section;
    // Moves to the start of the line after the marker. The table compared below runs from there up
    // to the end marker, line breaks included, so a changed space counts as a difference.
    at = readme.find('\n', at) + 1;
    size_t end = readme.find("<!-- end keys -->", at);
    ASSERT_NE(end, std::string::npos) << section;
    EXPECT_EQ(readme.substr(at, end - at), qxw::SchemaTable(section))
        << section << ": paste the output of \"hsaplatform keys " << section
        << "\" into platform/README.md";
  }
}

// hsaplatform set goes through the same check: nothing is written for a refused value.
TEST_F(WorldTest, ScenarioSetRefusesWhatTheSchemaRefuses) {
  std::string error;
  ASSERT_TRUE(qxw::InitPlatformDir(dir_, &error));
  // The file's text before the refused calls, to be compared with the text after both of them. An
  // error return alone would not show that the file was left as it was.
  std::string before = ReadText(Path("scenario.json"));
  EXPECT_FALSE(qxw::ScenarioSet("agent.runingMode", 33, &error));
  EXPECT_NE(error.find("agent.runingMode: not a scenario key"), std::string::npos) << error;
  // One refusal for an unknown key and one for a wrong type. A known key with the text "flase"
  // must be stopped before writing, since the saved file would make the whole scenario unusable at
  // the next load.
  EXPECT_FALSE(qxw::ScenarioSet("controller.present", "flase", &error));
  EXPECT_NE(error.find("controller.present: expected true/false"), std::string::npos) << error;
  EXPECT_EQ(ReadText(Path("scenario.json")), before);
}

TEST_F(WorldTest, KeyPaths) {
  // Paths come in two forms. Without a leading slash, dots separate the parts; with one, slashes
  // do, and a part may then contain dots. In the slash form ~1 stands for a slash and ~0 for a
  // tilde, so "/a~1b/c~0d" gives "a/b" and "c~d". Refused are the empty path, empty parts ("a..b",
  // ".a") and an unknown escape such as ~2.
  struct Case {
    const char *path;
    bool ok;
    std::vector<std::string> parts;
  } cases[] = {
      {"agent.runningMode", true, {"agent", "runningMode"}},
      {"/controller/attributes/BIOS.SataSettings.EmbSata",
       true,
       {"controller", "attributes", "BIOS.SataSettings.EmbSata"}},
      {"/a~1b/c~0d", true, {"a/b", "c~d"}},
      {"", false, {}},
      {"a..b", false, {}},
      {".a", false, {}},
      {"/a~2", false, {}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> parts;
    EXPECT_EQ(qxw::SplitKeyPath(c.path, &parts), c.ok) << c.path;
    // For a refused path the parts are left unchecked: callers may not rely on what the vector
    // holds after a false return.
    if (c.ok) {
      EXPECT_EQ(parts, c.parts) << c.path;
    }
  }
  json root = json::parse(R"({"a": {"b.c": [10, 20]}})");
  // The key "b.c" contains a dot, so it takes the slash form to reach it. The last part indexes
  // the array: 1 gives 20, while 2 is past its end and gives null, as a missing key does.
  EXPECT_EQ(qxw::ValueAt(root, "/a/b.c/1"), 20);
  EXPECT_TRUE(qxw::ValueAt(root, "/a/b.c/2").is_null());
  EXPECT_TRUE(qxw::ValueAt(root, "a.x").is_null());
}

TEST_F(WorldTest, MergeReplacesLeavesAndMergesObjects) {
  json target = json::parse(R"({"a": {"b": 1, "c": [1, 2]}, "d": 1})");
  // Traced by key: "b" is not in the source and stays; "c" becomes [3], since arrays are replaced
  // and not joined; "e" is added as null, so a null is stored and does not delete a key; "d"
  // changes from a number to an object.
  qxw::MergeInto(target, json::parse(R"({"a": {"c": [3], "e": null}, "d": {"x": 1}})"));
  EXPECT_EQ(target, json::parse(R"({"a": {"b": 1, "c": [3], "e": null}, "d": {"x": 1}})"));
}

TEST_F(WorldTest, ScenarioSetWritesOneValueAtomically) {
  std::string error;
  // The slash form is needed because the attribute's name contains dots; in the dotted form it
  // would be split into three nested keys.
  ASSERT_TRUE(
      qxw::ScenarioSet("/controller/attributes/BIOS.SataSettings.EmbSata", "RaidMode", &error))
      << error;
  ASSERT_TRUE(qxw::ScenarioSet("agent.runningMode", 34, &error)) << error;
  // Drops what this process holds, so the two values below are read from the file. Both being
  // there shows that the second set kept the first one's change.
  qxw::Reload();
  EXPECT_EQ(qxw::ScenarioValue("agent.runningMode"), 34);
  EXPECT_EQ(qxw::ScenarioValue("/controller/attributes/BIOS.SataSettings.EmbSata"), "RaidMode");
  EXPECT_FALSE(qxw::ScenarioSet("agent", 1, &error));  // a section stays an object
  EXPECT_NE(error.find("section \"agent\" is not a JSON object"), std::string::npos) << error;
}

// A scenario that does not parse: one line naming the file and the position, and the
// platform's calls fail.
TEST_F(WorldTest, MalformedScenarioNamesFileAndPosition) {
  // The text is a std::string and not a C string, because the NUL row has to carry its zero byte
  // and everything after it. Columns count from 1: in that row the zero byte is character 20. In
  // the size row the fixed text takes 40 bytes, and with a fill of the limit minus 39 the file is
  // one byte over. The rows with 65 and 100,000 levels report the same column, as reading stops at
  // the first bracket that is too deep.
  struct Case {
    const char *label;
    std::string text;
    const char *expected;  // after "<dir>/scenario.json: "
  } cases[] = {
      {"truncated", "{\n  \"agent\": {\n", "invalid JSON at line 3, column 1"},
      {"bad token", "{\"agent\": {\"runningMode\": 3x}}", "invalid JSON at line 1, column 28"},
      {"NUL byte", std::string("{\"agent\": {\"running\0Mode\": 33}}", 31),
       "invalid JSON at line 1, column 20"},
      {"not an object", "[1, 2]", "the scenario is not a JSON object"},
      {"section not an object", "{\"faults\": 3}", "section \"faults\" is not a JSON object"},
      {"65 levels", std::string(65, '[') + std::string(65, ']'),
       "JSON nested deeper than 64 levels at line 1, column 65"},
      {"100,000 levels", std::string(100000, '[') + std::string(100000, ']'),
       "JSON nested deeper than 64 levels at line 1, column 65"},
      {"duplicate key", "{\"agent\": {\"runningMode\": 33, \"runningMode\": 35}}",
       "duplicate key \"agent.runningMode\""},
      {"duplicate key in a list's object",
       "{\"agent\": {\"x\": [{\"a\": 1}, {\"a\": 1, \"b\": 2, \"a\": 3}]}}",
       "duplicate key \"agent.x.a\""},
      {"duplicate section", "{\"agent\": {}, \"bios\": {}, \"agent\": {}}",
       "duplicate key \"agent\""},
      {"one byte over the size limit",
       "{\"agent\": {\"collection\": {\"jobId\": \"" +
           std::string(qxw::kScenarioMaxBytes - 39, 'x') + "\"}}}",
       "larger than 67108864 bytes"},
  };
  for (const Case &c : cases) {
    std::string error;
    ASSERT_TRUE(qxw::InitPlatformDir(dir_, &error));
    WriteText(Path("scenario.json"), c.text);
    qxw::Reload();
    EXPECT_FALSE(qxw::ScenarioOk()) << c.label;
    std::string prefix = Path("scenario.json") + ": " + c.expected;
    EXPECT_EQ(qxw::ScenarioError().compare(0, prefix.size(), prefix), 0)
        << c.label << ": " << qxw::ScenarioError();
    // The message has to stay on one line, even where the text it complains about spans several.
    EXPECT_EQ(qxw::ScenarioError().find('\n'), std::string::npos) << c.label;
    EXPECT_TRUE(qxw::FaultHit("SMAllocMem")) << c.label;  // every call fails
    // An unusable scenario answers null, not the default of 35, so a program cannot mistake a
    // broken file for an untouched one.
    EXPECT_TRUE(qxw::ScenarioValue("agent.runningMode").is_null()) << c.label;
  }
}

// 64 levels are the most a platform file may nest; brackets inside texts do not count.
TEST_F(WorldTest, ScenarioNestedSixtyFourDeepIsUsable) {
  // 62 arrays inside the two objects opened below make exactly 64 levels.
  std::string arrays62 = std::string(62, '[') + std::string(62, ']');
  // In the JSON text this is 100 brackets, an escaped quote and a brace. A depth count that took
  // the escaped quote for the end of the text would go on to count the brace, and one that ignored
  // quotes would exceed the limit at the brackets.
  std::string brackets = std::string(100, '[') + "\\\"{";
  Scenario("{\"agent\": {\"collection\": {\"jobId\": \"" + brackets + "\"}}}");
  ASSERT_TRUE(qxw::ScenarioOk()) << qxw::ScenarioError();
  EXPECT_EQ(qxw::ScenarioValue("agent.collection.jobId"), std::string(100, '[') + "\"{");
  std::string error;
  json parsed;
  EXPECT_TRUE(qxw::ParseJsonText("{\"a\": {\"b\": " + arrays62 + "}}", "f", &parsed, &error))
      << error;
  // One object and 64 arrays are 65 levels. The object's opening text takes 6 characters, so the
  // 64th bracket, which opens level 65, stands in column 70.
  EXPECT_FALSE(qxw::ParseJsonText("{\"a\": " + std::string(64, '[') + std::string(64, ']') + "}",
                                  "f", &parsed, &error));
  EXPECT_EQ(error, "f: JSON nested deeper than 64 levels at line 1, column 70");
}

TEST_F(WorldTest, FaultsByCallNumber) {
  Scenario(R"({"faults": {
      "SMAllocMem": {"failAt": [2, 4]},
      "SMReAllocMem": {"failFrom": 3},
      "SMMkDirExist": {"fail": [false, true, false]},
      "SMSystem_s": true,
      "SMEventCreate": {"failAt": 1, "status": 272}}})");
  std::string got;
  // Each name is asked five times and has a count of its own, so the calls for one name do not
  // move another's. The last name has no entry in the scenario and must not fail.
  for (const char *call : {"SMAllocMem", "SMReAllocMem", "SMMkDirExist", "SMSystem_s",
                           "SMEventCreate", "SMEventOpen"}) {
    for (int i = 0; i < 5; ++i) got += qxw::FaultHit(call) ? 'x' : '.';
    got += ' ';
  }
  // Group by group: failAt [2, 4] hits calls 2 and 4; failFrom 3 hits from call 3 on; the fail
  // list hits call 2, and its last element, false, repeats; true hits all five; failAt 1 hits the
  // first; no entry hits none.
  EXPECT_EQ(got, ".x.x. ..xxx .x... xxxxx x.... ..... ");
  // The status comes from the fault's entry where it has one, else from the caller's second
  // argument: SMEventCreate gives 272, while SMAllocMem has no status and gives back the -1 passed
  // in.
  EXPECT_EQ(qxw::FaultStatus("SMEventCreate", -1), 272);
  EXPECT_EQ(qxw::FaultStatus("SMAllocMem", -1), -1);
}

TEST_F(WorldTest, FaultDelaySleepsAsScripted) {
  Scenario(R"({"faults": {"SMMkDirExist": {"delay": [0.05, 0]}}})");
  struct timespec a, b, c;
  // The monotonic clock is not moved by changes of the system time, which could otherwise make the
  // measured delay too short or negative.
  clock_gettime(CLOCK_MONOTONIC, &a);
  qxw::FaultDelay("SMMkDirExist");
  clock_gettime(CLOCK_MONOTONIC, &b);
  qxw::FaultDelay("SMMkDirExist");
  clock_gettime(CLOCK_MONOTONIC, &c);
  // The nanosecond difference may be negative when the second rolls over; the sum is still right.
  // With 1 s and -950,000,000 ns it gives 0.05.
  double first =
      static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
  // Just a lower bound is checked: a sleep may last longer than asked on a busy machine, so an
  // upper bound would fail at random.
  EXPECT_GE(first, 0.05);
  (void)c;
}

TEST_F(WorldTest, JournalRecordFormat) {
  // The fields carry a "status" of 9 while the call's result is -1. The expected record below has
  // -1, so the result wins, and status comes last, after the other fields in sorted order.
  qxw::Journal("qxsupt", "SMExample", {{"name", "a\"b"}, {"count", 2}, {"status", 9}}, -1);
  qxw::Journal("qxsupt", "SMOther", json(), 0);
  std::string text = ReadText(Path("journal.jsonl"));
  // Each record begins with its time (UTC, microseconds), the process and the program.
  std::string head = "\",\"pid\":" + std::to_string(getpid()) + ",\"tool\":\"" +
                     program_invocation_short_name + "\",";
  // The process and program part is compared literally, so characters in it with a meaning in a
  // pattern are escaped first: $& is the matched character and gets a backslash before it. The
  // group at the end collects what is specific to the call.
  std::regex format(
      "\\{\"time\":\"20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{6}Z" +
      std::regex_replace(head, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") + "(.*)\n");
  std::vector<std::string> rest;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // getline removes the line break, but the pattern ends with one, so it is put back before
    // matching.
    line += '\n';
    ASSERT_TRUE(std::regex_match(line, m, format)) << line;
    rest.push_back(m[1]);
  }
  EXPECT_EQ(rest,
            (std::vector<std::string>{"\"lib\":\"qxsupt\",\"call\":\"SMExample\",\"count\":2,"
                                      "\"name\":\"a\\\"b\",\"status\":-1}",
                                      "\"lib\":\"qxsupt\",\"call\":\"SMOther\",\"status\":0}"}));
}

// Past its size the journal moves to journal.jsonl.1 (replacing an older one), and a
// process that still writes to the moved file follows it to the new one.
TEST_F(WorldTest, JournalIsCappedByRotation) {
  // Each record carries 1 MiB of fill. Records 0 to 7 bring the journal just past 8 MiB, so record
  // 8 is the first to find it full and starts the new file.
  std::string big(1 << 20, 'x');
  for (int i = 0; i < 9; ++i) qxw::Journal("qxsupt", "Big", {{"n", i}, {"fill", big}}, 0);
  qxw::Journal("qxsupt", "After", json::object(), 0);
  std::vector<json> now = Journal();
  // Record 8 and "After" are in the new journal. The moved one holds the eight records before
  // them: slightly more than 8 MiB, which the whole-number division below turns into 8.
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0]["n"], 8);
  EXPECT_EQ(now[1]["call"], "After");
  EXPECT_EQ(ReadText(Path("journal.jsonl.1")).size() / (1 << 20), 8u);
  // Another process rotates: this one's next record goes to the new journal.
  ASSERT_EQ(rename(Path("journal.jsonl").c_str(), Path("journal.jsonl.1").c_str()), 0);
  qxw::Journal("qxsupt", "Followed", json::object(), 0);
  ASSERT_EQ(Journal().size(), 1u);
  EXPECT_EQ(Journal()[0]["call"], "Followed");
}

// The journal holds the OS log's records: it is kept from other users like syslog.log, also
// when an older tool set made it readable.
TEST_F(WorldTest, JournalIsKeptFromOtherUsers) {
  // The mode the journal has before its next use; 0 stands for no file at all.
  for (mode_t before : {mode_t(0), mode_t(0644), mode_t(0666), mode_t(0600)}) {
    SCOPED_TRACE(before);
    std::string path = Path("journal.jsonl");
    // The result is not checked, as there may be no journal yet to remove.
    unlink(path.c_str());
    if (before != 0) {
      WriteText(path, "");
      // Set by chmod because the mode of a newly created file also depends on the umask.
      ASSERT_EQ(chmod(path.c_str(), before), 0);
    }
    // Makes the process open the journal anew; this is where the mode of an existing file has to
    // be corrected.
    qxw::Reload();
    qxw::Journal("qxsupt", "SMExample", json::object(), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Access is narrowed and not widened: 0644 and 0666 become 0640, a new file gets 0640, and
    // 0600 stays as it is. The mask also covers the setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, before == 0600 ? 0600u : 0640u);
    EXPECT_EQ(Journal("SMExample").size(), 1u);
  }
}

// A full journal whose rotation lock another process holds for good: the wait is bounded,
// the records are lost from then on (the journal grows no further), and the calls go on.
TEST_F(WorldTest, FullJournalThatCannotBeRotatedLosesTheRecords) {
  // A single record with 8 MiB of fill is past the limit together with its other fields, so the
  // next record would have to rotate the journal.
  qxw::Journal("qxsupt", "First", {{"fill", std::string(8 << 20, 'x')}}, 0);
  long long full = FileSize(Path("journal.jsonl"));
  // The descriptor held here plays the other process: whoever wants to rotate has to get this
  // lock, and it stays taken until the close() below.
  int held = qxw::LockFile(Path("journal.lock"), 0, nullptr);
  ASSERT_GE(held, 0);
  qxw::Journal("qxsupt", "Lost", json::object(), 0);
  // A second record after the one that gave up: it must be lost as well, without changing the
  // journal's size.
  qxw::Journal("qxsupt", "LostToo", json::object(), 0);
  EXPECT_EQ(FileSize(Path("journal.jsonl")), full);
  EXPECT_FALSE(Exists(Path("journal.jsonl.1")));
  close(held);
  // Another process (a new one) rotates once the lock is free.
  qxw::Reload();
  qxw::Journal("qxsupt", "Kept", json::object(), 0);
  ASSERT_EQ(Journal().size(), 1u);
  EXPECT_EQ(Journal()[0]["call"], "Kept");
  // The moved journal has the very size measured at the start, so no part of the two lost records
  // got into it.
  EXPECT_EQ(FileSize(Path("journal.jsonl.1")), full);
}

TEST_F(WorldTest, JournalSurvivesInvalidText) {
  // The two bytes are not valid UTF-8, and the JSON library throws by default when it writes such
  // text. The test requires that the record is written and can be parsed; how the bytes are shown
  // is left open.
  qxw::Journal("qxsupt", "SMExample", {{"name", std::string("\xff\xfe", 2)}}, 0);
  std::vector<json> records = Journal("SMExample");
  ASSERT_EQ(records.size(), 1u);
}

// A journal on a full disk: the record that does not fit is lost, the call goes on, and
// the next record starts on a line of its own.
TEST_F(WorldTest, JournalOnAFullDiskSkipsTheRecord) {
  // The directory is laid out and the scenario loaded before the fork, so that the child's file
  // size limit affects the journal and nothing else.
  ASSERT_TRUE(qxw::ScenarioOk());
  qxw::Journal("qxsupt", "First", json::object(), 0);
  size_t before = ReadText(Path("journal.jsonl")).size();
  // The limit is set in a child because it holds for a whole process; in the test's own process it
  // could cut the test's output as well.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Writing past the size limit raises SIGXFSZ, which ends the process by default. Ignored, the
    // write fails with an error instead, much as it does on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    getrlimit(RLIMIT_FSIZE, &lim);
    rlim_t saved = lim.rlim_cur;
    // Leaves room for 20 more bytes, so the long record can be written in part and is then cut
    // off. The soft limit alone is lowered; the hard one stays, so the child may raise it again.
    lim.rlim_cur = static_cast<rlim_t>(before + 20);
    setrlimit(RLIMIT_FSIZE, &lim);
    qxw::Journal("qxsupt", "TooLongToFitIntoTheRemainingRoom", {{"x", std::string(100, 'x')}}, 0);
    lim.rlim_cur = saved;  // the disk has room again
    setrlimit(RLIMIT_FSIZE, &lim);
    qxw::Journal("qxsupt", "After", json::object(), 0);
    // _exit leaves at once, without the exit handlers and buffered output that the child has
    // inherited from the test program.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<json> records = Journal();
  ASSERT_GE(records.size(), 1u);
  EXPECT_EQ(records.front()["call"], "First");
  // The cut record must not count as one, and what remains of it must not swallow the record after
  // it: "First" and "After" are the two that are left.
  EXPECT_TRUE(Journal("TooLongToFitIntoTheRemainingRoom").empty());
  EXPECT_EQ(Journal("After").size(), 1u);
  EXPECT_EQ(Journal().size(), 2u);
}

TEST_F(WorldTest, StateUpdateAndRead) {
  // With no state file yet the state is an empty object, not null, so callers can look up keys in
  // it directly.
  EXPECT_EQ(qxw::StateRead(), json::object());
  ASSERT_TRUE(qxw::StateUpdate([](json &s) { s["controller"]["x"] = 1; }));
  // The second update adds to what the first one stored: x is still there next to y, though the
  // function mentions y alone.
  ASSERT_TRUE(qxw::StateUpdate([](json &s) { s["controller"]["y"] = 2; }));
  EXPECT_EQ(qxw::StateRead(), json::parse(R"({"controller": {"x": 1, "y": 2}})"));
  // Each update keeps the state it replaces. After two updates the earlier file holds x without y;
  // the recovery tests below build on this.
  EXPECT_EQ(json::parse(ReadText(Path("state.json.prev"))),
            json::parse(R"({"controller": {"x": 1}})"));
}

// Processes updating the state at the same time never lose an update.
TEST_F(WorldTest, ConcurrentStateUpdatesAreNeverLost) {
  ASSERT_TRUE(qxw::ScenarioOk());
  constexpr int kProcs = 8;
  // Eight processes with 25 updates each should bring the counter to 200.
  constexpr int kEach = 25;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kEach; ++i) {
        // The function reads and then writes the counter. This works between processes because
        // StateUpdate has to keep others out from its read to its write; if two of them read the
        // same number, one increment would be lost. After a failed update the && skips the rest.
        ok = ok && qxw::StateUpdate([&](json &s) {
               long long n = s.value("counter", 0LL);
               s["counter"] = n + 1;
               // Indexing a missing key creates it as null, and value() below needs an object, so
               // the first update turns it into one.
               if (!s["by"].is_object()) s["by"] = json::object();
               // A count per process as well: if the total is short, these show whose updates are
               // missing.
               s["by"][std::to_string(p)] = s["by"].value(std::to_string(p), 0) + 1;
             });
      }
      // The exit code carries the result to the parent; a failed expectation inside the child
      // would not reach the parent's test result.
      _exit(ok ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    // All children must have finished before the state is read, or the counter would be compared
    // too early.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  json state = qxw::StateRead();
  EXPECT_EQ(state["counter"], kProcs * kEach);
  for (int p = 0; p < kProcs; ++p) EXPECT_EQ(state["by"][std::to_string(p)], kEach) << p;
}

TEST_F(WorldTest, BrokenStateIsRecoveredFromThePreviousOne) {
  ASSERT_TRUE(qxw::StateUpdate([](json &s) { s["a"] = 1; }));
  ASSERT_TRUE(qxw::StateUpdate([](json &s) { s["b"] = 2; }));
  // Cut off in the middle, as after an interrupted write. At this point the earlier state holds
  // just "a", since it was kept before "b" was added.
  WriteText(Path("state.json"), "{\"a\": 1, \"b\"");
  // Recovery goes back one update: "a" survives and "b" is lost. The broken text is kept aside,
  // and state.json is written again, so later reads find a good file.
  EXPECT_EQ(qxw::StateRead(), json::parse(R"({"a": 1})"));
  EXPECT_EQ(ReadText(Path("state.json.broken")), "{\"a\": 1, \"b\"");
  EXPECT_EQ(json::parse(ReadText(Path("state.json"))), json::parse(R"({"a": 1})"));
  // An update after the recovery works on the recovered state, so "c" joins "a".
  ASSERT_TRUE(qxw::StateUpdate([](json &s) { s["c"] = 3; }));
  EXPECT_EQ(qxw::StateRead(), json::parse(R"({"a": 1, "c": 3})"));
}

// A value the platform reads back from the state, of another kind or past what its reader
// holds, was not written by the platform: the state is broken, reported and recovered.
TEST_F(WorldTest, StateValueOfTheWrongKindIsABrokenState) {
  // Each text is valid JSON with a value its reader could not use. The expected message starts
  // with the value's path and, in most rows, the value itself. The highest accepted count is
  // 9223372036854775806, one below the largest signed 64-bit number, which has a row of its own.
  struct Case {
    const char *text;
    const char *why;  // after "<dir>/state.json: "
  } cases[] = {
      {R"({"bios": {"controllerResets": 18446744073709551615}})",
       "bios.controllerResets: 18446744073709551615 is not a count (0 to 9223372036854775806)"},
      {R"({"bios": {"controllerResets": 9223372036854775807}})", "bios.controllerResets: "},
      {R"({"bios": {"controllerResets": -1}})", "bios.controllerResets: -1 is not a count"},
      {R"({"bios": {"controllerResets": "7"}})", "bios.controllerResets: \"7\" is not a count"},
      {R"({"bios": {"controllerResets": 7.5}})", "bios.controllerResets: 7.5 is not a count"},
      {R"({"bios": {"fullPowerCyclePending": 1}})",
       "bios.fullPowerCyclePending: 1 is not true or false"},
      {R"({"bios": {"cpld": {"index": 256}}})", "bios.cpld.index: 256 is not a byte (0 to 255)"},
      {R"({"bios": []})", "bios: [] is not an object"},
      {R"({"controller": {"clientCert": 5}})", "controller.clientCert: 5 is not a text"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    qxw::Reload();
    // The rows share one directory, so the files of the row before are removed; a leftover earlier
    // or broken state would otherwise blur what this row shows.
    for (const char *f : {"state.json", "state.json.prev", "state.json.broken"})
      remove(Path(f).c_str());
    ASSERT_TRUE(qxw::StateUpdate([](json &s) { s["bios"]["controllerResets"] = 2; }));
    // Two updates, so that there is an earlier state to go back to: it holds 2, the current file
    // 3. Reading 2 below proves that the value came from the earlier file.
    ASSERT_TRUE(qxw::StateUpdate([](json &s) { s["bios"]["controllerResets"] = 3; }));
    WriteText(Path("state.json"), c.text);
    // Captures just the read, which has to both report the problem and recover from it.
    testing::internal::CaptureStderr();
    json state = qxw::StateRead();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(state, json::parse(R"({"bios": {"controllerResets": 2}})"));
    std::string head = "qxhsa-platform: " + Path("state.json") + ": " + c.why;
    EXPECT_EQ(err.compare(0, head.size(), head), 0) << err;
    EXPECT_NE(err.find("the broken file is kept as state.json.broken"), std::string::npos) << err;
    EXPECT_EQ(ReadText(Path("state.json.broken")), c.text);
  }
}

TEST_F(WorldTest, BrokenStateWithoutAnEarlierOneStartsEmptyAndKeepsTheFile) {
  std::string error;
  ASSERT_TRUE(qxw::InitPlatformDir(dir_, &error));
  // There is no earlier state to go back to here. The update has to start from an empty object,
  // and the unreadable text is moved aside instead of being overwritten.
  WriteText(Path("state.json"), "[1,");
  ASSERT_TRUE(qxw::StateUpdate([](json &s) { s["a"] = 1; }));
  EXPECT_EQ(qxw::StateRead(), json::parse(R"({"a": 1})"));
  EXPECT_EQ(ReadText(Path("state.json.broken")), "[1,");
}

// A state too deep to use, or a FIFO in its place, is broken like any other: moved aside and
// recovered, at once.
TEST_F(WorldTest, DeepOrNonRegularStateIsRecovered) {
  // The two kinds are told apart by their first letter further down, so a new kind must not begin
  // with "f" by accident.
  for (const char *kind : {"100,000 levels", "fifo"}) {
    SCOPED_TRACE(kind);
    qxw::Reload();
    for (const char *f : {"state.json", "state.json.prev", "state.json.broken"})
      remove(Path(f).c_str());
    ASSERT_TRUE(qxw::StateUpdate([](json &s) { s["a"] = 1; }));
    ASSERT_TRUE(qxw::StateUpdate([](json &s) { s["b"] = 2; }));
    // mkfifo fails on a name that exists, so the good state file has to go first.
    ASSERT_EQ(remove(Path("state.json").c_str()), 0);
    if (kind[0] == 'f') {
      ASSERT_EQ(mkfifo(Path("state.json").c_str(), 0644), 0);
    } else {
      WriteText(Path("state.json"),
                "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
    }
    // Opening a FIFO for reading normally waits for a writer, and none comes here: a read that did
    // not check for this would hang the test instead of failing it.
    EXPECT_EQ(qxw::StateRead(), json::parse(R"({"a": 1})"));
    struct stat st;
    // The object itself is moved aside, not a copy of its contents: for the FIFO row the broken
    // file is still a FIFO. lstat looks at it without opening it.
    ASSERT_EQ(lstat(Path("state.json.broken").c_str(), &st), 0);
    EXPECT_EQ(S_ISFIFO(st.st_mode), kind[0] == 'f');
    ASSERT_TRUE(qxw::StateUpdate([](json &s) { s["c"] = 3; }));
    EXPECT_EQ(qxw::StateRead(), json::parse(R"({"a": 1, "c": 3})"));
  }
}

TEST_F(WorldTest, LogTextEscapesControlCharactersAndIsBounded) {
  // The bound counts bytes of the result, after escaping and with the "..." included. "abcdef",
  // two line breaks and "x" would take 11 bytes; with a bound of 10 there are 7 left before the
  // dots, and as the first escape would end at 8, the cut falls before it: "abcdef...". A UTF-8
  // character is kept whole in the same way. The text is a std::string so that it can hold a zero
  // byte.
  struct Case {
    const char *label;
    std::string text;
    size_t max;
    std::string expected;
  } cases[] = {
      {"plain", "admin /tmp/c.zip", 1024, "admin /tmp/c.zip"},
      {"line breaks and tab", "a\nb\r\tc", 1024, "a\\nb\\r\\tc"},
      {"other controls", std::string("x\x01\x1b[0m\x7f", 7) + std::string(1, '\0') + "y", 1024,
       "x\\x01\\x1b[0m\\x7f\\x00y"},
      {"UTF-8 and backslash kept", "J\xc3\xbcrgen \\n", 1024, "J\xc3\xbcrgen \\n"},
      {"exactly the bound", std::string(10, 'a'), 10, std::string(10, 'a')},
      {"one over", std::string(11, 'a'), 10, std::string(7, 'a') + "..."},
      {"escapes up to the bound", "abcdef\n\n", 10, "abcdef\\n\\n"},
      {"escape not split", "abcdef\n\nx", 10, "abcdef..."},
      {"character not split", "abcd\xc3\xbcxyz", 8, "abcd..."},
      {"10 kB name", std::string(10240, 'u'), 1024, std::string(1021, 'u') + "..."},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(qxw::LogText(c.text, c.max), c.expected) << c.label;
    // Checked apart from the expected text, so a new row whose expectation is itself too long is
    // caught.
    EXPECT_LE(qxw::LogText(c.text, c.max).size(), c.max) << c.label;
  }
}

// Lock files only their owner can open: made so, kept so, and anything else refused.
TEST_F(WorldTest, LockFilesAreOwnerOnlyRegularFiles) {
  std::string error;
  ASSERT_TRUE(qxw::InitPlatformDir(dir_, &error)) << error;
  std::string lock = Path(".lock");
  // The second argument says whether to wait for a lock held by someone else. The result is a
  // descriptor that is given back through UnlockDirectory, or -1 with a reason in error.
  int fd = qxw::LockDirectory(dir_, false, &error);
  ASSERT_GE(fd, 0) << error;
  struct stat st;
  ASSERT_EQ(lstat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Held: a second taker without waiting is refused at once.
  int again = qxw::LockDirectory(dir_, false, &error);
  // The same process is refused too, as the first descriptor is still open. errno tells a held
  // lock from one that could not be opened, so callers can treat the two differently.
  EXPECT_EQ(again, -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(error, lock + ": another process holds the lock");
  qxw::UnlockDirectory(fd);
  // Found readable by others: made owner-only.
  ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
  fd = qxw::LockDirectory(dir_, true, &error);
  ASSERT_GE(fd, 0) << error;
  qxw::UnlockDirectory(fd);
  ASSERT_EQ(lstat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A link, a FIFO or a directory in its place is no lock.
  struct Case {
    const char *label;
    int (*make)(const char *);
    const char *reason;
  } cases[] = {
      {"symlink", [](const char *p) { return symlink("/etc/passwd", p); },
       "Too many levels of symbolic links"},
      {"fifo", [](const char *p) { return mkfifo(p, 0600); }, "not a regular file"},
      {"directory", [](const char *p) { return mkdir(p, 0700); }, "Is a directory"},
  };
  for (const Case &c : cases) {
    // Clears what the row before left, and in the first pass the real lock file, as none of the
    // three calls replaces an existing name.
    ASSERT_EQ(remove(lock.c_str()), 0) << c.label;
    ASSERT_EQ(c.make(lock.c_str()), 0) << c.label;
    // Waiting is allowed here, yet the call must come back at once with an error: there is no lock
    // to wait for, and a FIFO must not block it either.
    EXPECT_EQ(qxw::LockDirectory(dir_, true, &error), -1) << c.label;
    EXPECT_EQ(error, lock + ": cannot open the lock: " + c.reason) << c.label;
  }
  ASSERT_EQ(remove(lock.c_str()), 0);
}

TEST_F(WorldTest, ControllerAttributesOverlayTheScenarioWithTheState) {
  std::string name, value;
  // The name is matched without regard to case, and the attribute's own spelling is handed back
  // through name, so callers can report it properly.
  ASSERT_TRUE(qxw::FindControllerAttribute("bios.satasettings.embsata", &name, &value));
  EXPECT_EQ(name, "BIOS.SataSettings.EmbSata");
  EXPECT_EQ(value, "AhciMode");
  // Set through yet another spelling. The state below has the value under the attribute's own
  // spelling; stored as typed, it could end up as a second entry next to the first.
  ASSERT_TRUE(qxw::SetControllerAttribute("BIOS.SATASETTINGS.EMBSATA", "RaidMode"));
  ASSERT_TRUE(qxw::FindControllerAttribute("BIOS.SataSettings.EmbSata", &name, &value));
  EXPECT_EQ(value, "RaidMode");
  // The change goes to the state, not to the scenario file, and the state holds just the changed
  // attribute. Lookups put it over the scenario's value, which is why RaidMode replaces AhciMode.
  EXPECT_EQ(qxw::StateRead()["controller"]["attributes"],
            json::parse(R"({"BIOS.SataSettings.EmbSata": "RaidMode"})"));
  // The beginning of a name is not a match, even at a dot: the full attribute name is required.
  EXPECT_FALSE(qxw::FindControllerAttribute("BIOS.SataSettings", &name, &value));
}

}  // namespace
}  // namespace qxtest
