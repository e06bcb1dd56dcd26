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
  kTimeout,              // a lock not had, or a statement not done, within the time-out
  kOther,
};

struct SqlError {
  SqlErrorKind kind = SqlErrorKind::kNone;
  int32_t code = 0;     // the database's own code as a number
  std::string state;    // the database's own code as text (a SQLSTATE, or a SQLite code name)
  std::string message;  // the database's message; never holds a password (see Redact)
};

// Where a table name leads (see SqlBackend::LocateTable).
struct TableLocation {
  // The table the name reaches now, as name parts: PostgreSQL {schema, table} from its
  // catalogue, resolved by the connection's search_path; SQLite the name as given.
  std::vector<std::string> table;
  // One of the database's own catalogue tables, which the resolver never writes.
  bool system = false;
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
  // Where a table name (name parts) leads, and whether it is a system catalogue: SQLite's
  // sqlite_* tables (in any schema, any case); PostgreSQL's schemas pg_catalog,
  // information_schema and every other pg_* schema but the temporary ones, whether named or
  // reached through the search_path, and every name with a part that begins with pg_ or
  // information_schema in any case (so "PG_CATALOG" or a schema-less pg_authid never gets as
  // far as the lookup). A system name is answered without asking the database. False with error
  // filled when the table does not exist.
  virtual bool LocateTable(const std::vector<std::string>& table, TableLocation* location,
                           SqlError* error) = 0;
  // Begins the transaction a delta is applied in, with a time-out for what waits in it, in
  // milliseconds (0: none). SQLite: BEGIN IMMEDIATE, so that the write lock is taken at once,
  // with the connection's busy time-out set to the time-out (it stays set: it is the
  // connection's). PostgreSQL: BEGIN, then SET LOCAL statement_timeout, which ends with the
  // transaction. A lock not had in time fails with kind kTimeout.
  virtual bool BeginWrite(uint32_t timeoutMs, SqlError* error) = 0;
  // "sqlite" or "postgresql".
  virtual const char* Name() const = 0;
};

// Opens a connection by URL: "sqlite:path" (a file, or ":memory:"), "postgresql://..." or
// "postgres://...", or a libpq keyword string ("host=... dbname=..."). Null with error filled
// when it fails; the message has been through Redact. A SQLite connection waits up to
// kDefaultBusyTimeoutMs for a lock another connection holds.
//
// A PostgreSQL string whose password libpq would read otherwise than it is written (a raw '/'
// or '@' in a URL's password, which libpq takes for the end of the user part, or a blank in an
// unquoted keyword value) is refused before libpq sees it, since libpq's messages would repeat
// pieces of it: percent-encode such characters in a URL (%2F, %40), quote the value in a keyword
// string (password='a b').
std::unique_ptr<SqlBackend> Connect(const std::string& url, SqlError* error);

constexpr uint32_t kDefaultBusyTimeoutMs = 10000;

// The text with every password of the connection string conninfo replaced by "***": the one
// redaction every message that names a connection goes through. It replaces
//  - every spelling of the connection's passwords wherever it stands in the text: as written,
//    percent-decoded (a URL), unquoted and unescaped (a keyword string), so that the database
//    client's own message, which may repeat a malformed string or a piece of it, is scrubbed too;
//  - the password of any scheme://user:password@host in the text and the value of any
//    password=... (keyword or URL query parameter), whosever it is.
// A URL's password runs from the first ':' after "scheme://" to the last '@' of the string, so
// that raw '/', '@', '%', quotes, blanks and newlines in it are hidden too; a keyword string's
// password=value is read by libpq's grammar (quotes, backslash escapes), an unquoted one with the
// words without '=' that follow it.
std::string Redact(const std::string& text, const std::string& conninfo);

// Redact(url, url): the URL fit for a log or a message.
std::string RedactUrl(const std::string& url);

// A table name of parts quoted and joined with dots; empty when a part cannot be quoted.
std::string QuoteTable(const SqlBackend& backend, const std::vector<std::string>& table);

}  // namespace tabsql

#endif  // TABCORE_SQL_BACKEND_H
