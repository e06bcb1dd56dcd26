// Indexes against SQLite's in-memory database on the same rows: building an index over a million
// records (int32 key, string key of ASCII or cp1252 text, two-field key), then inserts, deletes
// and key-changing modifications with three indexes maintained. Below them, the entry array on its
// own (a middle insert with a middle remove, a full walk) and a cursor walking a whole index.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdio.h>
#include <unistd.h>
#include <sqlite3.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "index/dsidx.h"
#include "index/entries.h"
#include "platform/codepage.h"
#include "platform/collation_ties.h"
#include "platform/locale_cache.h"
#include "platform/strings.h"
#include "store/dsbase.h"
#include "support/descs.h"
#include "support/kestrel.h"
#include "twins.h"

namespace {

using testsupport::Field;
using testsupport::IndexDesc;

constexpr uint32_t kRecords = 1000000;

enum KeyKind { kInt, kAscii, kCp1252, kTwoFields };

struct Row {
  int32_t n;
  char s[21];
};

// Row i: a pseudo-random number and a 20-character name; cp1252 names carry accented letters.
Row MakeRow(uint32_t i, bool cp1252) {
  static const char* const kAscii[] = {"anna", "bernd", "clara", "dieter", "emil", "frieda"};
  static const char* const kAccented[] = {"\xC4nna",
                                          "b\xE9rnd",
                                          "cl\xE4ra",
                                          "d\xEEter",
                                          "\xE9mil",
                                          "fr\xEF"
                                          "eda"};
  Row row;
  row.n = static_cast<int32_t>((i * 2654435761u) % 1000003u);
  snprintf(row.s, sizeof row.s, "%s-%013u", (cp1252 ? kAccented : kAscii)[i % 6],
           (i * 40503u) % 9999991u);
  return row;
}

DSIDXDesc KeyDesc(KeyKind kind) {
  switch (kind) {
    case kInt:
      return IndexDesc("byN", {1});
    case kTwoFields:
      return IndexDesc("byNS", {1, 2});
    default:
      return IndexDesc("byS", {2});
  }
}

// A dataset of (n int32, s string(20)) with the rows; cp1252 text under the German locale.
DSBASE* MakeDataset(uint32_t records, bool cp1252) {
  DSBASE* ds = static_cast<DSBASE*>(testsupport::NewDataset());
  DSFLDDesc fields[] = {Field("n", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 20)};
  ds->Create(2, fields, "bench");
  if (cp1252) ds->locale = 0x0407;
  ds->SetPropA(DSPROP_LOG_CHANGES, 0);
  std::vector<unsigned char> buffer(ds->recordSize);
  for (uint32_t i = 0; i < records; ++i) {
    Row row = MakeRow(i, cp1252);
    ds->PutField(buffer.data(), 1, &row.n);
    ds->PutField(buffer.data(), 2, row.s);
    ds->InsertRecord(buffer.data(), nullptr);
  }
  return ds;
}

sqlite3* MakeSqlite(uint32_t records, bool cp1252) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(n INTEGER, s TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?)", -1, &insert, nullptr);
  for (uint32_t i = 0; i < records; ++i) {
    Row row = MakeRow(i, cp1252);
    sqlite3_bind_int(insert, 1, row.n);
    sqlite3_bind_text(insert, 2, row.s, -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

const char* SqliteIndex(KeyKind kind) {
  switch (kind) {
    case kInt:
      return "CREATE INDEX byN ON t(n)";
    case kTwoFields:
      return "CREATE INDEX byNS ON t(n, s)";
    default:
      return "CREATE INDEX byS ON t(s)";
  }
}

void BM_IndexBuild(benchmark::State& state) {
  const KeyKind kind = static_cast<KeyKind>(state.range(0));
  DSBASE* ds = MakeDataset(kRecords, kind == kCp1252);
  for (auto _ : state) {
    DSIDXDesc desc = KeyDesc(kind);
    ds->CreateIndex(&desc);
    state.PauseTiming();
    ds->RemoveIndex(desc.name);
    state.ResumeTiming();
  }
  ds->Release();
}

// SQLite's collation on the ICU collator behind Tabcore's string keys, as an ICU collation
// registered with SQLite would run it: the dataset locale's collator, the 8-bit text decoded from
// the locale's code page, and the same tie-break of hyphens and apostrophes. (Tabcore itself
// orders plain Latin text by tables read off that collator, which answer the same.)
int LocaleCollation(void* locale, int n1, const void* s1, int n2, const void* s2) {
  const platform::LocaleEntry* entry = platform::FindLocale(*static_cast<const LCID*>(locale));
  const char* a = static_cast<const char*>(s1);
  const char* b = static_cast<const char*>(s2);
  UChar u1[64];
  UChar u2[64];
  if (entry == nullptr || n1 >= 64 || n2 >= 64) return 0;  // the benchmark's names are shorter
  const int32_t l1 = platform::DecodeText(*entry->codePage, a, static_cast<size_t>(n1), u1);
  const int32_t l2 = platform::DecodeText(*entry->codePage, b, static_cast<size_t>(n2), u2);
  UCollationResult result = ucol_strcoll(entry->collator[platform::kCaseSensitive], u1, l1, u2, l2);
  if (result == UCOL_EQUAL)
    result = platform::CompareIgnoredPunctuation(a, static_cast<size_t>(n1), b, static_cast<size_t>(n2));
  return result;
}

const char* SqliteCollatedIndex(KeyKind kind) {
  return kind == kTwoFields ? "CREATE INDEX byNS ON t(n, s COLLATE locale)"
                            : "CREATE INDEX byS ON t(s COLLATE locale)";
}

// SQLite's index build, in byte order or with the locale collation.
void SqliteIndexBuild(benchmark::State& state, bool collated) {
  const KeyKind kind = static_cast<KeyKind>(state.range(0));
  static const LCID kDefault = 0, kGerman = 0x0407;  // the datasets' locales
  sqlite3* db = MakeSqlite(kRecords, kind == kCp1252);
  sqlite3_create_collation_v2(db, "locale", SQLITE_UTF8,
                              const_cast<LCID*>(kind == kCp1252 ? &kGerman : &kDefault),
                              LocaleCollation, nullptr);
  for (auto _ : state) {
    sqlite3_exec(db, collated ? SqliteCollatedIndex(kind) : SqliteIndex(kind), nullptr, nullptr,
                 nullptr);
    state.PauseTiming();
    sqlite3_exec(db,
                 "DROP INDEX IF EXISTS byN; DROP INDEX IF EXISTS byS; DROP INDEX IF EXISTS byNS",
                 nullptr, nullptr, nullptr);
    state.ResumeTiming();
  }
  sqlite3_close(db);
}

void BM_SqliteIndexBuild(benchmark::State& state) {
  SqliteIndexBuild(state, false);
}

// The fair twin of a string key: SQLite ordering by the same comparison.
void BM_SqliteCollatedIndexBuild(benchmark::State& state) {
  SqliteIndexBuild(state, true);
}

enum Operation { kInsert, kDelete, kModify };

// Three indexes (n, s, n+s) over the records, then `operations` changes of one kind.
void BM_IndexMaintain(benchmark::State& state) {
  const Operation op = static_cast<Operation>(state.range(0));
  const uint32_t operations = static_cast<uint32_t>(state.range(1));
  const uint32_t records = static_cast<uint32_t>(state.range(2));
  for (auto _ : state) {
    state.PauseTiming();
    DSBASE* ds = MakeDataset(records, false);
    for (KeyKind kind : {kInt, kAscii, kTwoFields}) {
      DSIDXDesc desc = KeyDesc(kind);
      ds->CreateIndex(&desc);
    }
    std::vector<unsigned char> buffer(ds->recordSize);
    std::mt19937 random(1);
    state.ResumeTiming();
    for (uint32_t i = 0; i < operations; ++i) {
      const uint32_t rec = 1 + static_cast<uint32_t>(random() % records);
      if (op == kInsert) {
        Row row = MakeRow(records + i, false);
        ds->PutField(buffer.data(), 1, &row.n);
        ds->PutField(buffer.data(), 2, row.s);
        ds->InsertRecord(buffer.data(), nullptr);
      } else if (op == kDelete) {
        ds->DeleteRecord(rec);  // an already deleted record is refused and costs little
      } else {
        if (ds->GetRecord(rec, buffer.data()) != ERR_NONE) continue;
        int32_t n = static_cast<int32_t>(random());
        ds->PutField(buffer.data(), 1, &n);
        ds->ModifyRecord(rec, buffer.data(), nullptr);
      }
    }
    state.PauseTiming();
    ds->Release();
    state.ResumeTiming();
  }
  state.counters["per change"] = benchmark::Counter(
      operations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SqliteMaintain(benchmark::State& state) {
  const Operation op = static_cast<Operation>(state.range(0));
  const uint32_t operations = static_cast<uint32_t>(state.range(1));
  const uint32_t records = static_cast<uint32_t>(state.range(2));
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = MakeSqlite(records, false);
    for (KeyKind kind : {kInt, kAscii, kTwoFields})
      sqlite3_exec(db, SqliteIndex(kind), nullptr, nullptr, nullptr);
    const char* sql = op == kInsert   ? "INSERT INTO t VALUES(?,?)"
                      : op == kDelete ? "DELETE FROM t WHERE rowid = ?"
                                      : "UPDATE t SET n = ? WHERE rowid = ?";
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    std::mt19937 random(1);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (uint32_t i = 0; i < operations; ++i) {
      const uint32_t rec = 1 + static_cast<uint32_t>(random() % records);
      if (op == kInsert) {
        Row row = MakeRow(records + i, false);
        sqlite3_bind_int(stmt, 1, row.n);
        sqlite3_bind_text(stmt, 2, row.s, -1, SQLITE_TRANSIENT);
      } else if (op == kDelete) {
        sqlite3_bind_int(stmt, 1, static_cast<int>(rec));
      } else {
        sqlite3_bind_int(stmt, 1, static_cast<int>(random()));
        sqlite3_bind_int(stmt, 2, static_cast<int>(rec));
      }
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.counters["per change"] = benchmark::Counter(
      operations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void KeyKinds(benchmark::internal::Benchmark* b) {
  for (int kind : {kInt, kAscii, kCp1252, kTwoFields})
    b->Arg(kind);
  b->Unit(benchmark::kMillisecond)->Iterations(1);
}

// Each kind of change at two sizes: a tenth of the records changed, so that the time per change
// shows how it grows with the table.
void Operations(benchmark::internal::Benchmark* b) {
  for (int64_t records : {100000, 1000000})
    for (int op : {kInsert, kDelete, kModify})
      b->Args({op, records / 10, records});
  b->Unit(benchmark::kMillisecond)->Iterations(1);
}

// Heap bytes per record of the store with its default order, and of each index, beside SQLite's
// in-memory table and its indexes over the same rows (SQLite's own count of its memory).
void BM_Memory(benchmark::State& state) {
  auto heap = [] {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);  // small blocks and mapped ones
  };
  // The pages in memory: capacity that growth reserved but nothing wrote yet is mapped, not
  // resident.
  auto resident = [] {
    long pages = 0, residentPages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0.0;
    if (fscanf(statm, "%ld %ld", &pages, &residentPages) != 2) residentPages = 0;
    fclose(statm);
    return static_cast<double>(residentPages) * static_cast<double>(sysconf(_SC_PAGESIZE));
  };
  for (auto _ : state) {
    const double before = heap();
    const double residentBefore = resident();
    DSBASE* ds = MakeDataset(kRecords, false);
    state.counters["store B/rec"] = (heap() - before) / kRecords;
    state.counters["store resident B/rec"] = (resident() - residentBefore) / kRecords;
    state.counters["default order B/rec"] =
        static_cast<double>(ds->defaultOrder->entries.Bytes()) / kRecords;
    for (KeyKind kind : {kInt, kAscii, kTwoFields}) {
      DSIDXDesc desc = KeyDesc(kind);
      const double at = heap();
      ds->CreateIndex(&desc);
      DSIDX* index = nullptr;
      ds->FindIndex(desc.name, &index);
      state.counters[std::string(desc.name) + " B/rec"] = (heap() - at) / kRecords;
      state.counters[std::string(desc.name) + " slots B/rec"] =
          static_cast<double>(index->entries.SlotBytes()) / kRecords;
    }
    ds->Release();
    const double used = static_cast<double>(sqlite3_memory_used());
    sqlite3* db = MakeSqlite(kRecords, false);
    state.counters["sqlite table B/rec"] =
        (static_cast<double>(sqlite3_memory_used()) - used) / kRecords;
    for (KeyKind kind : {kInt, kAscii, kTwoFields}) {
      const double at = static_cast<double>(sqlite3_memory_used());
      sqlite3_exec(db, SqliteIndex(kind), nullptr, nullptr, nullptr);
      state.counters[std::string("sqlite ") + KeyDesc(kind).name + " B/rec"] =
          (static_cast<double>(sqlite3_memory_used()) - at) / kRecords;
    }
    sqlite3_close(db);
  }
}

// An entry array of kRecords entries, filled by appending as an index without key fields is.
void FillEntries(IndexEntries* entries) {
  entries->Grow(kRecords + 2);
  for (uint32_t rec = 1; rec <= kRecords + 1; ++rec) {
    entries->Reserve(rec);
    if (rec <= kRecords) entries->InsertAt(rec, rec);
  }
}

// One insert and one remove at random positions of a million entries.
void BM_EntriesInsertRemove(benchmark::State& state) {
  IndexEntries entries;
  FillEntries(&entries);
  std::mt19937 random(1);
  for (auto _ : state) {
    entries.Reserve(kRecords + 1);
    entries.InsertAt(1 + static_cast<uint32_t>(random() % (kRecords + 1)), kRecords + 1);
    entries.RemoveAt(1 + static_cast<uint32_t>(random() % (kRecords + 1)));
  }
  state.counters["pairs/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// Every entry read in order, the access pattern of a cursor's walk.
void BM_EntriesWalk(benchmark::State& state) {
  IndexEntries entries;
  FillEntries(&entries);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t p = 1; p <= entries.Count(); ++p)
      sum += entries.At(p);
    benchmark::DoNotOptimize(sum);
  }
}

// A cursor on the string index reads every record from BOF to EOF.
void BM_IndexCursorWalk(benchmark::State& state) {
  DSBASE* ds = MakeDataset(kRecords, false);
  DSIDXDesc desc = KeyDesc(kAscii);
  ds->CreateIndex(&desc);
  TKestrel* kestrel = nullptr;
  InitKestrel(&kestrel);
  TDSCursor* cursor = nullptr;
  kestrel->MakeCursor(ds, &cursor);
  ExitKestrel(&kestrel);
  cursor->AddRef();
  cursor->UseIndexOrder(desc.name);
  std::vector<unsigned char> buffer(ds->recordSize);
  for (auto _ : state) {
    uint32_t records = 0;
    cursor->MoveToBOF();
    while (cursor->MoveRelative(1) == ERR_NONE && cursor->GetCurrentRecord(buffer.data()) == 0)
      ++records;
    benchmark::DoNotOptimize(records);
  }
  cursor->Release();
  ds->Release();
}

BENCHMARK(BM_IndexBuild)->Apply(KeyKinds);
BENCHMARK(BM_SqliteIndexBuild)->Apply(KeyKinds);
BENCHMARK(BM_SqliteCollatedIndexBuild)
    ->Arg(kAscii)
    ->Arg(kCp1252)
    ->Arg(kTwoFields)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_IndexMaintain)->Apply(Operations);
BENCHMARK(BM_SqliteMaintain)->Apply(Operations);
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EntriesInsertRemove);
BENCHMARK(BM_EntriesWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexCursorWalk)->Unit(benchmark::kMillisecond);

TABCORE_TWIN("index build, int32 key", "BM_IndexBuild/0", "BM_SqliteIndexBuild/0");
TABCORE_TWIN("index build, string(20) ASCII", "BM_IndexBuild/1", "BM_SqliteIndexBuild/1");
TABCORE_TWIN("index build, string(20) cp1252", "BM_IndexBuild/2", "BM_SqliteIndexBuild/2");
TABCORE_TWIN("index build, two fields", "BM_IndexBuild/3", "BM_SqliteIndexBuild/3");
TABCORE_TWIN("index build, string(20) ASCII, SQLite with the locale collation", "BM_IndexBuild/1",
             "BM_SqliteCollatedIndexBuild/1");
TABCORE_TWIN("index build, string(20) cp1252, SQLite with the locale collation", "BM_IndexBuild/2",
             "BM_SqliteCollatedIndexBuild/2");
TABCORE_TWIN("index build, two fields, SQLite with the locale collation", "BM_IndexBuild/3",
             "BM_SqliteCollatedIndexBuild/3");
TABCORE_TWIN("10,000 inserts, three indexes, 100,000 records", "BM_IndexMaintain/0/10000/100000", "BM_SqliteMaintain/0/10000/100000");
TABCORE_TWIN("10,000 deletes, three indexes, 100,000 records", "BM_IndexMaintain/1/10000/100000", "BM_SqliteMaintain/1/10000/100000");
TABCORE_TWIN("10,000 key-changing modifications, three indexes, 100,000 records", "BM_IndexMaintain/2/10000/100000", "BM_SqliteMaintain/2/10000/100000");
TABCORE_TWIN("100,000 inserts, three indexes, 1,000,000 records", "BM_IndexMaintain/0/100000/1000000", "BM_SqliteMaintain/0/100000/1000000");
TABCORE_TWIN("100,000 deletes, three indexes, 1,000,000 records", "BM_IndexMaintain/1/100000/1000000", "BM_SqliteMaintain/1/100000/1000000");
TABCORE_TWIN("100,000 key-changing modifications, three indexes, 1,000,000 records", "BM_IndexMaintain/2/100000/1000000", "BM_SqliteMaintain/2/100000/1000000");

}  // namespace
