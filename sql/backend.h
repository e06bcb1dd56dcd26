// One small interface over the SQL databases the provider and the resolver talk to: SQLite through
// libsqlite3 and PostgreSQL through libpq.
//
// Every statement runs with its values bound as parameters; identifiers reach SQL text only through
// QuoteIdentifier. A backend object holds one connection and is used by one thread at a time.
#ifndef TABCORE_SQL_BACKEND_H
#define TABCORE_SQL_BACKEND_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace tabsql {

// A value as it goes to or comes from the database. Text holds UTF-8 bytes; a BLOB its bytes.
struct SqlValue {
  enum Kind { kNull, kInt, kFloat, kText, kBlob };
  Kind kind = kNull;
  int64_t i = 0;
  double f = 0;
  std::string s;

  static SqlValue Null() { return SqlValue{}; }
  static SqlValue Int(int64_t v) {
    SqlValue value;
    value.kind = kInt;
    value.i = v;
    return value;
  }
  static SqlValue Float(double v) {
    SqlValue value;
    value.kind = kFloat;
    value.f = v;
    return value;
  }
  static SqlValue Text(std::string v) {
    SqlValue value;
    value.kind = kText;
    value.s = std::move(v);
    return value;
  }
  static SqlValue Blob(std::string v) {
    SqlValue value;
    value.kind = kBlob;
    value.s = std::move(v);
    return value;
  }
};

// The database's column type as far as the provider needs it to choose a field type.
enum class SqlType {
  kUnknown,  // no declared type: chosen from the values
  kBool,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUInt32,
  kFloat,
  kNumeric,  // precision and scale in SqlColumn; precision 0 when unconstrained
  kText,     // length in SqlColumn when declared (VARCHAR(n)), else 0
  kDate,
  kTime,
  kTimestamp,
  kBlob,
};

struct SqlColumn {
  std::string name;
  SqlType type = SqlType::kUnknown;
  uint32_t precision = 0;
  uint32_t scale = 0;
  uint32_t length = 0;
  // The table and column the value comes from, when the database tells (empty otherwise).
  std::string originTable;
  std::string originColumn;
};

struct SqlResult {
  std::vector<SqlColumn> columns;
  std::vector<std::vector<SqlValue>> rows;
  int64_t affected = 0;  // rows changed by an INSERT, UPDATE or DELETE
};

// What kind of refusal an error is, so that the resolver can give it its code.
enum class SqlErrorKind {
  kNone,
  kUniqueViolation,      // unique or primary key
  kConstraintViolation,  // CHECK, NOT NULL, foreign key
  kOther,
};

struct SqlError {
  SqlErrorKind kind = SqlErrorKind::kNone;
  int32_t code = 0;     // the database's own code as a number
  std::string state;    // the database's own code as text (a SQLSTATE, or a SQLite code name)
  std::string message;  // the database's message; never holds a password
};

class SqlBackend {
 public:
  virtual ~SqlBackend() = default;

  // Runs one statement with the parameters bound to its placeholders (Placeholder(1), ...).
  // Rows, columns and the affected count go to result when it is given. False with error filled
  // when the database refuses the statement.
  virtual bool Run(const std::string& sql, const std::vector<SqlValue>& params, SqlResult* result,
                   SqlError* error) = 0;

  // An identifier quoted by the database's rules; empty when the name cannot be quoted (a zero
  // byte in it).
  virtual std::string QuoteIdentifier(const std::string& name) const = 0;
  // The text of the n-th (1-based) parameter placeholder.
  virtual std::string Placeholder(int n) const = 0;
  // The NULL-safe equality operator between a column and a value.
  virtual const char* NullSafeEqual() const = 0;
  // An expression of a time or timestamp column or parameter at millisecond precision in one
  // form, so that a value read back and written as a parameter compares equal to the stored one
  // however finely or in whichever spelling it is stored. Other types: the expression itself.
  virtual std::string Comparable(const std::string& expression, SqlType type) const = 0;
  // The primary key columns of a table (name parts, e.g. {schema, table}) in key order; empty
  // when it has none.
  virtual bool PrimaryKey(const std::vector<std::string>& table, std::vector<std::string>* key,
                          SqlError* error) = 0;
  // The columns of a table whose values the database makes for a new row (a SQLite rowid key, a
  // PostgreSQL identity or serial column).
  virtual bool GeneratedColumns(const std::vector<std::string>& table,
                                std::vector<std::string>* columns, SqlError* error) = 0;
  // The table a result column came from (as stored in SqlColumn::originTable), as name parts.
  virtual bool OriginTable(const std::string& origin, std::vector<std::string>* table,
                           SqlError* error) = 0;
  // "sqlite" or "postgresql".
  virtual const char* Name() const = 0;
};

// Opens a connection by URL: "sqlite:path" (a file, or ":memory:"), "postgresql://..." or
// "postgres://...", or a libpq keyword string ("host=... dbname=..."). Null with error filled
// when it fails; the message never repeats a password the URL holds.
std::unique_ptr<SqlBackend> Connect(const std::string& url, SqlError* error);

// The URL with any password replaced by "***", fit for a log or a message.
std::string RedactUrl(const std::string& url);

// A table name of parts quoted and joined with dots; empty when a part cannot be quoted.
std::string QuoteTable(const SqlBackend& backend, const std::vector<std::string>& table);

}  // namespace tabsql

#endif  // TABCORE_SQL_BACKEND_H
