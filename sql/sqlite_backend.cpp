// The SQLite backend: one connection of libsqlite3 on a file or ":memory:".
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

#include <limits.h>

#include <algorithm>
#include <cctype>

#include "sql/backend_impl.h"

namespace tabsql {

namespace {

// Copies the text (a null pointer gives an empty string) and upper-cases it byte by byte. The cast
// to unsigned char keeps bytes above 127 from reaching toupper as negative values, which it does
// not accept.
std::string Upper(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

// The numbers in the parentheses of a declared type, "(10,2)" or "(40)".
void TypeArguments(const std::string& type, uint32_t* first, uint32_t* second) {
  *first = *second = 0;
  unsigned a = 0, b = 0;
  const size_t open = type.find('(');
  if (open == std::string::npos) return;
  // Only the first '(' is read. The spaces in the format match any whitespace or none, so "(10,2)"
  // and "( 10 , 2 )" both give 10 and 2, and "(40)" gives 40 and 0. "(MAX)" matches nothing and
  // leaves both at 0.
  const int n = sscanf(type.c_str() + open, "(%u , %u", &a, &b);
  if (n >= 1) *first = a;
  if (n >= 2) *second = b;
}

// The column type from its declared type, by the names SQLite's own affinity rules look for and
// the common spellings of the narrower types.
void DeclaredType(const char* declared, SqlColumn* column) {
  // The declared type is upper-cased first, so "varchar(40)" matches CHAR. The first test that
  // matches wins, so the order matters. BIGINT and TINYINT contain INT and are tested before it.
  // DATETIME and TIMESTAMP contain DATE and TIME and are tested before both. "FLOATING POINT"
  // contains INT and becomes kInt32, as under SQLite's own rules. Only text sets length and only
  // numeric sets precision and scale: "DECIMAL(10,2)" gives kNumeric with precision 10 and scale
  // 2.
  const std::string type = Upper(declared);
  auto has = [&](const char* word) { return type.find(word) != std::string::npos; };
  uint32_t first = 0, second = 0;
  TypeArguments(type, &first, &second);
  // sqlite3_column_decltype gives null for an expression column, and Upper turns that into an
  // empty string, so such a column and one declared without a type both end up here.
  if (type.empty()) {
    column->type = SqlType::kUnknown;
  } else if (has("BOOL")) {
    column->type = SqlType::kBool;
  } else if (has("TINYINT")) {
    column->type = SqlType::kInt8;
  } else if (has("SMALLINT") || has("INT2")) {
    column->type = SqlType::kInt16;
  } else if (has("MEDIUMINT") || has("INT4")) {
    column->type = SqlType::kInt32;
  } else if (has("BIGINT") || has("INT8")) {
    column->type = SqlType::kInt64;
  } else if (has("INT")) {
    // SQLite's INTEGER holds up to 64 bits, yet its values nearly always fit 32: the field is a
    // 32-bit integer, widened to 64 bits when a fetched value does not fit. Expressions (filters,
    // constraints) compare 32-bit integers.
    column->type = SqlType::kInt32;
  } else if (has("DATETIME") || has("TIMESTAMP")) {
    column->type = SqlType::kTimestamp;
  } else if (has("DATE")) {
    column->type = SqlType::kDate;
  } else if (has("TIME")) {
    column->type = SqlType::kTime;
  } else if (has("CHAR") || has("CLOB") || has("TEXT")) {
    column->type = SqlType::kText;
    column->length = first;
  } else if (has("BLOB") || has("BYTEA") || has("BINARY")) {
    column->type = SqlType::kBlob;
  } else if (has("REAL") || has("FLOA") || has("DOUB")) {
    column->type = SqlType::kFloat;
  } else if (has("NUMERIC") || has("DECIMAL")) {
    column->type = SqlType::kNumeric;
    column->precision = first;
    column->scale = second;
  } else {
    column->type = SqlType::kUnknown;
  }
}

// Gives the names used for SqlError::state. Any other code returns null, and Fail then builds
// "SQLITE_" followed by the number.
const char* CodeName(int code) {
  switch (code) {
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return "SQLITE_CONSTRAINT_PRIMARYKEY";
    case SQLITE_CONSTRAINT_UNIQUE:
      return "SQLITE_CONSTRAINT_UNIQUE";
    case SQLITE_CONSTRAINT_CHECK:
      return "SQLITE_CONSTRAINT_CHECK";
    case SQLITE_CONSTRAINT_NOTNULL:
      return "SQLITE_CONSTRAINT_NOTNULL";
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return "SQLITE_CONSTRAINT_FOREIGNKEY";
    case SQLITE_BUSY:
      return "SQLITE_BUSY";
    case SQLITE_ERROR:
      return "SQLITE_ERROR";
    default:
      return nullptr;
  }
}

// Owns the connection handle passed to it and closes it when destroyed.
class SqliteBackend : public SqlBackend {
 public:
  explicit SqliteBackend(sqlite3* db) : db_(db) {}
  ~SqliteBackend() override { sqlite3_close_v2(db_); }

  bool Run(const std::string& sql, const std::vector<SqlValue>& params, SqlResult* result,
           SqlError* error) override {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail) !=
        SQLITE_OK)
      return Fail(error);
    // Set up right after a successful prepare, so every later return finalizes the statement,
    // including the refusals below.
    struct Finalizer {
      sqlite3_stmt* stmt;
      ~Finalizer() { sqlite3_finalize(stmt); }
    } finalizer{stmt};
    // Prepare succeeds without a statement when the text holds only whitespace or comments.
    if (stmt == nullptr) return Refuse(error, "The statement is empty.");
    // tail points just past the first statement. Anything after it other than whitespace and
    // semicolons is a second statement, and it is refused rather than dropped. "SELECT 1; ;" runs;
    // "SELECT 1; SELECT 2" is refused.
    if (tail != nullptr && std::any_of(tail, sql.c_str() + sql.size(), [](char c) {
          return !isspace(static_cast<unsigned char>(c)) && c != ';';
        }))
      return Refuse(error, "Only one statement can be run at a time.");
    // Each placeholder must get exactly one value. Without this check, a placeholder left unbound
    // would silently run as NULL.
    if (static_cast<size_t>(sqlite3_bind_parameter_count(stmt)) != params.size())
      return Refuse(error, "The statement's parameters do not match the values given.");
    for (size_t i = 0; i < params.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      const SqlValue& v = params[i];
      int rc = SQLITE_OK;
      switch (v.kind) {
        case SqlValue::kNull:
          rc = sqlite3_bind_null(stmt, at);
          break;
        case SqlValue::kInt:
          rc = sqlite3_bind_int64(stmt, at, v.i);
          break;
        case SqlValue::kFloat:
          rc = sqlite3_bind_double(stmt, at, v.f);
          break;
        case SqlValue::kText:
          // SQLITE_TRANSIENT makes SQLite copy the bytes, so the value need not outlive the call.
          // The explicit length keeps embedded NUL bytes.
          rc = sqlite3_bind_text64(stmt, at, v.s.data(), v.s.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
          break;
        case SqlValue::kBlob:
          // An empty value is bound as a zero-length BLOB, so it stays a BLOB rather than becoming
          // NULL.
          rc = v.s.empty() ? sqlite3_bind_zeroblob(stmt, at, 0)
                           : sqlite3_bind_blob64(stmt, at, v.s.data(), v.s.size(),
                                                 SQLITE_TRANSIENT);
          break;
      }
      if (rc != SQLITE_OK) return Fail(error);
    }
    const int count = sqlite3_column_count(stmt);
    if (result != nullptr) {
      result->columns.clear();
      result->rows.clear();
      result->affected = 0;
      // Columns are described from the prepared statement before stepping, so a query that returns
      // no rows still reports its columns. originTable and originColumn stay empty for an
      // expression column.
      for (int c = 0; c < count; ++c) {
        SqlColumn column;
        const char* name = sqlite3_column_name(stmt, c);
        column.name = name != nullptr ? name : "";
        DeclaredType(sqlite3_column_decltype(stmt, c), &column);
        const char* table = sqlite3_column_table_name(stmt, c);
        const char* origin = sqlite3_column_origin_name(stmt, c);
        if (table != nullptr) column.originTable = table;
        if (origin != nullptr) column.originColumn = origin;
        result->columns.push_back(column);
      }
    }
    int64_t rows = 0;
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      // Any code other than ROW or DONE fails at once. Rows already collected stay in result.
      if (rc != SQLITE_ROW) return Fail(error);
      ++rows;
      // Rows are counted even without a result, because the count feeds affected only when there
      // is a result to write it to.
      if (result == nullptr) continue;
      std::vector<SqlValue> row(static_cast<size_t>(count));
      for (int c = 0; c < count; ++c) {
        SqlValue& v = row[static_cast<size_t>(c)];
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_INTEGER:
            v = SqlValue::Int(sqlite3_column_int64(stmt, c));
            break;
          case SQLITE_FLOAT:
            v = SqlValue::Float(sqlite3_column_double(stmt, c));
            break;
          case SQLITE_TEXT: {
            const unsigned char* text = sqlite3_column_text(stmt, c);
            v = SqlValue::Text(std::string(reinterpret_cast<const char*>(text),
                                           static_cast<size_t>(sqlite3_column_bytes(stmt, c))));
            break;
          }
          case SQLITE_BLOB: {
            const void* data = sqlite3_column_blob(stmt, c);
            const size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, c));
            // sqlite3_column_blob returns null for a zero-length BLOB, and a string must not be
            // built from a null pointer with that length.
            v = SqlValue::Blob(n == 0 ? std::string() :
                                        std::string(static_cast<const char*>(data), n));
            break;
          }
          // A NULL column keeps the value the row was constructed with.
          default:
            break;
        }
      }
      result->rows.push_back(std::move(row));
    }
    // A read-only statement with columns reports 0. A writing statement with columns, such as
    // UPDATE … RETURNING, reports the rows it returned: one row matched gives 1. A statement
    // without columns reports sqlite3_changes64, so a DELETE of three rows gives 3.
    if (result != nullptr)
      result->affected = count > 0 && sqlite3_stmt_readonly(stmt) ? 0 :
                         (count > 0 ? rows : sqlite3_changes64(db_));
    return true;
  }

  std::string QuoteIdentifier(const std::string& name) const override {
    return QuoteDouble(name);
  }
  std::string Placeholder(int) const override { return "?"; }
  // In SQLite, NULL IS NULL is true, which lets the original values match when a field was NULL.
  const char* NullSafeEqual() const override { return "IS"; }
  // Times are rewritten as text with milliseconds, so the same time written in two ways compares
  // equal: '10:00' and '10:00:00.000' both become '10:00:00.000'. Other types, dates included,
  // pass through unchanged.
  std::string Comparable(const std::string& expression, SqlType type) const override {
    if (type == SqlType::kTimestamp) return "strftime('%Y-%m-%d %H:%M:%f', " + expression + ")";
    if (type == SqlType::kTime) return "strftime('%H:%M:%f', " + expression + ")";
    return expression;
  }

  bool PrimaryKey(const std::vector<std::string>& table, std::vector<std::string>* key,
                  SqlError* error) override {
    key->clear();
    if (table.empty() || table.size() > 2)
      return Refuse(error, "A SQLite table name has one or two parts.");
    SqlResult result;
    // pk is the column's 1-based place in the primary key and 0 for any other column. PRIMARY KEY
    // (b, a) gives b = 1 and a = 2, so the key is {b, a}. A table with no declared key gives an
    // empty key.
    if (!TableInfo(table, "name", "WHERE pk > 0 ORDER BY pk", &result, error)) return false;
    for (const auto& row : result.rows)
      key->push_back(row[0].s);
    return true;
  }

  bool GeneratedColumns(const std::vector<std::string>& table, std::vector<std::string>* columns,
                        SqlError* error) override {
    // Only a key of one column declared INTEGER is the rowid, which SQLite numbers itself.
    columns->clear();
    std::vector<std::string> key;
    if (!PrimaryKey(table, &key, error)) return false;
    // A key of two or more columns, or none, has no generated column, and the call succeeds with
    // an empty list.
    if (key.size() != 1) return true;
    SqlResult result;
    // Only a type written exactly INTEGER, in any case, qualifies. An INT or BIGINT key is not
    // numbered by SQLite.
    if (!TableInfo(table, "name", "WHERE pk = 1 AND upper(type) = 'INTEGER'", &result, error))
      return false;
    for (const auto& row : result.rows)
      columns->push_back(row[0].s);
    return true;
  }

  // SQLite reports a bare table name as a column's origin, so it becomes a one-part name. This
  // cannot fail.
  bool OriginTable(const std::string& origin, std::vector<std::string>* table,
                   SqlError*) override {
    *table = {origin};
    return true;
  }

  bool LocateTable(const std::vector<std::string>& table, TableLocation* location,
                   SqlError* error) override {
    if (table.empty() || table.size() > 2)
      return Refuse(error, "A SQLite table name has one or two parts.");
    location->table = table;
    // SQLite keeps the names that begin with sqlite_ (in any case) for itself.
    location->system = Upper(table.back().c_str()).compare(0, 7, "SQLITE_") == 0;
    if (location->system) return true;
    SqlResult result;
    if (!TableInfo(table, "count(*)", "", &result, error)) return false;
    if (result.rows.empty() || result.rows[0][0].i == 0) return Refuse(error, "no such table.");
    return true;
  }

  bool BeginWrite(uint32_t timeoutMs, SqlError* error) override {
    // 0, or a value above INT_MAX, becomes INT_MAX milliseconds, which stands for no time-out. The
    // busy time-out then stays set on the connection after the transaction.
    sqlite3_busy_timeout(
        db_, timeoutMs == 0 || timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs));
    // IMMEDIATE takes the write lock at once. A busy database therefore fails here, as kTimeout,
    // rather than at the first write.
    return Run("BEGIN IMMEDIATE", {}, nullptr, error);
  }

  const char* Name() const override { return "sqlite"; }

 private:
  // SELECT what FROM the column list of the table (name parts: table, or schema and table),
  // then rest. REQUIRES: table has one or two parts.
  bool TableInfo(const std::vector<std::string>& table, const char* what, const char* rest,
                 SqlResult* result, SqlError* error) {
    std::vector<SqlValue> params{SqlValue::Text(table.back())};
    std::string sql = std::string("SELECT ") + what + " FROM pragma_table_info(?";
    if (table.size() == 2) {
      sql += ", ?";
      params.push_back(SqlValue::Text(table[0]));
    }
    return Run(sql + ") " + rest, params, result, error);
  }

  // Reads the connection's latest error, so it must be called right after the failing call, before
  // any other call on db_. It always returns false, so callers can return it directly.
  bool Fail(SqlError* error) {
    if (error != nullptr) {
      const int code = sqlite3_extended_errcode(db_);
      error->code = code;
      const char* name = CodeName(code);
      error->state = name != nullptr ? name : "SQLITE_" + std::to_string(code);
      error->message = sqlite3_errmsg(db_);
      switch (code) {
        case SQLITE_CONSTRAINT_PRIMARYKEY:
        case SQLITE_CONSTRAINT_UNIQUE:
          error->kind = SqlErrorKind::kUniqueViolation;
          break;
        case SQLITE_CONSTRAINT_CHECK:
        case SQLITE_CONSTRAINT_NOTNULL:
        case SQLITE_CONSTRAINT_FOREIGNKEY:
          error->kind = SqlErrorKind::kConstraintViolation;
          break;
        default:
          // Every SQLITE_BUSY: the busy time-out passed without the lock.
          error->kind =
              (code & 0xFF) == SQLITE_BUSY ? SqlErrorKind::kTimeout : SqlErrorKind::kOther;
      }
    }
    return false;
  }

  sqlite3* db_;
};

}  // namespace

std::unique_ptr<SqlBackend> ConnectSqlite(const std::string& path, SqlError* error) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr);
  // A failed open can still leave a handle, which holds the message and must be closed.
  if (rc != SQLITE_OK) {
    if (error != nullptr) {
      error->kind = SqlErrorKind::kOther;
      error->code = rc;
      error->state = "SQLITE_" + std::to_string(rc);
      error->message = db != nullptr ? sqlite3_errmsg(db) : "SQLite cannot open the database.";
    }
    sqlite3_close_v2(db);
    return nullptr;
  }
  // Extended codes let Fail tell a unique violation from a CHECK or foreign-key failure.
  sqlite3_extended_result_codes(db, 1);
  // This applies until BeginWrite sets the busy time-out for a transaction.
  sqlite3_busy_timeout(db, static_cast<int>(kDefaultBusyTimeoutMs));
  std::unique_ptr<SqlBackend> backend(new SqliteBackend(db));
  // Foreign keys are checked, so that a refused change comes back as an error row.
  if (!backend->Run("PRAGMA foreign_keys = ON", {}, nullptr, error)) return nullptr;
  return backend;
}

}  // namespace tabsql
