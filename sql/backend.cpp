#include <string.h>

#include "sql/backend_impl.h"

namespace tabsql {

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

}  // namespace

std::unique_ptr<SqlBackend> Connect(const std::string& url, SqlError* error) {
  std::unique_ptr<SqlBackend> backend;
  if (StartsWith(url, "sqlite:")) {
    std::string path = url.substr(7);
    if (StartsWith(path, "//")) path = path.substr(2);  // sqlite:///abs/path
    if (path.empty())
      Refuse(error, "The SQLite URL names no file.");
    else
      backend = ConnectSqlite(path, error);
  } else if (StartsWith(url, "postgresql://") || StartsWith(url, "postgres://") ||
             url.find('=') != std::string::npos) {
    backend = ConnectPostgres(url, error);
  } else {
    Refuse(error, "The URL names no known database: " + url);
  }
  if (backend == nullptr && error != nullptr) error->message = Redact(error->message, url);
  return backend;
}

std::string QuoteTable(const SqlBackend& backend, const std::vector<std::string>& table) {
  std::string out;
  for (size_t i = 0; i < table.size(); ++i) {
    const std::string part = backend.QuoteIdentifier(table[i]);
    if (part.empty()) return std::string();
    if (i > 0) out += '.';
    out += part;
  }
  return out;
}

}  // namespace tabsql
