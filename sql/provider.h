// The provider: a SQL query, or a whole table, as a dataset or a full data packet.
//
// Column types become field types: integers by width, REAL/DOUBLE float, NUMERIC(p,s) BCD(p,s),
// TEXT/VARCHAR(n) string(n) or of the longest value (a text longer than a string field can hold
// becomes a text BLOB), DATE, TIME, TIMESTAMP, BOOLEAN bool16, BLOB/BYTEA BLOB. The key of the
// table (its primary key unless the caller names one) becomes the unique "DEFAULT_ORDER", and the
// table, its key and the column of each field travel in "DATASET_CONTEXT" into every delta.
#ifndef TABCORE_SQL_PROVIDER_H
#define TABCORE_SQL_PROVIDER_H

#include <string>
#include <vector>

#include "sql/backend.h"
#include "tabcore/tabcore.h"

namespace tabsql {

// The outcome of a provider or resolver call: ok, or the library's status or the database's
// refusal with a message.
struct SqlStatus {
  DSStatus status = ERR_NONE;  // the library's status; ERR_NOT_APPLICABLE for a database refusal
  SqlError error;              // the database's refusal, when there was one
  std::string message;
  bool ok() const { return status == ERR_NONE; }
};

struct FetchOptions {
  // The table changes go to, as name parts. Empty: the table fetched by FetchTable, or the one
  // table every column of the query that is not computed comes from, when the database tells;
  // else none, and the dataset cannot be resolved.
  std::vector<std::string> table;
  // The key columns. Empty: the table's primary key.
  std::vector<std::string> key;
  // The dataset's name; empty: the table's last name part, or "QUERY".
  std::string name;
};

// Runs the query with the parameters and makes a new dataset of its rows; *dataset receives it
// with one reference held for the caller.
SqlStatus FetchQuery(SqlBackend& backend, const std::string& query,
                     const std::vector<SqlValue>& params, const FetchOptions& options,
                     TDSBASE** dataset);
// Every row of a table (name parts).
SqlStatus FetchTable(SqlBackend& backend, const std::vector<std::string>& table,
                     TDSBASE** dataset);
// The same as a full data packet, which the caller destroys with SafeArrayDestroy.
SqlStatus FetchPacket(SqlBackend& backend, const std::string& query,
                      const std::vector<SqlValue>& params, const FetchOptions& options,
                      SAFEARRAY** packet);

// A new, not created dataset with one reference held for the caller; null when memory is short.
TDSBASE* NewDataset();
// A cursor on the dataset with one reference held for the caller; null on failure.
TDSCursor* NewCursor(TDSBASE* dataset);

}  // namespace tabsql

#endif  // TABCORE_SQL_PROVIDER_H
