// The benchmark program. With --twins it runs only the benchmarks that have a SQLite twin and,
// after the usual report, prints one table: workload, Tabcore's time, SQLite's time and the ratio
// (above 1: Tabcore faster), all from this run. Any other arguments go to Google Benchmark.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "twins.h"

std::vector<Twin>& Twins() {
  static std::vector<Twin> twins;
  return twins;
}

namespace {

// The console report, keeping every run's real time per iteration in milliseconds.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || !run.aggregate_name.empty()) continue;
      milliseconds[run.benchmark_name()] =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> milliseconds;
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
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && strcmp(argv[i], "--twins") == 0)
      twins = true;
    else
      args.push_back(argv[i]);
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
