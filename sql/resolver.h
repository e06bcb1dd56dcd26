// The resolver: a delta packet applied to the table its "DATASET_CONTEXT" names, inside one
// transaction, with an error packet back for the changes the database did not take.
//
// Every change runs under a savepoint as one parameterized statement (identifiers quoted):
// an insert of the fields that are not blank (so that blank ones take the column's default; a
// column the database generates, such as a serial key, is left to it also when it holds a
// provisional number of 0 or below, so that a host can insert several new rows under distinct
// provisional keys), an update that sets only the changed fields, a delete. Updates and deletes find their row by the
// original key and, by the update mode, the original values of the changed fields or of all
// fields (NULL-safe); BLOB fields are never compared. A change that affects no row, more than one
// row, or that the database refuses becomes an error row:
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

struct ResolveOptions {
  UpdateMode mode = UpdateMode::kChanged;
  // The table this resolver may write (name parts). The table, key and columns a delta names come
  // from whoever sent it; when this is set, a delta whose context names another table, or a key
  // other than the table's primary key, is refused before anything runs. Empty: the delta's
  // context is trusted.
  std::vector<std::string> table;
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

struct ResolveResult {
  bool committed = false;
  uint32_t applied = 0;  // changes the database took (committed or rolled back with the rest)
  uint32_t errors = 0;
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
// read, carries no table context, or the transaction cannot begin or commit; a refused change is
// not a failure but an error row.
SqlStatus Resolve(SqlBackend& backend, SAFEARRAY* delta, const ResolveOptions& options,
                  ResolveResult* result);

}  // namespace tabsql

#endif  // TABCORE_SQL_RESOLVER_H
