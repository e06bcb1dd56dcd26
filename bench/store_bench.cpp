// The record store against SQLite's in-memory database on the same rows: one-by-one inserts of
// five fields, reading every record back, and modifying a tenth of them.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <string.h>

#include <vector>

#include "store/dsbase.h"
#include "support/descs.h"
#include "support/kestrel.h"
#include "twins.h"

namespace {

using testsupport::Field;
using testsupport::IndexDesc;

// Both benchmarks change rows 0, 10, 20 and so on, each as record i + 1: with n = 1,000,000 that
// is 100,000 modifications.
constexpr int kModifyEvery = 10;

// Row i: id, a 20-character name, a price, a date and an amount BCD(10,2).
struct Row {
  int32_t id;
  // 20 characters plus the terminator: "customer-%011d" writes 9 + 11 characters for any
  // non-negative id under 10^11.
  char name[21];
  double price;
  int32_t date;
  uint8_t amount[7];
};

Row MakeRow(int32_t i) {
  Row row;
  row.id = i;
  snprintf(row.name, sizeof row.name, "customer-%011d", i);
  row.price = i * 0.25;
  // The day value cycles through 3650 consecutive values, from 730000 to 733649.
  row.date = 730000 + i % 3650;
  // 10 digits, scale 2: the digits of i as cents.
  memset(row.amount, 0, sizeof row.amount);
  row.amount[0] = 10;
  row.amount[1] = 2;
  // Digit 0 is the most significant. Each digit goes to byte 2 + digit / 2, even digits in the
  // high nibble. For i = 1234, digits 8 and 9 give amount[6] = 0x34, digits 6 and 7 give amount[5]
  // = 0x12, and bytes 2 to 4 stay zero.
  uint32_t v = static_cast<uint32_t>(i);
  for (int digit = 9; digit >= 0; --digit, v /= 10) {
    uint8_t nibble = static_cast<uint8_t>(v % 10);
    uint8_t& byte = row.amount[2 + digit / 2];
    byte = static_cast<uint8_t>(digit % 2 == 0 ? (byte | nibble << 4) : (byte | nibble));
  }
  return row;
}

DSBASE* MakeDataset() {
  TDSBASE* ds = testsupport::NewDataset();
  DSFLDDesc fields[] = {Field("id", FLDTYPE_INT32), Field("name", FLDTYPE_STRING, 20),
                        Field("price", FLDTYPE_FLOAT), Field("date", FLDTYPE_DATE),
                        Field("amount", FLDTYPE_BCD, 10, 2)};
  ds->Create(5, fields, "bench");
  return static_cast<DSBASE*>(ds);
}

void FillBuffer(DSBASE* ds, unsigned char* buffer, const Row& row) {
  ds->PutField(buffer, 1, &row.id);
  ds->PutField(buffer, 2, row.name);
  ds->PutField(buffer, 3, &row.price);
  ds->PutField(buffer, 4, &row.date);
  ds->PutField(buffer, 5, row.amount);
}

// The rows are made once, outside the timed loop. Each iteration starts from an empty dataset,
// inserts all rows, reads them back, changes the price of every tenth row and releases the
// dataset.
void BM_StoreInsertReadModify(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  std::vector<Row> rows;
  for (int32_t i = 0; i < n; ++i)
    rows.push_back(MakeRow(i));
  size_t storeBytes = 0;
  for (auto _ : state) {
    DSBASE* ds = MakeDataset();
    std::vector<unsigned char> buffer(ds->recordSize);
    for (const Row& row : rows) {
      FillBuffer(ds, buffer.data(), row);
      ds->InsertRecord(buffer.data(), nullptr);
    }
    int64_t sum = 0;
    // Record numbers start at 1: row i is read and modified as record i + 1.
    for (uint32_t rec = 1; rec <= static_cast<uint32_t>(n); ++rec) {
      ds->GetRecord(rec, buffer.data());
      int32_t id;
      // Takes the id from the first four bytes of the buffer, where this code expects field 1.
      memcpy(&id, buffer.data(), 4);
      sum += id;
    }
    for (int32_t i = 0; i < n; i += kModifyEvery) {
      Row row = rows[i];
      row.price += 1;
      FillBuffer(ds, buffer.data(), row);
      ds->ModifyRecord(static_cast<uint32_t>(i + 1), buffer.data(), nullptr);
    }
    benchmark::DoNotOptimize(sum);
    // Counts every allocated slot (capacity, not n) at recordSize plus one byte, from the last
    // iteration. So the per-record figure includes capacity the rows leave unused.
    storeBytes = size_t{ds->capacity} * (1 + ds->recordSize);
    ds->Release();
  }
  // The rate is n times iterations over elapsed time: records handled per second across the
  // insert, read and modify passes.
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["store bytes/record"] = static_cast<double>(storeBytes) / n;
}

void BM_SqliteInsertReadModify(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  std::vector<Row> rows;
  for (int32_t i = 0; i < n; ++i)
    rows.push_back(MakeRow(i));
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "CREATE TABLE t(id INTEGER, name TEXT, price REAL, date INTEGER,"
                 " amount NUMERIC(10,2))",
                 nullptr, nullptr, nullptr);
    // One transaction for all inserts, so that each insert does not commit on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &insert, nullptr);
    for (const Row& row : rows) {
      sqlite3_bind_int(insert, 1, row.id);
      // SQLITE_STATIC fits because the row's name is not changed before the step; -1 reads it up
      // to the terminator.
      sqlite3_bind_text(insert, 2, row.name, -1, SQLITE_STATIC);
      sqlite3_bind_double(insert, 3, row.price);
      sqlite3_bind_int(insert, 4, row.date);
      sqlite3_bind_int64(insert, 5, row.id);  // the amount in cents
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* read = nullptr;
    // A fresh table gives its inserted rows rowids 1 to n in insertion order, so rowid i matches
    // record i in the store benchmark.
    sqlite3_prepare_v2(db, "SELECT id, name, price, date, amount FROM t WHERE rowid = ?", -1, &read,
                       nullptr);
    int64_t sum = 0;
    for (int32_t i = 1; i <= n; ++i) {
      sqlite3_bind_int(read, 1, i);
      if (sqlite3_step(read) == SQLITE_ROW) {
        sum += sqlite3_column_int(read, 0);
        // Fetching the name text makes each read touch more than the id.
        benchmark::DoNotOptimize(sqlite3_column_text(read, 1));
      }
      sqlite3_reset(read);
    }
    sqlite3_finalize(read);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db, "UPDATE t SET price = ? WHERE rowid = ?", -1, &update, nullptr);
    for (int32_t i = 0; i < n; i += kModifyEvery) {
      sqlite3_bind_double(update, 1, rows[i].price + 1);
      sqlite3_bind_int(update, 2, i + 1);
      sqlite3_step(update);
      sqlite3_reset(update);
    }
    sqlite3_finalize(update);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(sum);
    sqlite3_close(db);
  }
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

// The argument becomes part of the run name, "BM_StoreInsertReadModify/1000000".
BENCHMARK(BM_StoreInsertReadModify)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsertReadModify)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The two names must match the reported run names, argument included. Otherwise the twins table
// skips this pair.
TABCORE_TWIN("1,000,000 inserts, reads and modifications, no index", "BM_StoreInsertReadModify/1000000", "BM_SqliteInsertReadModify/1000000");

}  // namespace
