// Cursors against SQLite's in-memory database over the same million rows: a full forward walk
// reading every record, random key lookups on an int32 and a string key, bookmark returns, and
// counting a key range.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <string.h>

#include <random>
#include <vector>

#include "cursor/dscursor.h"
#include "store/dsbase.h"
#include "support/descs.h"
#include "twins.h"

namespace {

using testsupport::Field;
using testsupport::IndexDesc;

constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kLookups = 100000;

// Multiplying by 2654435761u wraps modulo 2^32, and the remainder keeps keys in 0 .. 1000002. Keys
// may therefore repeat. For example, KeyOf(0) is 0 and KeyOf(1) is 2654435761 % 1000003 = 427799.
int32_t KeyOf(uint32_t i) {
  return static_cast<int32_t>((i * 2654435761u) % 1000003u);
}
// "customer-" and 11 zero-padded digits make exactly 20 characters, so the string plus its
// terminator fills the 21 bytes, and the field is declared 20 wide. The number is below 9999991
// after the remainder. For example, NameOf(1) is "customer-00000040503". Because the width is
// fixed, the names sort in numeric order.
void NameOf(uint32_t i, char* out) {
  snprintf(out, 21, "customer-%011u", (i * 40503u) % 9999991u);
}

// Holds the dataset, one cursor over it, and an SQLite database with the same million rows. Every
// benchmark here shares these objects.
struct Fixture {
  DSBASE* ds = nullptr;
  DSCursor* cursor = nullptr;
  sqlite3* db = nullptr;

  Fixture() {
    TKestrel* kestrel = nullptr;
    InitKestrel(&kestrel);
    TDSBASE* made = nullptr;
    kestrel->MakeDS(&made);
    ds = static_cast<DSBASE*>(made);
    ds->AddRef();
    DSFLDDesc fields[] = {Field("n", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 20),
                          Field("f", FLDTYPE_FLOAT)};
    ds->Create(3, fields, "bench");
    // Logging is switched off for the load and never switched back on, so the benchmarks read
    // unlogged records.
    ds->SetPropA(DSPROP_LOG_CHANGES, 0);
    std::vector<unsigned char> buffer(ds->recordSize);
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(n INTEGER, s TEXT, f REAL)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &insert, nullptr);
    // Each row goes into both engines from the same n, s and f, so both hold identical data.
    for (uint32_t i = 0; i < kRecords; ++i) {
      int32_t n = KeyOf(i);
      char s[21];
      NameOf(i, s);
      double f = i * 0.5;
      ds->PutField(buffer.data(), 1, &n);
      ds->PutField(buffer.data(), 2, s);
      ds->PutField(buffer.data(), 3, &f);
      ds->InsertRecord(buffer.data(), nullptr);
      sqlite3_bind_int(insert, 1, n);
      // SQLITE_TRANSIENT makes SQLite copy s, because the stack array is rewritten on the next
      // pass.
      sqlite3_bind_text(insert, 2, s, -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, f);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // Both engines build their indexes after the load, so neither maintains an index while
    // inserting.
    sqlite3_exec(db, "CREATE INDEX byN ON t(n); CREATE INDEX byS ON t(s)", nullptr, nullptr,
                 nullptr);
    DSIDXDesc byN = IndexDesc("byN", {1}), byS = IndexDesc("byS", {2});
    ds->CreateIndex(&byN);
    ds->CreateIndex(&byS);
    TDSCursor* c = nullptr;
    kestrel->MakeCursor(ds, &c);
    cursor = static_cast<DSCursor*>(c);
    cursor->AddRef();
    ExitKestrel(&kestrel);
  }
};

Fixture& Shared() {
  // The fixture is built the first time any benchmark asks for it, before that benchmark's timed
  // loop. It is never freed.
  static Fixture* fixture = new Fixture();  // built once, kept for the whole run
  return *fixture;
}

void BM_CursorWalk(benchmark::State& state) {
  Fixture& f = Shared();
  // The cursor is shared, so each benchmark first sets the order it needs rather than inheriting
  // the previous benchmark's.
  f.cursor->UseIndexOrder(nullptr);
  std::vector<unsigned char> record(f.cursor->recordSize);
  for (auto _ : state) {
    int64_t sum = 0;
    // The walk starts before the first record. Each MoveRelative(1) steps onto the next record,
    // and the loop ends at the first status other than ERR_NONE.
    f.cursor->MoveToBOF();
    while (f.cursor->MoveRelative(1) == ERR_NONE) {
      f.cursor->GetCurrentRecord(record.data());
      int32_t n;
      // n is the first field, at offset 0 of the record.
      memcpy(&n, record.data(), 4);
      sum += n;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["records/s"] =
      benchmark::Counter(kRecords, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SqliteWalk(benchmark::State& state) {
  Fixture& f = Shared();
  sqlite3_stmt* scan = nullptr;
  // The statement is prepared once and reset after each full walk, so the next iteration starts
  // again from the first row.
  sqlite3_prepare_v2(f.db, "SELECT n, s, f FROM t", -1, &scan, nullptr);
  for (auto _ : state) {
    int64_t sum = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      sum += sqlite3_column_int(scan, 0);
      // The text and the double are read too, so SQLite touches every column, as GetCurrentRecord
      // copies the whole record.
      benchmark::DoNotOptimize(sqlite3_column_text(scan, 1));
      benchmark::DoNotOptimize(sqlite3_column_double(scan, 2));
    }
    sqlite3_reset(scan);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(scan);
  state.counters["records/s"] =
      benchmark::Counter(kRecords, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CursorLookup(benchmark::State& state) {
  Fixture& f = Shared();
  const bool byString = state.range(0) == 1;
  f.cursor->UseIndexOrder(byString ? "byS" : "byN");
  std::vector<unsigned char> key(f.cursor->recordSize), record(f.cursor->recordSize);
  // SqliteLookup uses the same seed, so both engines look up the same sequence of rows. Every
  // probe is a key that exists.
  std::mt19937 random(1);
  for (auto _ : state) {
    for (uint32_t i = 0; i < kLookups; ++i) {
      const uint32_t row = random() % kRecords;
      if (byString) {
        char s[21];
        NameOf(row, s);
        f.ds->PutField(key.data(), 2, s);  // the cursor shows the dataset's layout
      } else {
        int32_t n = KeyOf(row);
        memcpy(key.data(), &n, 4);
        // The int32 key goes in at offset 0, and the field's null byte, at the offset the cursor
        // gives, is set to 0.
        key[f.cursor->fieldDescs[0].nullOffset] = 0;
      }
      // Like the walk, the lookup positions the cursor and then takes one MoveRelative(1) step
      // before reading. This pairs with SQLite's first row of key >= probe.
      f.cursor->MoveToKey(SEARCH_GREATER_EQUAL, 0, 0, key.data());
      f.cursor->MoveRelative(1);
      f.cursor->GetCurrentRecord(record.data());
    }
  }
  state.counters["lookups/s"] =
      benchmark::Counter(kLookups, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SqliteLookup(benchmark::State& state) {
  Fixture& f = Shared();
  const bool byString = state.range(0) == 1;
  sqlite3_stmt* lookup = nullptr;
  // Each query returns the first row, in key order, whose key is at least the probe. The matching
  // index serves both the condition and the ORDER BY.
  sqlite3_prepare_v2(f.db,
                     byString ? "SELECT n, s, f FROM t WHERE s >= ? ORDER BY s LIMIT 1"
                              : "SELECT n, s, f FROM t WHERE n >= ? ORDER BY n LIMIT 1",
                     -1, &lookup, nullptr);
  std::mt19937 random(1);
  for (auto _ : state) {
    for (uint32_t i = 0; i < kLookups; ++i) {
      const uint32_t row = random() % kRecords;
      if (byString) {
        char s[21];
        NameOf(row, s);
        sqlite3_bind_text(lookup, 1, s, -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_int(lookup, 1, KeyOf(row));
      }
      if (sqlite3_step(lookup) == SQLITE_ROW)
        benchmark::DoNotOptimize(sqlite3_column_int(lookup, 0));
      sqlite3_reset(lookup);
    }
  }
  sqlite3_finalize(lookup);
  state.counters["lookups/s"] =
      benchmark::Counter(kLookups, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CursorBookmarks(benchmark::State& state) {
  Fixture& f = Shared();
  f.cursor->UseIndexOrder("byN");
  // The 1000 bookmarks are collected before timing, at random positions in byN order. The seed is
  // 2, independent of the lookups.
  std::vector<std::vector<unsigned char>> marks;
  std::mt19937 random(2);
  for (int i = 0; i < 1000; ++i) {
    // Sequence numbers run from 1 to kRecords, hence the 1 + remainder.
    f.cursor->MoveToSeqNo(1 + random() % kRecords);
    marks.emplace_back(DS_BOOKMARK_SIZE);
    f.cursor->GetCurrentBookMark(marks.back().data());
  }
  std::vector<unsigned char> record(f.cursor->recordSize);
  for (auto _ : state) {
    for (uint32_t i = 0; i < kLookups; ++i) {
      // The loop cycles through the 1000 marks, so each is revisited 100 times per iteration.
      f.cursor->MoveToBookMark(marks[i % marks.size()].data());
      f.cursor->GetCurrentRecord(record.data());
    }
  }
  state.counters["moves/s"] =
      benchmark::Counter(kLookups, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CursorRangeCount(benchmark::State& state) {
  Fixture& f = Shared();
  f.cursor->UseIndexOrder("byN");
  std::vector<unsigned char> low(f.cursor->recordSize), high(f.cursor->recordSize);
  // Keys lie in 0 .. 1000002, so this range covers about half of them.
  int32_t from = 250000, to = 750000;
  memcpy(low.data(), &from, 4);
  memcpy(high.data(), &to, 4);
  for (auto _ : state) {
    // The range is set and dropped on every pass, so each count starts from a cursor with no
    // range.
    f.cursor->SetRange(0, low.data(), 1, high.data(), 1);
    uint32_t count = 0;
    f.cursor->GetRecordCount(&count);
    benchmark::DoNotOptimize(count);
    f.cursor->DropRange();
  }
}

void BM_SqliteRangeCount(benchmark::State& state) {
  Fixture& f = Shared();
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(f.db, "SELECT COUNT(*) FROM t WHERE n BETWEEN 250000 AND 750000", -1, &count,
                     nullptr);
  for (auto _ : state) {
    if (sqlite3_step(count) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int(count, 0));
    sqlite3_reset(count);
  }
  sqlite3_finalize(count);
}

// What a cursor pays to find its place again after each change made elsewhere: 20,000 deletions
// of records spread over a 200,000-record dataset, with a cursor standing in the middle of the
// order that looks after every one (watch 1) or never (watch 0, the deletions alone).
void BM_CursorResync(benchmark::State& state) {
  // Arguments: keyed chooses byN order over the cursor's order without an index, and watching
  // makes the cursor count after each deletion.
  const bool keyed = state.range(0) == 1, watching = state.range(1) == 1;
  constexpr uint32_t kSize = 200000, kDeletions = 20000;
  TKestrel* kestrel = nullptr;
  InitKestrel(&kestrel);
  TDSBASE* made = nullptr;
  kestrel->MakeDS(&made);
  DSBASE* ds = static_cast<DSBASE*>(made);
  ds->AddRef();
  DSFLDDesc field = Field("n", FLDTYPE_INT32);
  ds->Create(1, &field, "resync");
  // Logging is off, so the deletions are not recorded in a change log.
  ds->SetPropA(DSPROP_LOG_CHANGES, 0);
  std::vector<unsigned char> buffer(ds->recordSize);
  for (uint32_t i = 0; i < kSize; ++i) {
    int32_t n = KeyOf(i);
    ds->PutField(buffer.data(), 1, &n);
    ds->InsertRecord(buffer.data(), nullptr);
  }
  DSIDXDesc byN = IndexDesc("byN", {1});
  ds->CreateIndex(&byN);
  TDSCursor* made_cursor = nullptr;
  kestrel->MakeCursor(ds, &made_cursor);
  ExitKestrel(&kestrel);
  DSCursor* watcher = static_cast<DSCursor*>(made_cursor);
  watcher->AddRef();
  if (keyed) watcher->UseIndexOrder("byN");
  // The cursor starts at position 100000, in the middle of its order.
  watcher->MoveToSeqNo(kSize / 2);
  uint32_t rec = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kDeletions; ++i) {
      // The deleted records begin 7920, 15839, 23758, ....
      rec = (rec + 7919) % kSize;  // every record at most once: 7919 is prime to kSize
      // Record numbers start at 1, while rec runs from 0 to kSize - 1.
      ds->DeleteRecord(rec + 1);
      if (watching) {
        uint32_t count = 0;
        watcher->GetRecordCount(&count);
        benchmark::DoNotOptimize(count);
      }
    }
  }
  // kInvert turns the rate into seconds per deletion.
  state.counters["per deletion"] = benchmark::Counter(
      kDeletions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  watcher->Release();
  ds->Release();
}

BENCHMARK(BM_CursorWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorBookmarks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorRangeCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteRangeCount)->Unit(benchmark::kMicrosecond);
// The dataset and rec are set up outside the timed loop, so a second iteration would delete from
// an already-thinned dataset. A single iteration keeps each run deleting from the full 200,000
// records.
BENCHMARK(BM_CursorResync)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"keyed", "watch"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

TABCORE_TWIN("full walk, 1,000,000 records", "BM_CursorWalk", "BM_SqliteWalk");
TABCORE_TWIN("100,000 lookups by int32 key", "BM_CursorLookup/0", "BM_SqliteLookup/0");
TABCORE_TWIN("100,000 lookups by string key", "BM_CursorLookup/1", "BM_SqliteLookup/1");
TABCORE_TWIN("count of a key range", "BM_CursorRangeCount", "BM_SqliteRangeCount");

}  // namespace
