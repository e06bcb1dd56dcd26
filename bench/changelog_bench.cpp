// The change log under load: 100,000 logged modifications of loaded records, then either
// AcceptChanges or an undo of every one of them, one by one. Beside it, SQLite's in-memory
// database doing the same updates in one transaction, then COMMIT or ROLLBACK (its rollback undoes
// everything at once, not change by change).
//
// Counters: the cost per change of each phase, and the bytes the change log holds per entry.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <vector>

#include "changelog/dslog.h"
#include "store/dsbase.h"
#include "support/descs.h"
#include "support/kestrel.h"
#include "customers.h"
#include "twins.h"

namespace {

using testsupport::Field;
using Clock = std::chrono::steady_clock;

// Modifies the price of every loaded record once, in record order.
void ModifyAll(DSBASE* ds, int32_t n) {
  // The buffer is zeroed once. Each GetRecord then refills it whole before the price is replaced.
  std::vector<unsigned char> buffer(ds->recordSize, 0);
  // LoadedCustomers inserted ids 0 .. n - 1 in order, so record rec holds id rec - 1.
  for (uint32_t rec = 1; rec <= static_cast<uint32_t>(n); ++rec) {
    ds->GetRecord(rec, buffer.data());
    // The new price always differs from the loaded one, id * 0.25 = (rec - 1) * 0.25. For example,
    // record 1 goes from 0 to 0.5 and record 4 from 0.75 to 2. Every call therefore makes a real
    // change.
    const double price = rec * 0.5;
    ds->PutField(buffer.data(), 3, &price);
    // LoadedCustomers left logging switched on, so each of these modifications is logged.
    ds->ModifyRecord(rec, buffer.data(), nullptr);
  }
}

enum class Finish { kAccept, kUndoAll };

// Loading and releasing are excluded from the benchmark's timing. The two phases are also timed
// separately with the steady clock, so each can get its own per-change counter.
void RunTabcore(benchmark::State& state, Finish finish) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  double modifyNs = 0, finishNs = 0, logBytesPerEntry = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DSBASE* ds = LoadedCustomers(n);
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    ModifyAll(ds, n);
    const Clock::time_point modified = Clock::now();
    // The figure divides the bytes reserved for the whole log by the entries in use, so spare
    // capacity raises it. For example, room for 131072 entries with 100000 in use gives 1.31 times
    // sizeof(DSLOGEntry). It is taken between modifying and finishing, while the log holds every
    // modification.
    logBytesPerEntry = static_cast<double>(ds->changeLog->logCapacity) * sizeof(DSLOGEntry) /
                       ds->changeLog->logCount;
    if (finish == Finish::kAccept) {
      ds->AcceptChanges();
    } else {
      // Each call undoes one change. The loop stops at the first status other than ERR_NONE, so it
      // undoes the changes one at a time rather than all at once.
      while (ds->UndoLastChange(nullptr) == ERR_NONE) {
      }
    }
    const Clock::time_point finished = Clock::now();
    // The totals accumulate across iterations and are divided at the end by n times the
    // iterations.
    modifyNs += Nanoseconds(start, modified);
    finishNs += Nanoseconds(modified, finished);
    state.PauseTiming();
    ds->Release();
    state.ResumeTiming();
  }
  // The counters report per-change nanoseconds for each phase. The log size counter keeps only the
  // last iteration's figure.
  const double changes = static_cast<double>(n) * static_cast<double>(state.iterations());
  state.counters["modify ns/change"] = modifyNs / changes;
  state.counters[finish == Finish::kAccept ? "accept ns/change" : "undo ns/change"] =
      finishNs / changes;
  state.counters["log bytes/entry"] = logBytesPerEntry;
}

void BM_TabcoreModifyThenAccept(benchmark::State& state) {
  RunTabcore(state, Finish::kAccept);
}

void BM_TabcoreModifyThenUndoEach(benchmark::State& state) {
  RunTabcore(state, Finish::kUndoAll);
}

// finish is the SQL that ends the open transaction, either COMMIT or ROLLBACK. That statement
// alone is timed as the finishing phase.
void RunSqlite(benchmark::State& state, const char* finish) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  double modifyNs = 0, finishNs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, price REAL)", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, 'customer', ?)", -1, &insert, nullptr);
    // Ids here run from 1 to n, so each id equals the loop index the update uses below.
    for (int32_t i = 1; i <= n; ++i) {
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_double(insert, 2, i * 0.25);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.ResumeTiming();

    const Clock::time_point start = Clock::now();
    // All n updates run inside one transaction, which stays open until the finishing statement
    // commits or rolls it back.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db, "UPDATE t SET price = ? WHERE id = ?", -1, &update, nullptr);
    for (int32_t i = 1; i <= n; ++i) {
      // This is the same new price as ModifyAll gives record i: i * 0.5.
      sqlite3_bind_double(update, 1, i * 0.5);
      sqlite3_bind_int(update, 2, i);
      sqlite3_step(update);
      sqlite3_reset(update);
    }
    sqlite3_finalize(update);
    const Clock::time_point modified = Clock::now();
    sqlite3_exec(db, finish, nullptr, nullptr, nullptr);
    const Clock::time_point finished = Clock::now();
    modifyNs += Nanoseconds(start, modified);
    finishNs += Nanoseconds(modified, finished);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  // Both phases are divided by the same n times the iterations, matching the dataset run's
  // counters.
  const double changes = static_cast<double>(n) * static_cast<double>(state.iterations());
  state.counters["modify ns/change"] = modifyNs / changes;
  state.counters["finish ns/change"] = finishNs / changes;
}

void BM_SqliteUpdateThenCommit(benchmark::State& state) {
  RunSqlite(state, "COMMIT");
}

void BM_SqliteUpdateThenRollback(benchmark::State& state) {
  RunSqlite(state, "ROLLBACK");
}

TABCORE_TWIN("100,000 logged modifications, accepted", "BM_TabcoreModifyThenAccept/100000", "BM_SqliteUpdateThenCommit/100000");
TABCORE_TWIN("100,000 logged modifications, each undone", "BM_TabcoreModifyThenUndoEach/100000", "BM_SqliteUpdateThenRollback/100000");

}  // namespace

BENCHMARK(BM_TabcoreModifyThenAccept)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TabcoreModifyThenUndoEach)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteUpdateThenCommit)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteUpdateThenRollback)->Arg(100000)->Unit(benchmark::kMillisecond);
