// What the backends share inside the sql folder.
#ifndef TABCORE_SQL_BACKEND_IMPL_H
#define TABCORE_SQL_BACKEND_IMPL_H

#include <memory>
#include <string>
#include <vector>

#include "sql/backend.h"

namespace tabsql {

std::unique_ptr<SqlBackend> ConnectSqlite(const std::string& path, SqlError* error);
std::unique_ptr<SqlBackend> ConnectPostgres(const std::string& conninfo, SqlError* error);

// Every spelling of the passwords of a connection string that Redact replaces, longest first.
std::vector<std::string> ConnectionSecrets(const std::string& conninfo);
// The passwords of a connection string as a person wrote them, decoded as libpq decodes them
// (percent-decoded in a URL; unquoted and unescaped in a keyword string).
std::vector<std::string> UrlPasswordsAsWritten(const std::string& conninfo);

// The value of a hexadecimal digit in either case; -1 for any other character.
int HexDigit(char c);

// A refusal of our own (not the database's): kind kOther, code 0.
inline bool Refuse(SqlError* error, const std::string& message) {
  if (error != nullptr) {
    error->kind = SqlErrorKind::kOther;
    error->code = 0;
    error->state.clear();
    error->message = message;
  }
  return false;
}

// A name in double quotes, inner double quotes doubled; empty for a name with a zero byte.
inline std::string QuoteDouble(const std::string& name) {
  if (name.find('\0') != std::string::npos) return std::string();
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace tabsql

#endif  // TABCORE_SQL_BACKEND_IMPL_H
