// Aggregates kept up to date by the dataset, against summing by a pass and against SQLite's query:
// 100,000 inserts, then every record modified (each modification moving the least price away, so
// that MIN loses its extreme every time), then SUM and MIN of the price read.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <string.h>

#include <vector>

#include "store/dsbase.h"
#include "support/descs.h"
#include "support/kestrel.h"
#include "tabcore/expression.h"
#include "twins.h"

namespace {

using testsupport::Field;

// The three runs share the inserts and modifications and differ only in how SUM and MIN are
// obtained: kNone obtains neither and measures the bare work, kMaintained registers them on the
// dataset before any insert, and kScanAtEnd computes both in one pass after the last modification.
enum Mode { kNone = 0, kMaintained = 1, kScanAtEnd = 2 };

// The prices are distinct multiples of 0.25 for i in 0 .. 99999. Because 7919 shares no factor
// with 100000, i * 7919 % 100000 runs through every value from 0 to 99999 once. The largest
// product, 99999 * 7919 = 791,892,081, still fits in int32. For example, i = 1 gives 7919 * 0.25 =
// 1979.75.
double PriceOf(int32_t i) { return (i * 7919 % 100000) * 0.25; }

// Parses the text into an expression block and registers it. The id stays 0 unless AddAggregate
// writes one.
uint32_t Add(DSBASE* ds, const char* text) {
  tabcore::ParseResult p = tabcore::ParseExpression(text);
  uint32_t id = 0;
  ds->AddAggregate(p.block.data(), static_cast<uint32_t>(p.block.size()), nullptr, &id);
  return id;
}

void BM_AggregateInsertModify(benchmark::State& state) {
  const Mode mode = static_cast<Mode>(state.range(0));
  const int32_t n = static_cast<int32_t>(state.range(1));
  for (auto _ : state) {
    TDSBASE* made = testsupport::NewDataset();
    DSBASE* ds = static_cast<DSBASE*>(made);
    DSFLDDesc fields[] = {Field("id", FLDTYPE_INT32), Field("price", FLDTYPE_FLOAT)};
    ds->Create(2, fields, "bench");
    uint32_t sumId = 0, minId = 0;
    // The aggregates are registered while the dataset is still empty, so every insert and
    // modification that follows has to update them.
    if (mode == kMaintained) {
      sumId = Add(ds, "SUM(price)");
      minId = Add(ds, "MIN(price)");
    }
    // One buffer serves every insert. Each pass overwrites both fields, so nothing from the
    // previous record carries over.
    std::vector<unsigned char> buffer(ds->recordSize);
    for (int32_t i = 0; i < n; ++i) {
      const double price = PriceOf(i);
      ds->PutField(buffer.data(), 1, &i);
      ds->PutField(buffer.data(), 2, &price);
      ds->InsertRecord(buffer.data(), nullptr);
    }
    // Record i + 1 holds the price of i: modify them from the least price up, each to above
    // every other.
    std::vector<uint32_t> byPrice(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) byPrice[static_cast<size_t>(i * 7919 % 100000 % n)] = static_cast<uint32_t>(i + 1);
    for (int32_t k = 0; k < n; ++k) {
      const uint32_t rec = byPrice[static_cast<size_t>(k)];
      if (rec == 0) continue;
      // The whole record is read back so that ModifyRecord keeps its id and changes only the
      // price.
      ds->GetRecord(rec, buffer.data());
      double price = 0;
      // fieldDescs is indexed from 0, so entry 1 describes field 2, the price. memcpy avoids an
      // unaligned double read.
      memcpy(&price, buffer.data() + ds->fieldDescs[1].offset, sizeof price);
      // The highest starting price is 24999.75, so adding 1e6 lifts any modified price above every
      // unmodified one.
      price += 1e6;
      ds->PutField(buffer.data(), 2, &price);
      ds->ModifyRecord(rec, buffer.data(), nullptr);
    }
    // In kNone both results stay 0, and DoNotOptimize still receives them.
    double sum = 0, least = 0;
    if (mode == kMaintained) {
      ds->GetAggregateValue(sumId, &sum);
      ds->GetAggregateValue(minId, &least);
    } else if (mode == kScanAtEnd) {
      bool any = false;
      // Record numbers run from 1 up to nextRecordNumber - 1, while recordStatus is indexed from
      // 0, hence rec - 1.
      for (uint32_t rec = 1; rec < ds->nextRecordNumber; ++rec) {
        if ((ds->recordStatus[rec - 1] & 0x23) != 0) continue;
        double price = 0;
        int blank = 0;
        ds->GetField(rec, 2, &price, &blank);
        // A blank price counts towards neither the sum nor the least.
        if (blank) continue;
        sum += price;
        // The first counted price sets least outright, because any is still false. After that,
        // least only ever takes the smaller value.
        least = any && least < price ? least : price;
        any = true;
      }
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(least);
    // Each iteration builds and releases its own dataset, so the aggregates and records never
    // carry over between iterations.
    ds->Release();
  }
  // Both counters report n records times the iterations, divided by the total time, which gives
  // records per second.
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

// In a fresh table without an INTEGER PRIMARY KEY, SQLite gives the rows rowids 1, 2, ... in
// insert order. The update by rowid therefore reaches the same records, in the same order, as the
// dataset run.
void BM_SqliteAggregateInsertModify(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(id INTEGER, price REAL)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?)", -1, &insert, nullptr);
    for (int32_t i = 0; i < n; ++i) {
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_double(insert, 2, PriceOf(i));
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    std::vector<uint32_t> byPrice(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) byPrice[static_cast<size_t>(i * 7919 % 100000 % n)] = static_cast<uint32_t>(i + 1);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* update = nullptr;
    // The addition happens inside SQL, so no row is read back into C++ as the dataset run does.
    sqlite3_prepare_v2(db, "UPDATE t SET price = price + 1e6 WHERE rowid = ?", -1, &update, nullptr);
    for (int32_t k = 0; k < n; ++k) {
      if (byPrice[static_cast<size_t>(k)] == 0) continue;
      sqlite3_bind_int(update, 1, static_cast<int>(byPrice[static_cast<size_t>(k)]));
      sqlite3_step(update);
      sqlite3_reset(update);
    }
    sqlite3_finalize(update);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* query = nullptr;
    // SQLite computes both aggregates by scanning at query time. The inserts and updates maintain
    // nothing.
    sqlite3_prepare_v2(db, "SELECT SUM(price), MIN(price) FROM t", -1, &query, nullptr);
    double sum = 0, least = 0;
    // If the step yields no row, both results stay 0.
    if (sqlite3_step(query) == SQLITE_ROW) {
      sum = sqlite3_column_double(query, 0);
      least = sqlite3_column_double(query, 1);
    }
    sqlite3_finalize(query);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(least);
    sqlite3_close(db);
  }
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_AggregateInsertModify)
    ->ArgNames({"mode", "n"})
    ->Args({kNone, 100000})
    ->Args({kMaintained, 100000})
    ->Args({kScanAtEnd, 100000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteAggregateInsertModify)->Arg(100000)->Unit(benchmark::kMillisecond);

// mode:1 is kMaintained, so the dataset side of this pair is the run whose aggregates are kept up
// to date.
TABCORE_TWIN("100,000 inserts and modifications, SUM and MIN kept up to date",
             "BM_AggregateInsertModify/mode:1/n:100000", "BM_SqliteAggregateInsertModify/100000");

}  // namespace
