// The benchmark program. With --twins it runs only the benchmarks that have a SQLite twin, three
// times each unless --benchmark_repetitions says otherwise, and after the usual report prints one
// table: workload, Tabcore's median time, SQLite's median time and the ratio (above 1: Tabcore
// faster), all from this run. Any other arguments go to Google Benchmark.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "twins.h"

std::vector<Twin>& Twins() {
  static std::vector<Twin> twins;
  return twins;
}

namespace {

// The console report, keeping each benchmark's real time per iteration in milliseconds: the
// median of its repetitions, or its one run.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const double ms =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
      if (run.aggregate_name == "median") {
        milliseconds[run.run_name.str()] = ms;
        medians.insert(run.run_name.str());
      } else if (run.aggregate_name.empty() && medians.count(run.run_name.str()) == 0) {
        milliseconds[run.run_name.str()] = ms;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> milliseconds;
  std::set<std::string> medians;
};

// The names of the runs Google Benchmark reports for a registered name: "BM_X/1" may be reported
// as "BM_X/1/iterations:1" and so on; the run whose name starts with it counts.
const double* TimeOf(const std::map<std::string, double>& times, const std::string& name) {
  auto it = times.lower_bound(name);
  if (it == times.end() || it->first.compare(0, name.size(), name) != 0) return nullptr;
  if (it->first.size() > name.size() && it->first[name.size()] != '/') return nullptr;
  return &it->second;
}

std::string Escaped(const char* name) {
  std::string out;
  for (const char* c = name; *c != '\0'; ++c) {
    if (strchr("()[]{}.*+?^$|\\", *c) != nullptr) out += '\\';
    out += *c;
  }
  return out;
}

void PrintTable(const std::map<std::string, double>& times) {
  printf("\n| workload | Tabcore | SQLite | ratio (> 1: Tabcore faster) |\n|---|---|---|---|\n");
  for (const Twin& twin : Twins()) {
    const double* ours = TimeOf(times, twin.tabcore);
    const double* theirs = TimeOf(times, twin.sqlite);
    if (ours == nullptr || theirs == nullptr) continue;
    printf("| %s | %.3g ms | %.3g ms | %.2f |\n", twin.workload, *ours, *theirs, *theirs / *ours);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool twins = false;
  bool repetitions = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && strcmp(argv[i], "--twins") == 0) {
      twins = true;
    } else {
      repetitions |= strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
      args.push_back(argv[i]);
    }
  }
  static char threeTimes[] = "--benchmark_repetitions=3";
  static char aggregatesShown[] = "--benchmark_display_aggregates_only=true";
  if (twins && !repetitions) {
    args.push_back(threeTimes);
    args.push_back(aggregatesShown);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  if (twins) {
    Collector collector;
    std::string filter;
    for (const Twin& twin : Twins()) {
      for (const char* name : {twin.tabcore, twin.sqlite})
        filter += (filter.empty() ? "^(" : "|") + Escaped(name) + "(/|$)";
    }
    filter += ")";
    benchmark::RunSpecifiedBenchmarks(&collector, filter);
    PrintTable(collector.milliseconds);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
