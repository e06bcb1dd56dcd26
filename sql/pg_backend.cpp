// The PostgreSQL backend: one libpq connection. Values travel as text, BLOBs (bytea) in binary;
// the session runs in UTC with ISO dates so that timestamps read and write the same way.
#include <libpq-fe.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cctype>

#include "sql/backend_impl.h"

namespace tabsql {

namespace {

// Type OIDs of the built-in types the provider maps.
enum : Oid {
  // Well-known OIDs of PostgreSQL's built-in types; PQftype reports each result column's type as
  // an OID, and ColumnType and FromText switch on these.
  kBoolOid = 16,
  kByteaOid = 17,
  kInt8Oid = 20,
  kInt2Oid = 21,
  kInt4Oid = 23,
  kOidOid = 26,
  kFloat4Oid = 700,
  kFloat8Oid = 701,
  kBpcharOid = 1042,
  kVarcharOid = 1043,
  kTextOid = 25,
  kDateOid = 1082,
  kTimeOid = 1083,
  kTimestampOid = 1114,
  kTimestamptzOid = 1184,
  kNumericOid = 1700,
};

// Sets column's type from the result column's OID. For numeric, bpchar and varchar it also reads
// the type modifier, which PostgreSQL stores with 4 added and reports as -1 for an unsized column,
// so a modifier below 4 leaves precision, scale and length untouched.
void ColumnType(Oid type, int modifier, SqlColumn* column) {
  switch (type) {
    case kBoolOid:
      column->type = SqlType::kBool;
      break;
    case kInt2Oid:
      column->type = SqlType::kInt16;
      break;
    case kInt4Oid:
      column->type = SqlType::kInt32;
      break;
    case kInt8Oid:
      column->type = SqlType::kInt64;
      break;
    case kOidOid:
      column->type = SqlType::kUInt32;
      break;
    case kFloat4Oid:
    case kFloat8Oid:
      column->type = SqlType::kFloat;
      break;
    case kNumericOid:
      column->type = SqlType::kNumeric;
      if (modifier >= 4) {
        // Precision sits in the high 16 bits and scale in the low 16: numeric(10,2) arrives as
        // 655366, and 655366 - 4 = 655362 gives precision 10 and scale 2.
        column->precision = static_cast<uint32_t>(((modifier - 4) >> 16) & 0xFFFF);
        column->scale = static_cast<uint32_t>((modifier - 4) & 0xFFFF);
      }
      break;
    case kBpcharOid:
    case kVarcharOid:
      column->type = SqlType::kText;
      // varchar(20) arrives as 24, giving length 20.
      if (modifier >= 4) column->length = static_cast<uint32_t>(modifier - 4);
      break;
    case kDateOid:
      column->type = SqlType::kDate;
      break;
    case kTimeOid:
      column->type = SqlType::kTime;
      break;
    case kTimestampOid:
    case kTimestamptzOid:
      column->type = SqlType::kTimestamp;
      break;
    case kByteaOid:
      column->type = SqlType::kBlob;
      break;
    default:
      column->type = SqlType::kText;  // every other type as its text
  }
}

// Value of one hexadecimal digit in either case, or -1 for any other character so the caller can
// stop decoding.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A value in text form as the value of its column's type.
SqlValue FromText(Oid type, const char* text, size_t length) {
  // Numbers are parsed with strtoll and strtod, so text that holds no number gives 0 rather than
  // an error.
  switch (type) {
    case kBoolOid:
      // PostgreSQL's text output spells booleans as t and f.
      return SqlValue::Int(text[0] == 't' ? 1 : 0);
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid:
      return SqlValue::Int(strtoll(text, nullptr, 10));
    case kFloat4Oid:
    case kFloat8Oid:
      return SqlValue::Float(strtod(text, nullptr));
    case kByteaOid: {
      std::string bytes;
      // With bytea_output set to hex at connect time, a value arrives as \x and two digits per
      // byte: \x4142 gives the bytes A and B. Decoding stops at the first pair that is not hex, a
      // final odd digit is dropped, and any other form gives an empty BLOB.
      if (length >= 2 && text[0] == '\\' && text[1] == 'x') {
        for (size_t i = 2; i + 1 < length; i += 2) {
          const int high = Hex(text[i]), low = Hex(text[i + 1]);
          if (high < 0 || low < 0) break;
          bytes += static_cast<char>(high * 16 + low);
        }
      }
      return SqlValue::Blob(bytes);
    }
    default:
      return SqlValue::Text(std::string(text, length));
  }
}

// SQLSTATE as PostgreSQL's own number: six bits per character, the first in the lowest bits.
int32_t StateCode(const char* state) {
  // Example: 23505 gives 2 + (3 << 6) + (5 << 12) + (0 << 18) + (5 << 24) = 83906754. A shorter
  // state stops at its terminator.
  int32_t code = 0;
  for (int i = 0; i < 5 && state[i] != '\0'; ++i)
    code |= ((state[i] - '0') & 0x3F) << (6 * i);
  return code;
}

// Compares each character of text, lowered, with prefix as written, so prefix must be given in
// lower case.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t n = strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// A schema of the system's: pg_catalog, information_schema, pg_toast and every other pg_* schema
// but a session's temporary ones (pg_temp_N), as the catalogue spells them.
bool SystemSchema(const std::string& schema) {
  // For example pg_toast_temp_1 counts as the system's, while pg_temp_3 does not.
  return schema == "information_schema" ||
         (schema.compare(0, 3, "pg_") == 0 && schema.compare(0, 8, "pg_temp_") != 0);
}

// SqlBackend over one libpq connection that it owns and closes on destruction. Run is the only way
// it reaches the server: the catalogue lookups and BeginWrite are all built on it, and every
// failure is classified by Fail.
class PostgresBackend : public SqlBackend {
 public:
  // conninfo is kept so that every message of the connection can be redacted by it.
  PostgresBackend(PGconn* conn, const std::string& conninfo) : conn_(conn), conninfo_(conninfo) {}
  ~PostgresBackend() override { PQfinish(conn_); }

  // Sends every parameter as text except BLOBs, which go in binary, and asks for text results,
  // which FromText converts by each column's OID. result may be null when the caller wants no
  // rows. texts keeps each parameter's text alive until the call returns, since values only points
  // into it.
  bool Run(const std::string& sql, const std::vector<SqlValue>& params, SqlResult* result,
           SqlError* error) override {
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size());
    std::vector<int> lengths(params.size()), formats(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const SqlValue& v = params[i];
      switch (v.kind) {
        // A null pointer is how libpq receives SQL NULL; continue skips pointing into texts, so
        // length and format stay 0.
        case SqlValue::kNull:
          values[i] = nullptr;
          continue;
        case SqlValue::kInt:
          texts[i] = std::to_string(v.i);
          break;
        case SqlValue::kFloat: {
          char text[40];
          // %.17g gives enough digits for the double to read back unchanged. NaN, the only value
          // unequal to itself, and values beyond the largest finite double are spelled as
          // PostgreSQL's float input accepts them.
          snprintf(text, sizeof text, "%.17g", v.f);
          texts[i] = v.f != v.f ? "NaN" : (v.f > 1.7976931348623157e308 ? "Infinity" :
                                           (v.f < -1.7976931348623157e308 ? "-Infinity" : text));
          break;
        }
        case SqlValue::kText:
          // libpq reads a text-format parameter only up to its first zero byte, so such a value
          // would arrive cut short.
          if (v.s.find('\0') != std::string::npos)
            return Refuse(error, "A text value holds a zero byte.");
          texts[i] = v.s;
          break;
        case SqlValue::kBlob:
          texts[i] = v.s;
          // Binary format sends the bytes with their length, so zero bytes inside a BLOB reach the
          // server.
          formats[i] = 1;
          break;
      }
      values[i] = texts[i].data();
      lengths[i] = static_cast<int>(texts[i].size());
    }
    PGresult* res = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                 values.data(), lengths.data(), formats.data(), 0);
    // Frees the result on every return below, the early Fail included.
    struct Clear {
      PGresult* res;
      ~Clear() { PQclear(res); }
    } clear{res};
    // A null result means libpq could not build one, so it is treated as fatal and Fail falls back
    // to the connection's message.
    const ExecStatusType status = res != nullptr ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return Fail(res, error);
    if (result == nullptr) return true;
    result->columns.clear();
    result->rows.clear();
    const int count = PQnfields(res);
    for (int c = 0; c < count; ++c) {
      SqlColumn column;
      column.name = PQfname(res, c);
      ColumnType(PQftype(res, c), PQfmod(res, c), &column);
      const Oid table = PQftable(res, c);
      // The source table's OID as decimal text, kept only for a column read straight from a table
      // column; computed columns leave it empty. OriginTable turns it back into a name.
      if (table != InvalidOid && PQftablecol(res, c) > 0) column.originTable = std::to_string(table);
      result->columns.push_back(column);
    }
    const int rows = PQntuples(res);
    for (int r = 0; r < rows; ++r) {
      std::vector<SqlValue> row(static_cast<size_t>(count));
      for (int c = 0; c < count; ++c)
        if (!PQgetisnull(res, r, c))
          row[static_cast<size_t>(c)] =
              FromText(PQftype(res, c), PQgetvalue(res, r, c),
                       static_cast<size_t>(PQgetlength(res, r, c)));
      result->rows.push_back(std::move(row));
    }
    const char* tuples = PQcmdTuples(res);
    // PQcmdTuples answers an empty string for a command that reports no row count, which leaves
    // affected at 0.
    result->affected = tuples != nullptr && tuples[0] != '\0' ? strtoll(tuples, nullptr, 10) : 0;
    return true;
  }

  std::string QuoteIdentifier(const std::string& name) const override {
    return QuoteDouble(name);
  }
  std::string Placeholder(int n) const override { return "$" + std::to_string(n); }
  const char* NullSafeEqual() const override { return "IS NOT DISTINCT FROM"; }
  std::string Comparable(const std::string& expression, SqlType type) const override {
    // Both casts round to milliseconds on the server, so comparisons are made at that precision.
    if (type == SqlType::kTimestamp) return "CAST(" + expression + " AS timestamp(3))";
    if (type == SqlType::kTime) return "CAST(" + expression + " AS time(3))";
    return expression;
  }

  // The key columns of table, empty when it has no primary key. The quoted name goes as a
  // parameter cast to regclass, which resolves it by the search_path; array_position orders the
  // columns as the index lists them, not by their place in the table.
  bool PrimaryKey(const std::vector<std::string>& table, std::vector<std::string>* key,
                  SqlError* error) override {
    key->clear();
    const std::string quoted = QuoteTable(*this, table);
    if (quoted.empty()) return Refuse(error, "The table name cannot be quoted.");
    SqlResult result;
    if (!Run("SELECT a.attname FROM pg_index i"
             " JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey)"
             " WHERE i.indrelid = $1::regclass AND i.indisprimary"
             " ORDER BY array_position(i.indkey::int2[], a.attnum)",
             {SqlValue::Text(quoted)}, &result, error))
      return false;
    for (const auto& row : result.rows)
      key->push_back(row[0].s);
    return true;
  }

  // Columns the server fills: identity columns and those whose default calls nextval. attnum > 0
  // leaves out system columns, and dropped columns are skipped.
  bool GeneratedColumns(const std::vector<std::string>& table, std::vector<std::string>* columns,
                        SqlError* error) override {
    columns->clear();
    const std::string quoted = QuoteTable(*this, table);
    if (quoted.empty()) return Refuse(error, "The table name cannot be quoted.");
    SqlResult result;
    if (!Run("SELECT a.attname FROM pg_attribute a"
             " LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum"
             " WHERE a.attrelid = $1::regclass AND a.attnum > 0 AND NOT a.attisdropped"
             " AND (a.attidentity <> '' OR pg_get_expr(d.adbin, d.adrelid) LIKE 'nextval(%')"
             " ORDER BY a.attnum",
             {SqlValue::Text(quoted)}, &result, error))
      return false;
    for (const auto& row : result.rows)
      columns->push_back(row[0].s);
    return true;
  }

  bool OriginTable(const std::string& origin, std::vector<std::string>* table,
                   SqlError* error) override {
    // origin is the OID text Run stores in originTable; $1::oid turns it back into schema and
    // name.
    if (!RelationName("$1::oid", origin, table, error)) return false;
    if (table->empty()) return Refuse(error, "The query's table is not found.");
    return true;
  }

  // Resolves which relation a write to table would reach and whether it belongs to the system;
  // location->table ends up holding the resolved schema and name.
  bool LocateTable(const std::vector<std::string>& table, TableLocation* location,
                   SqlError* error) override {
    location->table = table;
    location->system = false;
    // A name that looks like the system's in any case is refused unasked: "PG_CATALOG" may be a
    // schema of a user's, but no delta needs to write one.
    for (const std::string& part : table)
      if (StartsWithNoCase(part, "pg_") || StartsWithNoCase(part, "information_schema"))
        location->system = true;
    if (location->system) return true;
    const std::string quoted = QuoteTable(*this, table);
    if (quoted.empty()) return Refuse(error, "The table name cannot be quoted.");
    // The table the name reaches now, by the search_path (where pg_catalog comes first unless
    // it is listed), so that a name without schema is judged by where it leads.
    if (!RelationName("to_regclass($1)", quoted, &location->table, error)) return false;
    // to_regclass answers NULL for a name that reaches no relation, which matches no row and
    // leaves the name empty.
    if (location->table.empty()) return Refuse(error, "no such table.");
    // The resolved schema decides, so a bare name the search_path leads into pg_catalog counts as
    // the system's.
    location->system = SystemSchema(location->table[0]);
    return true;
  }

  // SET LOCAL lasts only until the transaction ends, so the time-out never outlives the write. A
  // timeoutMs of 0 turns the limit off, as statement_timeout does.
  bool BeginWrite(uint32_t timeoutMs, SqlError* error) override {
    if (!Run("BEGIN", {}, nullptr, error)) return false;
    // SET takes no parameters; the number is ours (at most what the setting holds).
    const uint32_t ms = std::min<uint32_t>(timeoutMs, 2147483647u);
    if (Run("SET LOCAL statement_timeout = " + std::to_string(ms), {}, nullptr, error)) return true;
    // Rolls back the transaction just opened; the null error keeps the SET's error as the one
    // reported.
    Run("ROLLBACK", {}, nullptr, nullptr);
    return false;
  }

  const char* Name() const override { return "postgresql"; }

 private:
  // The schema and name of the relation whose oid the expression oidOf gives from $1 = value;
  // *name empty when there is none.
  bool RelationName(const char* oidOf, const std::string& value, std::vector<std::string>* name,
                    SqlError* error) {
    // oidOf is joined into the statement text while value travels as $1. Finding no relation is
    // not an error: it returns true with *name cleared.
    SqlResult result;
    if (!Run(std::string("SELECT n.nspname, c.relname FROM pg_class c"
                         " JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = ") + oidOf,
             {SqlValue::Text(value)}, &result, error))
      return false;
    name->clear();
    if (result.rows.size() == 1) *name = {result.rows[0][0].s, result.rows[0][1].s};
    return true;
  }

  // Always returns false so callers can return its result. With no result or no primary message,
  // the connection's message is used; trailing newlines are trimmed and the text passes through
  // Redact with the connection string. The SQLSTATE picks the kind: 23505 unique; 23514, 23502 and
  // 23503 check, not-null and foreign-key violations.
  bool Fail(PGresult* res, SqlError* error) {
    if (error == nullptr) return false;
    const char* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = res != nullptr ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    error->state = state != nullptr ? state : "";
    error->code = state != nullptr ? StateCode(state) : 0;
    error->message = primary != nullptr ? primary : PQerrorMessage(conn_);
    while (!error->message.empty() && error->message.back() == '\n')
      error->message.pop_back();
    error->message = Redact(error->message, conninfo_);
    if (error->state == "23505")
      error->kind = SqlErrorKind::kUniqueViolation;
    else if (error->state == "23514" || error->state == "23502" || error->state == "23503")
      error->kind = SqlErrorKind::kConstraintViolation;
    else if (error->state == "57014" || error->state == "55P03")  // statement or lock time-out
      error->kind = SqlErrorKind::kTimeout;
    else
      error->kind = SqlErrorKind::kOther;
    return false;
  }

  // Owned; PQfinish closes it in the destructor.
  PGconn* conn_;
  std::string conninfo_;
};

}  // namespace

namespace {

// Whether libpq reads the password of the string as it is written; false with error filled when
// it does not, or cannot read the string at all.
bool ReadAsWritten(const std::string& conninfo, SqlError* error) {
  char* parseError = nullptr;
  // Parses the string as PQconnectdb would, without connecting; on null, parseError holds libpq's
  // message, which must be freed, unless memory ran out.
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
  if (options == nullptr) {
    std::string message = parseError != nullptr ? parseError : "libpq is out of memory.";
    PQfreemem(parseError);
    while (!message.empty() && message.back() == '\n')
      message.pop_back();
    return Refuse(error, "The PostgreSQL connection string cannot be read: " + message);
  }
  const char* read = nullptr;
  // The option array ends at an entry with no keyword.
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o)
    if (strcmp(o->keyword, "password") == 0 && o->val != nullptr) read = o->val;
  const std::vector<std::string> written = UrlPasswordsAsWritten(conninfo);
  // When UrlPasswordsAsWritten lists none, the check passes only if libpq read no password either;
  // otherwise libpq's password must equal one listed.
  const bool same = written.empty() ? read == nullptr
                                    : read != nullptr && std::find(written.begin(), written.end(),
                                                                   read) != written.end();
  // read points into options, so it is not used past this line.
  PQconninfoFree(options);
  if (same) return true;
  return Refuse(error,
                "The PostgreSQL connection string's password would not be read as it is written:"
                " percent-encode a '/', '@' or '%' in a URL's password (%2F, %40, %25), and put"
                " a keyword string's password that holds a blank in single quotes.");
}

}  // namespace

// Checks the password, connects, then fixes the session settings the backend relies on; null with
// error filled on any failure.
std::unique_ptr<SqlBackend> ConnectPostgres(const std::string& conninfo, SqlError* error) {
  if (!ReadAsWritten(conninfo, error)) return nullptr;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    // libpq's message names the server and the failure; Connect redacts it.
    std::string message = conn != nullptr ? PQerrorMessage(conn) : "libpq cannot connect.";
    while (!message.empty() && message.back() == '\n')
      message.pop_back();
    // A failed connection object must still be freed.
    PQfinish(conn);
    Refuse(error, "PostgreSQL connection failed: " + message);
    return nullptr;
  }
  // Notices (a DROP that cascades, ...) are the server's chatter, not the host's output.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  std::unique_ptr<SqlBackend> backend(new PostgresBackend(conn, conninfo));
  // UTC and ISO year-month-day dates make timestamp text read and write the same way whatever the
  // server's defaults; hex bytea is the only form FromText decodes. If any SET fails, returning
  // drops backend, which closes the connection.
  if (!backend->Run("SET TimeZone = 'UTC'", {}, nullptr, error) ||
      !backend->Run("SET DateStyle = 'ISO, YMD'", {}, nullptr, error) ||
      !backend->Run("SET bytea_output = 'hex'", {}, nullptr, error) ||
      !backend->Run("SET client_encoding = 'UTF8'", {}, nullptr, error))
    return nullptr;
  return backend;
}

}  // namespace tabsql
