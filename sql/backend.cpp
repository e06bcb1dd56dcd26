#include <string.h>

#include "sql/backend_impl.h"

namespace tabsql {

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

}  // namespace

std::unique_ptr<SqlBackend> Connect(const std::string& url, SqlError* error) {
  if (StartsWith(url, "sqlite:")) {
    std::string path = url.substr(7);
    if (StartsWith(path, "//")) path = path.substr(2);  // sqlite:///abs/path
    if (path.empty()) {
      Refuse(error, "The SQLite URL names no file.");
      return nullptr;
    }
    return ConnectSqlite(path, error);
  }
  if (StartsWith(url, "postgresql://") || StartsWith(url, "postgres://") ||
      url.find('=') != std::string::npos)
    return ConnectPostgres(url, error);
  Refuse(error, "The URL names no known database: " + RedactUrl(url));
  return nullptr;
}

std::string RedactUrl(const std::string& url) {
  std::string out = url;
  const size_t scheme = out.find("://");
  if (scheme != std::string::npos && out.find_first_of(" =") > scheme) {
    // scheme://user:password@host...: the password between the first ':' after the scheme and
    // the '@' that ends the user part.
    const size_t start = out.find("://") + 3;
    const size_t at = out.find('@', start);
    if (at != std::string::npos) {
      const size_t colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
    // A password given as a query parameter.
    const size_t query = out.find('?');
    if (query != std::string::npos) {
      size_t at2 = query + 1;
      while (at2 < out.size()) {
        size_t end = out.find('&', at2);
        if (end == std::string::npos) end = out.size();
        if (out.compare(at2, 9, "password=") == 0) {
          out.replace(at2 + 9, end - at2 - 9, "***");
          end = at2 + 12;
        }
        at2 = end + 1;
      }
    }
    return out;
  }
  // Keyword form: password=value or password='quoted value'.
  size_t at = 0;
  while ((at = out.find("password", at)) != std::string::npos) {
    size_t p = at + 8;
    while (p < out.size() && out[p] == ' ')
      ++p;
    if (p >= out.size() || out[p] != '=' ||
        (at > 0 && out[at - 1] != ' ' && out[at - 1] != '\t')) {
      at += 8;
      continue;
    }
    ++p;
    while (p < out.size() && out[p] == ' ')
      ++p;
    size_t end = p;
    if (end < out.size() && out[end] == '\'') {
      ++end;
      while (end < out.size() && out[end] != '\'') {
        if (out[end] == '\\') ++end;
        ++end;
      }
      if (end < out.size()) ++end;
    } else {
      while (end < out.size() && out[end] != ' ')
        ++end;
    }
    out.replace(p, end - p, "***");
    at = p + 3;
  }
  return out;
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
