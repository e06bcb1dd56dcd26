// The PostgreSQL backend: one libpq connection. Values travel as text, BLOBs (bytea) in binary;
// the session runs in UTC with ISO dates so that timestamps read and write the same way.
#include <libpq-fe.h>
#include <stdlib.h>
#include <string.h>

#include "sql/backend_impl.h"

namespace tabsql {

namespace {

// Type OIDs of the built-in types the provider maps.
enum : Oid {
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
        column->precision = static_cast<uint32_t>(((modifier - 4) >> 16) & 0xFFFF);
        column->scale = static_cast<uint32_t>((modifier - 4) & 0xFFFF);
      }
      break;
    case kBpcharOid:
    case kVarcharOid:
      column->type = SqlType::kText;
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

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A value in text form as the value of its column's type.
SqlValue FromText(Oid type, const char* text, size_t length) {
  switch (type) {
    case kBoolOid:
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
  int32_t code = 0;
  for (int i = 0; i < 5 && state[i] != '\0'; ++i)
    code |= ((state[i] - '0') & 0x3F) << (6 * i);
  return code;
}

class PostgresBackend : public SqlBackend {
 public:
  explicit PostgresBackend(PGconn* conn) : conn_(conn) {}
  ~PostgresBackend() override { PQfinish(conn_); }

  bool Run(const std::string& sql, const std::vector<SqlValue>& params, SqlResult* result,
           SqlError* error) override {
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size());
    std::vector<int> lengths(params.size()), formats(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const SqlValue& v = params[i];
      switch (v.kind) {
        case SqlValue::kNull:
          values[i] = nullptr;
          continue;
        case SqlValue::kInt:
          texts[i] = std::to_string(v.i);
          break;
        case SqlValue::kFloat: {
          char text[40];
          snprintf(text, sizeof text, "%.17g", v.f);
          texts[i] = v.f != v.f ? "NaN" : (v.f > 1.7976931348623157e308 ? "Infinity" :
                                           (v.f < -1.7976931348623157e308 ? "-Infinity" : text));
          break;
        }
        case SqlValue::kText:
          if (v.s.find('\0') != std::string::npos)
            return Refuse(error, "A text value holds a zero byte.");
          texts[i] = v.s;
          break;
        case SqlValue::kBlob:
          texts[i] = v.s;
          formats[i] = 1;
          break;
      }
      values[i] = texts[i].data();
      lengths[i] = static_cast<int>(texts[i].size());
    }
    PGresult* res = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                 values.data(), lengths.data(), formats.data(), 0);
    struct Clear {
      PGresult* res;
      ~Clear() { PQclear(res); }
    } clear{res};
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
    result->affected = tuples != nullptr && tuples[0] != '\0' ? strtoll(tuples, nullptr, 10) : 0;
    return true;
  }

  std::string QuoteIdentifier(const std::string& name) const override {
    return QuoteDouble(name);
  }
  std::string Placeholder(int n) const override { return "$" + std::to_string(n); }
  const char* NullSafeEqual() const override { return "IS NOT DISTINCT FROM"; }
  std::string Comparable(const std::string& expression, SqlType type) const override {
    if (type == SqlType::kTimestamp) return "CAST(" + expression + " AS timestamp(3))";
    if (type == SqlType::kTime) return "CAST(" + expression + " AS time(3))";
    return expression;
  }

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
    SqlResult result;
    if (!Run("SELECT n.nspname, c.relname FROM pg_class c"
             " JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = $1::oid",
             {SqlValue::Text(origin)}, &result, error))
      return false;
    if (result.rows.size() != 1) return Refuse(error, "The query's table is not found.");
    *table = {result.rows[0][0].s, result.rows[0][1].s};
    return true;
  }

  const char* Name() const override { return "postgresql"; }

 private:
  bool Fail(PGresult* res, SqlError* error) {
    if (error == nullptr) return false;
    const char* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = res != nullptr ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    error->state = state != nullptr ? state : "";
    error->code = state != nullptr ? StateCode(state) : 0;
    error->message = primary != nullptr ? primary : PQerrorMessage(conn_);
    while (!error->message.empty() && error->message.back() == '\n')
      error->message.pop_back();
    if (error->state == "23505")
      error->kind = SqlErrorKind::kUniqueViolation;
    else if (error->state == "23514" || error->state == "23502" || error->state == "23503")
      error->kind = SqlErrorKind::kConstraintViolation;
    else
      error->kind = SqlErrorKind::kOther;
    return false;
  }

  PGconn* conn_;
};

}  // namespace

std::unique_ptr<SqlBackend> ConnectPostgres(const std::string& conninfo, SqlError* error) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    // libpq's message names the server and the failure, never the password.
    std::string message = conn != nullptr ? PQerrorMessage(conn) : "libpq cannot connect.";
    while (!message.empty() && message.back() == '\n')
      message.pop_back();
    PQfinish(conn);
    Refuse(error, "PostgreSQL connection failed: " + message);
    return nullptr;
  }
  // Notices (a DROP that cascades, ...) are the server's chatter, not the host's output.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  std::unique_ptr<SqlBackend> backend(new PostgresBackend(conn));
  if (!backend->Run("SET TimeZone = 'UTC'", {}, nullptr, error) ||
      !backend->Run("SET DateStyle = 'ISO, YMD'", {}, nullptr, error) ||
      !backend->Run("SET bytea_output = 'hex'", {}, nullptr, error) ||
      !backend->Run("SET client_encoding = 'UTF8'", {}, nullptr, error))
    return nullptr;
  return backend;
}

}  // namespace tabsql
