// The resolver: a delta packet applied, inside one transaction, to the table its host names
// (ResolveOptions::table), which must be the one its "DATASET_CONTEXT" names, with an error
// packet back for the changes the database did not take. A delta is outside input: the host
// pins the table, may pin the columns, and the number of changes and deletions is capped by
// default (ResolveOptions).
//
// Every change runs under a savepoint as one parameterized statement (identifiers quoted):
// an insert of the fields that are not blank (so that blank ones take the column's default; a
// column the database generates, such as a serial key, is left to it also when it holds a
// provisional number of 0 or below, so that a host can insert several new rows under distinct
// provisional keys), an update that sets only the changed fields, a delete. Updates and deletes
// find their row by the original key and, by the update mode, the original values of the changed
// fields or of all fields (NULL-safe); BLOB fields are never compared. A change that affects no
// row, more than one row, or that the database refuses becomes an error row:
//   "ERROR_RECORDNO"  the delta row (the new version's row for a modification)
//   "ERROR_MESSAGE"   the database's message, "Record changed by another user" or
//                     "Record deleted by another user"
//   "ERROR_CODE"      9729 unique or primary key violation, 8710 the original no longer
//                     matches, 11950 CHECK, NOT NULL or foreign key, else the database's code
//   "ERROR_CATEGORY"  one of the kCategory values below
//   "ERROR_RESPONSE"  1 when the transaction committed, 2 when it was rolled back (so that
//                     Reconcile accepts nothing of it)
//   "ERROR_CONTEXT"   the database's own code as text and the statement's kind
// followed by the row as the database holds it now, read back by key (blank when it is gone).
// More errors than the maximum roll the whole transaction back; the resolver stops at that error.
#ifndef TABCORE_SQL_RESOLVER_H
#define TABCORE_SQL_RESOLVER_H

#include <string>
#include <vector>

#include "sql/backend.h"
#include "sql/provider.h"

namespace tabsql {

enum class UpdateMode {
  kKey,      // the key alone: the last writer wins
  kChanged,  // the key and the original values of the fields this change sets
  kAll,      // the key and the original values of every field
};

constexpr int32_t kCategoryKeyViolation = 1;
constexpr int32_t kCategoryRecordChanged = 2;
constexpr int32_t kCategoryRecordDeleted = 3;
constexpr int32_t kCategoryConstraint = 4;
constexpr int32_t kCategoryDatabase = 5;

constexpr int32_t kResponseCommitted = 1;
constexpr int32_t kResponseRolledBack = 2;

// Defaults of the limits below: a delta is outside input, so a default must be the safe one.
// 10,000 changes is far more than a person edits between two applies, yet bounds the time the
// write lock is held: on a 2-core machine SQLite takes a delta of 10,000 modifications in about
// a quarter of a second (tabcore apply, load included), where one of 1,000,000 held the lock for
// 50 s; PostgreSQL under the load test's contention takes 3 to 5 s. 1,000 deletions is more than
// anyone deletes by hand; a purge of more is an operator's job, who raises the limit for it.
// 10 s is the busy time-out SQLite connections have always had here.
constexpr int32_t kDefaultMaxChanges = 10000;
constexpr int32_t kDefaultMaxDeletes = 1000;
constexpr uint32_t kDefaultTimeoutMs = 10000;

struct ResolveOptions {
  UpdateMode mode = UpdateMode::kChanged;
  // The table this resolver may write (name parts), given by the host and never taken from the
  // delta: the table, key and columns a delta names are whatever its sender claims. Required: an
  // empty table refuses every delta (kNoTable). Refused before anything runs: a delta whose
  // context names another table (compared part by part, exactly), or a key other than the
  // table's primary key; and any delta when the table is a system catalogue of the database
  // (SqlBackend::LocateTable: SQLite's sqlite_* tables, PostgreSQL's pg_catalog,
  // information_schema and other pg_* schemas, also reached through the search_path, and every
  // name with a part beginning with pg_ or information_schema in any case). On PostgreSQL the
  // statements name the table as the catalogue resolved it, schema included.
  std::vector<std::string> table;
  // The columns a delta may write (insert a value into, or set); empty: every column. A delta
  // that would write any other column is refused as a whole (kColumn) before anything runs.
  // Name the key columns too when inserts are allowed; a key column the database generates and
  // a new row leaves blank (or gives a provisional number of 0 or below) is not written.
  std::vector<std::string> columns;
  // The most changes (each insertion, modification or deletion counts one) and, of them,
  // deletions that a delta may hold; -1: no limit. A delta over either is refused whole
  // (kTooManyChanges, kTooManyDeletes) before anything runs.
  int32_t maxChanges = kDefaultMaxChanges;
  int32_t maxDeletes = kDefaultMaxDeletes;
  // How long the transaction waits, in milliseconds; 0: no time-out. SQLite: the busy time-out
  // of the connection, for the write lock (BEGIN IMMEDIATE) and the commit; PostgreSQL:
  // statement_timeout, set with SET LOCAL for the transaction only, for every statement
  // including its waits for row locks. When it passes, the whole transaction is rolled back and
  // the call fails with an error of kind kTimeout (it is no error row: the change was not
  // refused, the database was busy).
  uint32_t timeoutMs = kDefaultTimeoutMs;
  // Errors allowed before the transaction is rolled back: 0 = all or nothing, -1 = no limit.
  int32_t maxErrors = 0;
  // Called just before the COMMIT (before = true) and just after it (false), so that a host can
  // order the commits of several connections; may be null.
  void (*commitHook)(void* data, bool before) = nullptr;
  void* commitHookData = nullptr;
  // Called after each change is tried, with the number tried so far and the number in the delta,
  // so that a host can show how far a long apply has come; may be null.
  void (*progress)(void* data, uint32_t done, uint32_t total) = nullptr;
  void* progressData = nullptr;
};

// Why a delta was refused before anything ran against the database.
enum class Refusal {
  kNone,
  kNoTable,         // ResolveOptions::table is empty
  kSystemTable,     // ResolveOptions::table is a system catalogue
  kOtherTable,      // the delta names another table
  kKey,             // the delta's key is not the table's primary key
  kColumn,          // the delta writes a column outside ResolveOptions::columns
  kTooManyChanges,  // more changes than ResolveOptions::maxChanges
  kTooManyDeletes,  // more deletions than ResolveOptions::maxDeletes
};

struct ResolveResult {
  bool committed = false;
  uint32_t applied = 0;  // changes the database took (committed or rolled back with the rest)
  uint32_t errors = 0;
  // Why the call refused the delta (the status is ERR_INVALID_PARAMETER then); kNone otherwise.
  Refusal refusal = Refusal::kNone;
  // The error packet: error fields, then the delta's fields; zero rows when every change went in.
  SAFEARRAY* errorPacket = nullptr;
  // After a commit, one row per applied insert or modification as the database holds it now
  // (server-generated keys and defaults included): "DELTA_RECORDNO", then the delta's fields.
  SAFEARRAY* refreshPacket = nullptr;

  ResolveResult() = default;
  ResolveResult(const ResolveResult&) = delete;
  ResolveResult& operator=(const ResolveResult&) = delete;
  ~ResolveResult();  // destroys both packets
};

// Applies the delta packet. The call fails (and nothing is committed) when the packet cannot be
// read, carries no table context, is refused by the options (result->refusal says why; nothing
// ran against the database but catalogue reads), the transaction cannot begin or commit, or the
// time-out passes; a change the database refuses is not a failure but an error row.
SqlStatus Resolve(SqlBackend& backend, SAFEARRAY* delta, const ResolveOptions& options,
                  ResolveResult* result);

}  // namespace tabsql

#endif  // TABCORE_SQL_RESOLVER_H
