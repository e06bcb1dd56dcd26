// Benchmarks that do the same work on Tabcore and on SQLite in one run register the pair here;
// `make bench` (tabcore_bench --twins) runs exactly those and prints one table of their times
// and ratios.
#ifndef TABCORE_BENCH_TWINS_H
#define TABCORE_BENCH_TWINS_H

#include <vector>

struct Twin {
  const char* workload;  // what both do, as the table says it
  const char* tabcore;   // the full benchmark names, arguments included
  const char* sqlite;
};

// The registered pairs, in registration order.
std::vector<Twin>& Twins();

inline int RegisterTwin(const char* workload, const char* tabcore, const char* sqlite) {
  Twins().push_back(Twin{workload, tabcore, sqlite});
  return 0;
}

#define TABCORE_TWIN_NAME2(line) twin_##line
#define TABCORE_TWIN_NAME(line) TABCORE_TWIN_NAME2(line)
// Registers a pair at load time: TABCORE_TWIN("index build, int32 key", "BM_IndexBuild/0",
// "BM_SqliteIndexBuild/0").
#define TABCORE_TWIN(workload, tabcore, sqlite) \
  static const int TABCORE_TWIN_NAME(__LINE__) = RegisterTwin(workload, tabcore, sqlite)

#endif  // TABCORE_BENCH_TWINS_H
