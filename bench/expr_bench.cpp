// Filter expressions over a million records beside SQLite's in-memory table of the same rows:
// "Qty > 5 AND Name LIKE 'A%'" and "Price * Qty > 1000", evaluated on record buffers (and on
// records read from the dataset's slots), against SELECT COUNT(*) ... WHERE with the same
// condition. The figure to compare is records/s; every run checks that both count the same.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdio.h>

#include <vector>

#include "expr/canexpr.h"
#include "store/dsbase.h"
#include "support/descs.h"
#include "support/kestrel.h"

namespace {

using testsupport::Field;

constexpr uint32_t kRecords = 1000000;

// Holds the same million rows twice, in a Tabcore dataset and in an in-memory SQLite table, so
// that every benchmark can compare the two over identical data.
struct Fixture {
  DSBASE* ds = nullptr;
  sqlite3* db = nullptr;
  std::vector<unsigned char> records;  // kRecords buffers of recordSize bytes
  // Built by QBuildFieldTable from the dataset's field descriptors, then passed to
  // QCreateFilterExpr in Compile.
  std::vector<QFieldEntry> table;

  Fixture() {
    ds = static_cast<DSBASE*>(testsupport::NewDataset());
    DSFLDDesc fields[] = {Field("Qty", FLDTYPE_INT32), Field("Name", FLDTYPE_STRING, 20),
                          Field("Price", FLDTYPE_FLOAT)};
    ds->Create(3, fields, "bench");
    ds->SetPropA(DSPROP_LOG_CHANGES, 0);
    table.resize(ds->fieldCount);
    QBuildFieldTable(ds->fieldDescs, ds->fieldCount, table.data());
    // Keeps a zeroed buffer for each record, so BM_ExprFilterBuffers can evaluate rows without
    // reading them back from the dataset.
    records.assign(size_t{kRecords} * ds->recordSize, 0);
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(Qty INTEGER, Name TEXT, Price REAL)", nullptr, nullptr, nullptr);
    // Wrapping the million inserts in one BEGIN/COMMIT lets SQLite commit once instead of once per
    // row.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &insert, nullptr);
    uint32_t x = 12345;
    for (uint32_t i = 0; i < kRecords; ++i) {
      // A fixed-seed linear congruential step with unsigned wraparound, so every run produces the
      // same rows, and both stores receive each row from the same value of x.
      x = x * 1103515245u + 12345u;
      // Gives 0..19, so "Qty > 5" matches the values 6..19.
      int32_t qty = static_cast<int32_t>((x >> 8) % 20);
      char name[21];
      // Yields 18 characters, e.g. "Qb-customer-000042": an uppercase letter, a lowercase letter,
      // ten literal characters and six digits. This fits the 20-character field and the 21-byte
      // buffer.
      snprintf(name, sizeof name, "%c%c-customer-%06u", 'A' + (x >> 16) % 26, 'a' + (x >> 3) % 26,
               i % 1000000);
      // Gives prices from 0.00 to 199.99 in steps of 0.01.
      double price = ((x >> 12) % 20000) / 100.0;
      unsigned char* r = records.data() + size_t{i} * ds->recordSize;
      // Field numbers are 1-based, in the order of fields[].
      ds->PutField(r, 1, &qty);
      ds->PutField(r, 2, name);
      ds->PutField(r, 3, &price);
      ds->InsertRecord(r, nullptr);
      sqlite3_bind_int(insert, 1, qty);
      // SQLITE_TRANSIENT makes SQLite copy name, because the same stack buffer is overwritten on
      // the next row.
      sqlite3_bind_text(insert, 2, name, -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, price);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // SQLite's LIKE ignores ASCII case by default; ours does not.
    sqlite3_exec(db, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
  }
};

// A function-local static is built on the first call, outside any timed loop, and is then shared
// by all the benchmarks.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Each entry holds the same condition twice. text goes to ParseExpression, and where is appended
// to SQLite's SELECT.
const struct {
  const char* text;
  const char* where;
} kFilters[] = {{"Qty > 5 AND Name LIKE 'A%'", "Qty > 5 AND Name LIKE 'A%'"},
                {"Price * Qty > 1000", "Price * Qty > 1000"}};

// The returned filter belongs to the caller, who frees it with QFreeCanFilter.
QCanFilter* Compile(Fixture& f, const char* text) {
  tabcore::ParseResult parsed = tabcore::ParseExpression(text);
  QCanFilter* e = nullptr;
  QCreateFilterExpr(QEXPR_FILTER, parsed.block.data(), static_cast<uint32_t>(parsed.block.size()),
                    f.ds->fieldCount, f.table.data(), 0, &e, nullptr, nullptr);
  return e;
}

// Prepares the statement on every call, so BM_ExprFilterSqlite times SQL parsing and planning
// along with the scan.
int64_t SqliteCount(Fixture& f, const char* where) {
  std::string sql = std::string("SELECT COUNT(*) FROM t WHERE ") + where;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(f.db, sql.c_str(), -1, &stmt, nullptr);
  sqlite3_step(stmt);
  int64_t n = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return n;
}

// Evaluation alone, over record buffers in memory.
void BM_ExprFilterBuffers(benchmark::State& state) {
  Fixture& f = Shared();
  QCanFilter* e = Compile(f, kFilters[state.range(0)].text);
  int64_t count = 0;
  for (auto _ : state) {
    count = 0;
    unsigned char* r = f.records.data();
    // r advances by recordSize, stepping through the buffers in the order the fixture wrote them.
    for (uint32_t i = 0; i < kRecords; ++i, r += f.ds->recordSize) count += QEvaluateFilter(e, r);
    benchmark::DoNotOptimize(count);
  }
  // Only the last iteration's count is checked, after the timed loop, so the SQLite query adds
  // nothing to the measured time.
  if (count != SqliteCount(f, kFilters[state.range(0)].where)) state.SkipWithError("counts differ");
  state.SetLabel(kFilters[state.range(0)].text);
  state.counters["matches"] = static_cast<double>(count);
  // kIsIterationInvariantRate multiplies kRecords by the iteration count and divides by the
  // elapsed time, which reports records per second.
  state.counters["records/s"] =
      benchmark::Counter(kRecords, benchmark::Counter::kIsIterationInvariantRate);
  QFreeCanFilter(e);
}
BENCHMARK(BM_ExprFilterBuffers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Each record read from its slot first, as a filter sees records being inserted or rebuilt.
void BM_ExprFilterSlots(benchmark::State& state) {
  Fixture& f = Shared();
  QCanFilter* e = Compile(f, kFilters[state.range(0)].text);
  std::vector<unsigned char> buffer(f.ds->recordSize);
  int64_t count = 0;
  for (auto _ : state) {
    count = 0;
    // Reads record numbers 1 through kRecords into one reused buffer before evaluating each one.
    for (uint32_t rec = 1; rec <= kRecords; ++rec) {
      f.ds->GetRecord(rec, buffer.data());
      count += QEvaluateFilter(e, buffer.data());
    }
    benchmark::DoNotOptimize(count);
  }
  if (count != SqliteCount(f, kFilters[state.range(0)].where)) state.SkipWithError("counts differ");
  state.SetLabel(kFilters[state.range(0)].text);
  state.counters["records/s"] =
      benchmark::Counter(kRecords, benchmark::Counter::kIsIterationInvariantRate);
  QFreeCanFilter(e);
}
BENCHMARK(BM_ExprFilterSlots)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ExprFilterSqlite(benchmark::State& state) {
  Fixture& f = Shared();
  int64_t count = 0;
  // DoNotOptimize keeps the assignment to count from being discarded, and the last value becomes
  // the matches counter.
  for (auto _ : state) benchmark::DoNotOptimize(count = SqliteCount(f, kFilters[state.range(0)].where));
  state.SetLabel(kFilters[state.range(0)].where);
  state.counters["matches"] = static_cast<double>(count);
  state.counters["records/s"] =
      benchmark::Counter(kRecords, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExprFilterSqlite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
