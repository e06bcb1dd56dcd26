// A cursor filter over a million records, beside SQLite's in-memory table of the same rows.
//
// Adding the filter "Qty > 14 AND Price < 150.0" builds the cursor's filtered index (every record
// tested once); SQLite either scans with SELECT COUNT(*) ... WHERE or builds a partial index with
// that WHERE clause, the indexed view of the same records. Then 100,000 random modifications of
// Qty and Price (the same rows and values on both sides): Tabcore keeps the filtered index up to
// date on every change and counts through the cursor; SQLite updates in one transaction and
// re-runs the COUNT(*) ... WHERE over the table, or keeps the partial index up to date and counts
// through it. Every run checks the count against the model of the rows; the setup (loading the
// rows, and adding the filter or building the partial index before the modifications) is not
// timed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <random>
#include <vector>

#include "cursor/dscursor.h"
#include "store/dsbase.h"
#include "support/descs.h"
#include "support/kestrel.h"
#include "tabcore/expression.h"
#include "twins.h"

namespace {

using testsupport::Field;

constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kModifications = 100000;
constexpr const char* kFilter = "Qty > 14 AND Price < 150.0";

struct Row {
  int32_t qty;
  double price;
};

bool Passes(const Row& row) {
  return row.qty > 14 && row.price < 150.0;
}

// The rows, the modifications (row index and new values) and the counts before and after.
struct Workload {
  std::vector<Row> rows;
  std::vector<std::pair<uint32_t, Row>> changes;
  int64_t before = 0, after = 0;

  Workload() {
    std::mt19937 random(16);
    auto draw = [&] {
      return Row{static_cast<int32_t>(random() % 20), (random() % 20000) / 100.0};
    };
    for (uint32_t i = 0; i < kRecords; ++i) rows.push_back(draw());
    std::vector<Row> now = rows;
    for (uint32_t i = 0; i < kModifications; ++i) {
      const uint32_t row = random() % kRecords;
      changes.emplace_back(row, draw());
      now[row] = changes.back().second;
    }
    for (const Row& row : rows) before += Passes(row);
    for (const Row& row : now) after += Passes(row);
  }
};

const Workload& Work() {
  static const Workload* work = new Workload();
  return *work;
}

// The loaded dataset (nothing logged), a cursor on it, and each row's record number.
struct Tabcore {
  DSBASE* ds = nullptr;
  DSCursor* cursor = nullptr;
  std::vector<uint32_t> recordOf;

  Tabcore() {
    ds = static_cast<DSBASE*>(testsupport::NewDataset());
    DSFLDDesc fields[] = {Field("Qty", FLDTYPE_INT32), Field("Price", FLDTYPE_FLOAT),
                          Field("Name", FLDTYPE_STRING, 20)};
    ds->Create(3, fields, "bench");
    ds->SetPropA(DSPROP_LOG_CHANGES, 0);
    std::vector<unsigned char> buffer(ds->recordSize, 0);
    const char name[21] = "customer";
    ds->PutField(buffer.data(), 3, name);
    recordOf.resize(kRecords);
    for (uint32_t i = 0; i < kRecords; ++i) {
      const Row& row = Work().rows[i];
      ds->PutField(buffer.data(), 1, &row.qty);
      ds->PutField(buffer.data(), 2, &row.price);
      ds->InsertRecord(buffer.data(), &recordOf[i]);
    }
    TKestrel* kestrel = nullptr;
    InitKestrel(&kestrel);
    TDSCursor* made = nullptr;
    kestrel->MakeCursor(ds, &made);
    ExitKestrel(&kestrel);
    cursor = static_cast<DSCursor*>(made);
    cursor->AddRef();
  }
  ~Tabcore() {
    cursor->Release();
    ds->Release();
  }
  DSStatus AddFilter() {
    const tabcore::ParseResult parsed = tabcore::ParseExpression(kFilter);
    return cursor->AddFilter(parsed.block.data(), static_cast<uint32_t>(parsed.block.size()),
                             nullptr);
  }
  void Modify() {
    std::vector<unsigned char> buffer(ds->recordSize, 0);
    for (const auto& change : Work().changes) {
      uint32_t& rec = recordOf[change.first];
      ds->GetRecord(rec, buffer.data());
      ds->PutField(buffer.data(), 1, &change.second.qty);
      ds->PutField(buffer.data(), 2, &change.second.price);
      ds->ModifyRecord(rec, buffer.data(), &rec);
    }
  }
  int64_t Count() {
    uint32_t count = 0;
    cursor->GetRecordCount(&count);
    return count;
  }
};

sqlite3* SqliteTable() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(Qty INTEGER, Price REAL, Name TEXT)", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(rowid, Qty, Price, Name) VALUES(?,?,?,'customer')", -1,
                     &insert, nullptr);
  for (uint32_t i = 0; i < kRecords; ++i) {
    sqlite3_bind_int(insert, 1, static_cast<int>(i + 1));
    sqlite3_bind_int(insert, 2, Work().rows[i].qty);
    sqlite3_bind_double(insert, 3, Work().rows[i].price);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

int64_t SqliteCount(sqlite3* db, bool partial) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     partial ? "SELECT COUNT(*) FROM t INDEXED BY filtered "
                               "WHERE Qty > 14 AND Price < 150.0"
                             : "SELECT COUNT(*) FROM t WHERE Qty > 14 AND Price < 150.0",
                     -1, &stmt, nullptr);
  const int64_t count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  return count;
}

void SqlitePartialIndex(sqlite3* db) {
  sqlite3_exec(db, "CREATE INDEX filtered ON t(Qty) WHERE Qty > 14 AND Price < 150.0", nullptr,
               nullptr, nullptr);
}

void Check(benchmark::State& state, int64_t count, int64_t expected) {
  if (count != expected) state.SkipWithError("the count differs from the model");
  state.counters["matches"] = static_cast<double>(count);
}

// Adding the filter: the filtered index built over every record, then its count.
void BM_FilterAdd(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Tabcore* tabcore = new Tabcore();
    state.ResumeTiming();
    tabcore->AddFilter();
    const int64_t count = tabcore->Count();
    state.PauseTiming();
    Check(state, count, Work().before);
    delete tabcore;
    state.ResumeTiming();
  }
  state.counters["records/s"] =
      benchmark::Counter(kRecords, benchmark::Counter::kIsIterationInvariantRate);
}

// The same records counted by a scan.
void BM_SqliteCountWhere(benchmark::State& state) {
  sqlite3* db = SqliteTable();
  int64_t count = 0;
  for (auto _ : state) count = SqliteCount(db, false);
  Check(state, count, Work().before);
  sqlite3_close(db);
  state.counters["records/s"] =
      benchmark::Counter(kRecords, benchmark::Counter::kIsIterationInvariantRate);
}

// The same records as a partial index, then counted through it.
void BM_SqlitePartialIndexBuild(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = SqliteTable();
    state.ResumeTiming();
    SqlitePartialIndex(db);
    const int64_t count = SqliteCount(db, true);
    state.PauseTiming();
    Check(state, count, Work().before);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.counters["records/s"] =
      benchmark::Counter(kRecords, benchmark::Counter::kIsIterationInvariantRate);
}

// 100,000 modifications then the count through the cursor; with filter 0 the cursor has none
// (what the modifications cost without a filtered index to keep).
void BM_FilterModify(benchmark::State& state) {
  const bool filtered = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    Tabcore* tabcore = new Tabcore();
    if (filtered) tabcore->AddFilter();
    state.ResumeTiming();
    tabcore->Modify();
    const int64_t count = tabcore->Count();
    state.PauseTiming();
    Check(state, count, filtered ? Work().after : kRecords);
    delete tabcore;
    state.ResumeTiming();
  }
  state.counters["per change"] = benchmark::Counter(
      kModifications, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same modifications in one transaction, then COUNT(*) ... WHERE again over the table
// (partial 0), or with the partial index kept up to date and counted through (partial 1).
void BM_SqliteModify(benchmark::State& state) {
  const bool partial = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = SqliteTable();
    if (partial) SqlitePartialIndex(db);
    state.ResumeTiming();
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db, "UPDATE t SET Qty = ?, Price = ? WHERE rowid = ?", -1, &update,
                       nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& change : Work().changes) {
      sqlite3_bind_int(update, 1, change.second.qty);
      sqlite3_bind_double(update, 2, change.second.price);
      sqlite3_bind_int(update, 3, static_cast<int>(change.first + 1));
      sqlite3_step(update);
      sqlite3_reset(update);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(update);
    const int64_t count = SqliteCount(db, partial);
    state.PauseTiming();
    Check(state, count, Work().after);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.counters["per change"] = benchmark::Counter(
      kModifications, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_FilterAdd)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteCountWhere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePartialIndexBuild)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterModify)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteModify)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

TABCORE_TWIN("filter over 1,000,000 records, SQLite COUNT(*) WHERE", "BM_FilterAdd",
             "BM_SqliteCountWhere");
TABCORE_TWIN("filter over 1,000,000 records, SQLite partial index", "BM_FilterAdd",
             "BM_SqlitePartialIndexBuild");
TABCORE_TWIN("100,000 modifications under a filter, SQLite COUNT(*) WHERE after",
             "BM_FilterModify/1", "BM_SqliteModify/0");
TABCORE_TWIN("100,000 modifications under a filter, SQLite partial index kept",
             "BM_FilterModify/1", "BM_SqliteModify/1");

}  // namespace
