// The round trip of pending changes: 10,000 changes (a third each inserts, deletions and
// modifications) in a 1,000,000-record table with a unique key. Tabcore extracts them as a delta
// and saves it as a packet (GetDelta + StreamDS), then reconciles the error packet that refuses
// 1% of them (the host undoes those) and accepts the rest. Beside it, SQLite's session extension
// records the same changes and produces a changeset, which another database holding the same
// rows, 1% of them changed meanwhile, applies with a handler that leaves out every conflict.
//
// Counters: the cost per change of each phase, and the bytes of the packet or changeset.
#define SQLITE_ENABLE_SESSION 1
// Both macros must be defined before sqlite3.h is included for it to declare the session and
// changeset functions used below.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "platform/safearray.h"
#include "store/dsbase.h"
#include "support/descs.h"
#include "support/kestrel.h"
#include "support/packets.h"
#include "customers.h"
#include "twins.h"

namespace {

using testsupport::Field;
using Clock = std::chrono::steady_clock;

constexpr int32_t kRows = 1000000;
constexpr int32_t kChanges = 10000;
constexpr int32_t kRefusedEvery = 100;  // 1% of the changes

// The changes, both engines alike: change i inserts id kRows + i, deletes id 3i + 1, or sets the
// price of id 3i + 2, by i % 3.
enum class Change { kInsert, kDelete, kModify };
// i % 3 chooses the change: 0 inserts, 1 deletes, 2 modifies.
Change KindOf(int32_t i) {
  return static_cast<Change>(i % 3);
}
// (i / 3) * 3 + i % 3 is i itself, so a deletion or modification targets id i. For example, i = 4
// deletes id 4, i = 5 modifies id 5, and i = 0 inserts id 1000000. No loaded id is touched twice,
// and ids divisible by 3 are never touched.
int32_t TargetOf(int32_t i) {
  return KindOf(i) == Change::kInsert ? kRows + i : (i / 3) * 3 + (KindOf(i) == Change::kDelete ? 1 : 2);
}

// Each call builds the million loaded records and then the index on field 1.
DSBASE* LoadedDataset() {
  DSBASE* ds = LoadedCustomers(kRows);
  DSIDXDesc key = testsupport::IndexDesc("BY_ID", {1}, true);
  ds->CreateIndex(&key);
  return ds;
}

// The record of id: loaded ids are records id + 1 until the changes begin.
void MakeChanges(DSBASE* ds) {
  // The buffer is shared. Inserts overwrite all three fields, and modifications refill it with
  // GetRecord first.
  std::vector<unsigned char> buffer(ds->recordSize, 0);
  char name[21] = "new customer";
  for (int32_t i = 0; i < kChanges; ++i) {
    const int32_t id = TargetOf(i);
    // rec is used only for deletions and modifications. Their targets are distinct loaded ids
    // below kChanges, never inserted ones.
    const uint32_t rec = static_cast<uint32_t>(id) + 1;
    switch (KindOf(i)) {
      case Change::kInsert: {
        const double price = 1.5;
        ds->PutField(buffer.data(), 1, &id);
        ds->PutField(buffer.data(), 2, name);
        ds->PutField(buffer.data(), 3, &price);
        ds->InsertRecord(buffer.data(), nullptr);
        break;
      }
      case Change::kDelete:
        ds->DeleteRecord(rec);
        break;
      case Change::kModify: {
        ds->GetRecord(rec, buffer.data());
        // The new price is twice the loaded id * 0.25, so every modification changes a value. For
        // example, id 2 goes from 0.5 to 1.
        const double price = id * 0.5;
        ds->PutField(buffer.data(), 3, &price);
        ds->ModifyRecord(rec, buffer.data(), nullptr);
        break;
      }
    }
  }
}

// The error packet of a delta: one row for every kRefusedEvery-th change, naming its delta row
// (the new version's row for a modification).
testsupport::Bytes ErrorPacket(DSBASE* delta) {
  DSBASE* errors = static_cast<DSBASE*>(testsupport::NewDataset());
  DSFLDDesc fields[] = {Field("ERROR_RECORDNO", FLDTYPE_INT32),
                        Field("ERROR_MESSAGE", FLDTYPE_STRING, 40),
                        Field("ERROR_RESPONSE", FLDTYPE_INT32),
                        Field("ERROR_CONTEXT", FLDTYPE_STRING, 8),
                        Field("ERROR_CATEGORY", FLDTYPE_INT32),
                        Field("ERROR_CODE", FLDTYPE_INT32),
                        Field("id", FLDTYPE_INT32),
                        Field("name", FLDTYPE_STRING, 20),
                        Field("price", FLDTYPE_FLOAT)};
  errors->Create(9, fields, "errors");
  std::vector<unsigned char> record(errors->recordSize, 0);
  char message[41] = "Record changed by another user";
  char context[9] = "bench";
  // Both response and category are 0, and every error row carries the same code.
  const int32_t zero = 0, code = 8710;
  int32_t change = 0;
  for (uint32_t row = 1; row < delta->nextRecordNumber; ++row) {
    if (delta->recordStatus[row - 1] == RECSTAT_SUPERSEDED) continue;  // its pair's first half
    // The 1st, 101st, 201st, ... counted delta rows are refused. When the delta counts 10,000
    // changes, that makes 100 error rows.
    if (change++ % kRefusedEvery != 0) continue;
    // ERROR_RECORDNO names the delta's own row number.
    const int32_t number = static_cast<int32_t>(row);
    errors->PutField(record.data(), 1, &number);
    errors->PutField(record.data(), 2, message);
    errors->PutField(record.data(), 3, &zero);
    errors->PutField(record.data(), 4, context);
    errors->PutField(record.data(), 5, &zero);
    errors->PutField(record.data(), 6, &code);
    // The three fields copied from the table (id, name, price) are left blank null in every error
    // row.
    for (uint32_t k = 7; k <= 9; ++k)
      errors->PutBlank(record.data(), 0, k, BLANK_NULL);
    errors->InsertRecord(record.data(), nullptr);
  }
  SAFEARRAY* packet = nullptr;
  // The packet bytes are copied out before the SAFEARRAY and the error dataset are released.
  errors->StreamDS(&packet);
  testsupport::Bytes bytes = testsupport::FromArray(packet);
  SafeArrayDestroy(packet);
  errors->Release();
  return bytes;
}

// Only the status argument is used. ERR_NONE gets RECONCILE_UNDO, and any other status leaves the
// row pending.
uint32_t TABCORE_CALLBACK UndoRefused(uintptr_t, uint32_t status, uint8_t, int32_t, uint32_t,
                                      char*, char*, unsigned char*, unsigned char*,
                                      unsigned char*) {
  return status == ERR_NONE ? RECONCILE_UNDO : RECONCILE_PENDING;
}

void BM_TabcoreDeltaRoundTrip(benchmark::State& state) {
  double deltaNs = 0, reconcileNs = 0, packetBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Loading and making the changes are untimed, so the timed phases start from the same 10,000
    // pending changes.
    DSBASE* ds = LoadedDataset();
    MakeChanges(ds);
    state.ResumeTiming();

    const Clock::time_point start = Clock::now();
    TDSBASE* delta = nullptr;
    // GetDelta and StreamDS are timed together as the delta phase.
    ds->GetDelta(&delta);
    SAFEARRAY* packet = nullptr;
    delta->StreamDS(&packet);
    const Clock::time_point extracted = Clock::now();

    state.PauseTiming();
    // The error packet is built from the delta just extracted, outside the timing.
    const testsupport::Bytes errors = ErrorPacket(static_cast<DSBASE*>(delta));
    SAFEARRAY* errorArray = testsupport::ToArray(errors);
    // cElements of the packet's only dimension is its length in elements.
    packetBytes = packet->rgsabound[0].cElements;
    state.ResumeTiming();

    const Clock::time_point reconciling = Clock::now();
    // The delta packet and the error packet go in together, with 0 and the callback. This whole
    // call is the settle phase.
    const DSStatus status = ds->Reconcile(packet, errorArray, 0, UndoRefused);
    const Clock::time_point reconciled = Clock::now();
    // Even when the reconcile fails, this iteration's times are still added to the totals.
    if (status != ERR_NONE) state.SkipWithError("reconcile failed");
    deltaNs += Nanoseconds(start, extracted);
    reconcileNs += Nanoseconds(reconciling, reconciled);

    state.PauseTiming();
    SafeArrayDestroy(packet);
    SafeArrayDestroy(errorArray);
    delta->Release();
    ds->Release();
    state.ResumeTiming();
  }
  const double changes = static_cast<double>(kChanges) * static_cast<double>(state.iterations());
  state.counters["delta ns/change"] = deltaNs / changes;
  state.counters["settle ns/change"] = reconcileNs / changes;
  state.counters["packet bytes"] = packetBytes;
}

// The rows match LoadedCustomers: ids 0 .. kRows - 1, with price id * 0.25.
sqlite3* LoadedDatabase() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, price REAL)", nullptr,
               nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, 'customer', ?)", -1, &insert, nullptr);
  for (int32_t id = 0; id < kRows; ++id) {
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_double(insert, 2, id * 0.25);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

// Each change prepares, binds two parameters, steps once and finalizes its own statement, so
// preparation is part of each change.
void Run(sqlite3* db, const char* sql, int32_t a, double b) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  sqlite3_bind_int(statement, 1, a);
  sqlite3_bind_double(statement, 2, b);
  sqlite3_step(statement);
  sqlite3_finalize(statement);
}

void MakeChanges(sqlite3* db) {
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int32_t i = 0; i < kChanges; ++i) {
    const int32_t id = TargetOf(i);
    switch (KindOf(i)) {
      case Change::kInsert:
        Run(db, "INSERT INTO t VALUES(?1, 'new customer', ?2)", id, 1.5);
        break;
      case Change::kDelete:
        // ?2 = ?2 is true for the bound 0, so only the id decides the delete. The condition gives
        // the statement a second parameter for Run to bind.
        Run(db, "DELETE FROM t WHERE id = ?1 AND ?2 = ?2", id, 0);
        break;
      case Change::kModify:
        Run(db, "UPDATE t SET price = ?2 WHERE id = ?1", id, id * 0.5);
        break;
    }
  }
  // All 10,000 changes run in one transaction.
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// The other side's own changes meanwhile: every kRefusedEvery-th change meets one.
void MakeConflicts(sqlite3* db) {
  // Conflicts are made for i = 0, 100, ..., 9900, which is 100 of them. For i = 0, the other side
  // already holds id 1000000 when the insert arrives. For i = 100 and i = 200, the row being
  // deleted or updated has had its price set to -1.
  for (int32_t i = 0; i < kChanges; i += kRefusedEvery) {
    const int32_t id = TargetOf(i);
    if (KindOf(i) == Change::kInsert) {
      Run(db, "INSERT INTO t VALUES(?1, 'theirs', ?2)", id, 9.0);
    } else {
      Run(db, "UPDATE t SET price = ?2 WHERE id = ?1", id, -1.0);
    }
  }
}

// Every conflicting change is left out and the apply carries on with the rest.
int OmitConflict(void*, int, sqlite3_changeset_iter*) {
  return SQLITE_CHANGESET_OMIT;
}

void BM_SqliteChangesetRoundTrip(benchmark::State& state) {
  double deltaNs = 0, applyNs = 0, changesetBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* local = LoadedDatabase();
    sqlite3* other = LoadedDatabase();
    MakeConflicts(other);
    sqlite3_session* session = nullptr;
    // The session is attached to t before MakeChanges, so it records all 10,000 changes. The other
    // database is loaded and given its conflicts before this, outside the timing.
    sqlite3session_create(local, "main", &session);
    sqlite3session_attach(session, "t");
    MakeChanges(local);
    state.ResumeTiming();

    const Clock::time_point start = Clock::now();
    int size = 0;
    void* changeset = nullptr;
    // Producing the changeset is the delta phase. Applying it to the other database is the settle
    // phase.
    sqlite3session_changeset(session, &size, &changeset);
    const Clock::time_point extracted = Clock::now();
    const int status =
        sqlite3changeset_apply(other, size, changeset, nullptr, OmitConflict, nullptr);
    const Clock::time_point applied = Clock::now();
    if (status != SQLITE_OK) state.SkipWithError("apply failed");
    deltaNs += Nanoseconds(start, extracted);
    applyNs += Nanoseconds(extracted, applied);
    changesetBytes = size;

    state.PauseTiming();
    // The changeset buffer comes from SQLite, so sqlite3_free releases it.
    sqlite3_free(changeset);
    sqlite3session_delete(session);
    sqlite3_close(local);
    sqlite3_close(other);
    state.ResumeTiming();
  }
  const double changes = static_cast<double>(kChanges) * static_cast<double>(state.iterations());
  state.counters["delta ns/change"] = deltaNs / changes;
  state.counters["settle ns/change"] = applyNs / changes;
  state.counters["changeset bytes"] = changesetBytes;
}

TABCORE_TWIN("10,000 changes in 1M records: delta out, then settled (1% refused)",
             "BM_TabcoreDeltaRoundTrip", "BM_SqliteChangesetRoundTrip");

}  // namespace

// Each iteration loads a million records untimed (two databases on the SQLite side), so the
// iteration count is fixed at 3.
BENCHMARK(BM_TabcoreDeltaRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteChangesetRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(3);
