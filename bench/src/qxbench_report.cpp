// Prints the one table of `make bench`: every figure as a ratio (or a difference) of two
// timings taken in the same run, its target, and whether the target is met.
//
// qxbench-report RESULTS_DIR TOOL...
//   RESULTS_DIR/routines.*.json      Google Benchmark outputs (one per process): the median
//                                    of each pair's "ratio" over the repetitions of all
//   RESULTS_DIR/tool-NAME.*.json     hyperfine exports (one per round), commands named
//                                    true/floor/tool/skip; the runs of all rounds are pooled
//   RESULTS_DIR/tool-NAME.note       why a tool was not measured (instead of the json)
//   RESULTS_DIR/lean-NAME.*.json     hyperfine exports (one per round), commands named
//                                    tree/stripped; lean-NAME.job the job's arguments,
//                                    lean-NAME.note why it was not measured
//   RESULTS_DIR/copy.json            hyperfine export, commands named tool/cp
//   RESULTS_DIR/copy.note            why the copy was not measured
//   RESULTS_DIR/extra.rows           further finished rows, one per line, fields split by
//                                    tabs: figure, against, measured, target, result
// The table is Markdown, so that it can be pasted into the README as it is.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

struct Row {
  std::string figure;
  std::string against;
  std::string measured;
  std::string target;
  std::string result;
};

std::optional<std::string> ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<json> ReadJson(const std::string &path) {
  std::optional<std::string> text = ReadText(path);
  if (!text) return std::nullopt;
  json doc = json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

std::string Fixed(double value, int digits) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.*f", digits, value);
  return buf;
}

// The median of a non-empty set of values (reorders them).
double Median(std::vector<double> &values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The result files RESULTS_DIR/<prefix>*.json, in name order.
std::vector<std::string> Exports(const std::string &dir, const std::string &prefix) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() > prefix.size() + 5 && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - 5, 5, ".json") == 0) {
      paths.push_back(entry.path().string());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string Verdict(bool met) { return met ? "met" : "**missed**"; }

// The median "ratio" of every Google Benchmark pair over the repetitions of all the given
// outputs, by run name ("strcpy_s/16").
std::map<std::string, double> RoutineRatios(const std::vector<std::string> &paths) {
  std::map<std::string, std::vector<double>> samples;
  for (const std::string &path : paths) {
    std::optional<json> doc = ReadJson(path);
    if (!doc || !doc->contains("benchmarks") || !(*doc)["benchmarks"].is_array()) continue;
    for (const json &b : (*doc)["benchmarks"]) {
      if (!b.is_object() || b.value("run_type", "") != "iteration") continue;
      if (!b.contains("ratio") || !b["ratio"].is_number()) continue;
      samples[b.value("run_name", "")].push_back(b["ratio"].get<double>());
    }
  }
  std::map<std::string, double> ratios;
  for (auto &[name, values] : samples) ratios[name] = Median(values);
  return ratios;
}

// One row per routine: the worst ratio over the sizes (or format cases) and all of them.
struct RoutineFigure {
  const char *name;    // benchmark family, e.g. "strcpy_s"
  const char *figure;  // row text
  const char *against;
  const char *argUnit;  // " B" for sizes, "" for format cases
  double limit;         // 0: report only
  long judgedFrom;      // smallest size held to the limit; smaller ones are reported only
};

const RoutineFigure kRoutineFigures[] = {
    {"strcpy_s", "`strcpy_s`, 16 B..4 KiB", "`strlen`+`memcpy`", " B", 1.5, 64},
    {"strncat_s", "`strncat_s`, 16 B..4 KiB", "`strncat`", " B", 1.5, 64},
    {"HSAmemcpy_s", "`HSAmemcpy_s`, 16 B..4 KiB", "`memcpy`", " B", 1.5, 64},
    {"sprintf_s", "`sprintf_s`, 3 formats of the tools", "`snprintf`", "", 1.10, 0},
    {"_snprintf_s", "`_snprintf_s`, 3 formats of the tools", "`snprintf`", "", 1.10, 0},
    {"HSAmemset_s", "`HSAmemset_s` (byte-wise), 16 B..4 KiB", "`explicit_bzero`", " B", 0, 0},
};

void AddRoutineRows(const std::string &dir, std::vector<Row> &rows) {
  std::map<std::string, double> measured = RoutineRatios(Exports(dir, "routines."));
  for (const RoutineFigure &f : kRoutineFigures) {
    Row row{f.figure, f.against, "", "report only", ""};
    if (f.limit > 0) {
      row.target = "≤ ";
      row.target += Fixed(f.limit, 2);
      row.target += "×";
      if (f.judgedFrom > 0) row.target += " from " + std::to_string(f.judgedFrom) + f.argUnit;
    }
    std::string prefix = std::string(f.name) + "/";
    std::vector<std::pair<long, double>> ratios;  // size or format case, ratio
    for (const auto &[name, ratio] : measured) {
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      ratios.push_back({strtol(name.c_str() + prefix.size(), nullptr, 10), ratio});
    }
    std::sort(ratios.begin(), ratios.end());
    if (ratios.empty()) {
      row.measured = "not measured";
      row.result = "**missed**";
    } else {
      // The worst of the sizes held to the limit (of all when none is).
      auto bySecond = [](const auto &a, const auto &b) { return a.second < b.second; };
      auto judged = std::find_if(ratios.begin(), ratios.end(),
                                 [&f](const auto &r) { return r.first >= f.judgedFrom; });
      if (judged == ratios.end()) judged = ratios.begin();
      auto worst = std::max_element(judged, ratios.end(), bySecond);
      std::string where = f.argUnit[0] ? std::to_string(worst->first) + f.argUnit
                                       : std::string("format ") + std::to_string(worst->first + 1);
      std::string all;
      for (const auto &r : ratios) {
        if (!all.empty()) all += '/';
        all += Fixed(r.second, 2);
      }
      row.measured = Fixed(worst->second, 2) + "× worst (" + where + "); all " + all;
      row.result = f.limit > 0 ? Verdict(worst->second <= f.limit) : "reported";
    }
    rows.push_back(row);
  }
}

// Median seconds of each named command over the runs of the given hyperfine exports.
std::map<std::string, double> CommandMedians(const std::vector<std::string> &paths) {
  std::map<std::string, std::vector<double>> times;
  for (const std::string &path : paths) {
    std::optional<json> doc = ReadJson(path);
    if (!doc || !doc->contains("results") || !(*doc)["results"].is_array()) continue;
    for (const json &r : (*doc)["results"]) {
      if (!r.is_object() || !r.contains("times") || !r["times"].is_array()) continue;
      std::vector<double> &t = times[r.value("command", "")];
      for (const json &v : r["times"]) {
        if (v.is_number()) t.push_back(v.get<double>());
      }
    }
  }
  std::map<std::string, double> medians;
  for (auto &[name, t] : times) {
    if (!t.empty()) medians[name] = Median(t);
  }
  return medians;
}

void AddNotMeasured(std::vector<Row> &rows, const std::string &figure, const std::string &against,
                    const std::string &target, const std::string &why) {
  rows.push_back({figure, against, "not measured: " + why, target, "pending"});
}

void AddToolRows(const std::string &dir, const std::string &tool, std::vector<Row> &rows) {
  std::string errFigure = "`" + tool + "` argument error, whole process";
  std::string chkFigure = "`" + tool + "` start-up integrity check";
  std::map<std::string, double> m = CommandMedians(Exports(dir, "tool-" + tool + "."));
  if (!m.count("true") || !m.count("floor") || !m.count("tool") || !m.count("skip")) {
    std::string why = Trim(ReadText(dir + "/tool-" + tool + ".note").value_or("no result"));
    AddNotMeasured(rows, errFigure, "`/bin/true`", "≤ 3×", why);
    AddNotMeasured(rows, errFigure, "minimal C program, same libraries", "≤ 1.3×", why);
    AddNotMeasured(rows, chkFigure, "same tool, check skipped", "< 1 ms", why);
    return;
  }
  double vsTrue = m["tool"] / m["true"];
  double vsFloor = m["tool"] / m["floor"];
  double addedMs = (m["tool"] - m["skip"]) * 1e3;
  std::string added = (addedMs >= 0 ? "+" : "") + Fixed(addedMs, 2) + " ms";
  rows.push_back(
      {errFigure, "`/bin/true`", Fixed(vsTrue, 2) + "×", "≤ 3×", Verdict(vsTrue <= 3.0)});
  rows.push_back({errFigure, "minimal C program, same libraries", Fixed(vsFloor, 2) + "×", "≤ 1.3×",
                  Verdict(vsFloor <= 1.3)});
  rows.push_back({chkFigure, "same tool, check skipped", added, "< 1 ms", Verdict(addedMs < 1.0)});
}

// Each tool's main job from the default build tree against the same files stripped.
void AddLeanRows(const std::string &dir, const std::string &tool, std::vector<Row> &rows) {
  std::string job = Trim(ReadText(dir + "/lean-" + tool + ".job").value_or(""));
  std::string figure = "`" + tool + (job.empty() ? "" : " " + job) + "`, whole process, build tree";
  const std::string against = "same files stripped";
  std::map<std::string, double> m = CommandMedians(Exports(dir, "lean-" + tool + "."));
  if (!m.count("tree") || !m.count("stripped") || m["stripped"] <= 0) {
    std::string why = Trim(ReadText(dir + "/lean-" + tool + ".note").value_or("no result"));
    AddNotMeasured(rows, figure, against, "≤ 1.1×", why);
    return;
  }
  double ratio = m["tree"] / m["stripped"];
  rows.push_back({figure, against,
                  Fixed(ratio, 2) + "× (medians " + Fixed(m["tree"] * 1e3, 2) + " ms / " +
                      Fixed(m["stripped"] * 1e3, 2) + " ms)",
                  "≤ 1.1×", Verdict(ratio <= 1.1)});
}

void AddCopyRow(const std::string &dir, std::vector<Row> &rows) {
  const std::string figure = "collection copy (`CopyFile`), 256 MiB";
  std::map<std::string, double> m = CommandMedians({dir + "/copy.json"});
  if (!m.count("tool") || !m.count("cp") || m["cp"] <= 0) {
    std::string why = Trim(ReadText(dir + "/copy.note").value_or("no result"));
    AddNotMeasured(rows, figure, "`cp`", "≤ 1.5×", why);
    return;
  }
  double ratio = m["tool"] / m["cp"];
  rows.push_back({figure, "`cp`", Fixed(ratio, 2) + "×", "≤ 1.5×", Verdict(ratio <= 1.5)});
}

void AddExtraRows(const std::string &dir, std::vector<Row> &rows) {
  std::optional<std::string> text = ReadText(dir + "/extra.rows");
  if (!text) return;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) f.push_back(field);
    if (f.size() == 5) rows.push_back({f[0], f[1], f[2], f[3], f[4]});
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    printf("usage: qxbench-report RESULTS_DIR [TOOL...]\n");
    return 2;
  }
  std::string dir = argv[1];
  std::vector<Row> rows;
  AddRoutineRows(dir, rows);
  for (int i = 2; i < argc; i++) AddToolRows(dir, argv[i], rows);
  for (int i = 2; i < argc; i++) AddLeanRows(dir, argv[i], rows);
  AddExtraRows(dir, rows);
  AddCopyRow(dir, rows);

  printf("| Figure | Against | Measured | Target | Result |\n");
  printf("|---|---|---|---|---|\n");
  for (const Row &r : rows) {
    printf("| %s | %s | %s | %s | %s |\n", r.figure.c_str(), r.against.c_str(), r.measured.c_str(),
           r.target.c_str(), r.result.c_str());
  }
  return 0;
}
