// The in-process platform of a unit test: a fixture whose every case has a fresh platform
// directory, an object for the same within one case, and one directory for a whole program
// (the file helpers of qxtest_files.h come with it).
#ifndef QXTEST_FIXTURE_H
#define QXTEST_FIXTURE_H

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxsupapi.h"
#include "qxtest_files.h"
#include "qxtest_platform.h"

namespace qxtest {

// Each case gets its own platform directory and a world that has read nothing yet.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<ScratchPlatform>("qxplatform-test");
    ASSERT_TRUE(scratch_->Ok()) << "mkdtemp";
    root_ = scratch_->Root();
    dir_ = scratch_->Dir();
  }
  void TearDown() override { scratch_.reset(); }
  // Merges `patch` into scenario.json and makes the world read it again.
  void Scenario(const std::string &patch) {
    std::string error;
    ASSERT_TRUE(qxw::ScenarioMerge(json::parse(patch), &error)) << error;
    qxw::Reload();
  }
  std::vector<json> Journal(const std::string &call = "") { return scratch_->Journal(call); }
  std::string Path(const std::string &rel) const { return dir_ + "/" + rel; }
  // A record without the time, process and tool every record begins with.
  static json Body(json record) {
    for (const char *head : {"time", "pid", "tool"}) record.erase(head);
    return record;
  }

  std::unique_ptr<ScratchPlatform> scratch_;
  std::string root_;
  std::string dir_;
};

// A case of the BMC command library on the controller model, whatever IPMI device the
// machine has.
class ModelControllerTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    Scenario(R"({"controller": {"transport": "model"}})");
  }
};

// A platform directory laid out for the life of the object, with `scenario`'s keys over the
// defaults.
class Platform {
 public:
  explicit Platform(const std::string &scenario) : scratch_("qxtest-inproc") {
    if (!scratch_.Ok()) {
      ADD_FAILURE() << "mkdtemp";
      return;
    }
    (void)SMHOSMIGetHSARunningMode();  // lays the directory out
    // The controller model answers, whatever IPMI device the machine has, unless the
    // scenario chooses (a scenario that does not parse is written as it is).
    json parsed = json::parse(scenario.empty() ? "{}" : scenario, nullptr, false);
    if (parsed.is_object() &&
        (!parsed.contains("controller") ||
         (parsed["controller"].is_object() && !parsed["controller"].contains("transport")))) {
      parsed["controller"]["transport"] = "model";
      std::ofstream(scratch_.Path("scenario.json")) << parsed.dump();
    } else {
      std::ofstream(scratch_.Path("scenario.json")) << (scenario.empty() ? "{}" : scenario);
    }
    qxw::Reload();
  }
  std::vector<json> Journal(const std::string &call = "") const { return scratch_.Journal(call); }

 private:
  ScratchPlatform scratch_;
};

// One platform directory for a whole test program whose cases share one world; registered
// with ::testing::AddGlobalTestEnvironment, which takes ownership.
class PlatformEnvironment : public ::testing::Environment {
 public:
  explicit PlatformEnvironment(std::string name) : name_(std::move(name)) {}
  void SetUp() override {
    scratch_ = std::make_unique<ScratchPlatform>(name_);
    ASSERT_TRUE(scratch_->Ok()) << "mkdtemp";
  }
  void TearDown() override { scratch_.reset(); }
  // The directory that holds platform/.
  const std::string &Root() const { return scratch_->Root(); }

 private:
  std::string name_;
  std::unique_ptr<ScratchPlatform> scratch_;
};

}  // namespace qxtest

#endif
