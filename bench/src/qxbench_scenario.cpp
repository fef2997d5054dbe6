// The scenario check every tool makes when it first reaches the platform: the shape check of
// scenario.json against the schema, timed in process on the default scenario (what a
// platform directory holds after its layout) and on a busy one (a fault for every exported
// call besides). Prints one line per scenario: its keys, the median time of one check in
// milliseconds, and the time per key in microseconds, which stays flat when the check grows
// with the scenario's keys alone.
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qxschema.h"
#include "qxworld.h"
#include "qxworldio.h"

namespace {

using qxw::json;

size_t CountKeys(const json &value) {
  size_t n = 0;
  if (!value.is_object()) return n;
  for (auto it = value.begin(); it != value.end(); ++it) n += 1 + CountKeys(*it);
  return n;
}

double Seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The median over 201 batches of 50 checks, in seconds per check; -1 when a check fails.
double MedianCheck(const json &scenario) {
  constexpr int kBatches = 201;
  constexpr int kChecks = 50;
  std::vector<double> times;
  std::string error;
  for (int b = 0; b < kBatches; ++b) {
    double start = Seconds();
    for (int i = 0; i < kChecks; ++i) {
      if (!qxw::CheckScenarioShape(scenario, "scenario.json", &error)) {
        fprintf(stderr, "qxbench-scenario: %s\n", error.c_str());
        return -1;
      }
    }
    times.push_back((Seconds() - start) / kChecks);
  }
  std::nth_element(times.begin(), times.begin() + kBatches / 2, times.end());
  return times[kBatches / 2];
}

}  // namespace

int main() {
  json busy = qxw::DefaultScenario();
  size_t count = 0;
  const qxw::PlatformCall *calls = qxw::PlatformCalls(&count);
  for (size_t i = 0; i < count; ++i)
    busy["faults"][calls[i].pName] = {{"failAt", {1000000}}, {"delay", {0}}, {"status", -1}};
  const struct {
    const char *name;
    const json &scenario;
  } cases[] = {{"default", qxw::DefaultScenario()}, {"busy", busy}};
  for (const auto &c : cases) {
    double seconds = MedianCheck(c.scenario);
    if (seconds < 0) return 1;
    size_t keys = CountKeys(c.scenario);
    printf("%s keys %zu check_ms %.4f per_key_us %.3f\n", c.name, keys, seconds * 1e3,
           seconds * 1e6 / static_cast<double>(keys));
  }
  return 0;
}
