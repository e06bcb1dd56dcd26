#include "sql/context.h"

#include "sql/backend_impl.h"

#include <stdint.h>

namespace tabsql {

namespace {

bool Plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

std::string Encode(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (Plain(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}


bool Decode(const std::string& text, std::string* name) {
  name->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) return false;
      const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return false;
      *name += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (Plain(static_cast<unsigned char>(text[i]))) {
      *name += text[i];
    } else {
      return false;
    }
  }
  return true;
}

std::string Join(const std::vector<std::string>& names, char separator) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += separator;
    out += Encode(names[i]);
  }
  return out;
}

// Splits at the separator; an empty text gives no names.
bool Split(const std::string& text, char separator, std::vector<std::string>* names) {
  names->clear();
  if (text.empty()) return true;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    std::string name;
    if (!Decode(text.substr(start, end == std::string::npos ? std::string::npos : end - start),
                &name))
      return false;
    names->push_back(name);
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

}  // namespace

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string EncodeContext(const TableContext& context) {
  std::string columns;
  for (size_t i = 0; i < context.columns.size(); ++i) {
    if (i > 0) columns += ',';
    columns += Encode(context.columns[i]);
  }
  return "tabsql 1;table=" + Join(context.table, '.') + ";key=" + Join(context.key, ',') +
         ";generated=" + Join(context.generated, ',') + ";columns=" + columns;
}

bool DecodeContext(const std::string& text, TableContext* context) {
  static const std::string kHead = "tabsql 1;table=";
  if (text.compare(0, kHead.size(), kHead) != 0) return false;
  const size_t key = text.find(";key=", kHead.size());
  if (key == std::string::npos) return false;
  const size_t columns = text.find(";columns=", key + 5);
  if (columns == std::string::npos) return false;
  TableContext out;
  if (!Split(text.substr(kHead.size(), key - kHead.size()), '.', &out.table)) return false;
  const size_t generated = text.find(";generated=", key + 5);
  if (generated != std::string::npos && generated < columns) {
    if (!Split(text.substr(key + 5, generated - key - 5), ',', &out.key) ||
        !Split(text.substr(generated + 11, columns - generated - 11), ',', &out.generated))
      return false;
  } else if (!Split(text.substr(key + 5, columns - key - 5), ',', &out.key)) {
    return false;
  }
  // Column names may be empty (fields that are no column), so the list always holds one name
  // per separated part, an empty text being one empty name.
  const std::string list = text.substr(columns + 9);
  out.columns.clear();
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(',', start);
    std::string name;
    if (!Decode(list.substr(start, end == std::string::npos ? std::string::npos : end - start),
                &name))
      return false;
    out.columns.push_back(name);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (out.table.empty()) return false;
  *context = out;
  return true;
}

bool ReadContext(TDSBASE* dataset, TableContext* context) {
  char name[] = "DATASET_CONTEXT";
  char* namePointer = name;
  uint32_t typeWord = 0, length = 0;
  char* value = nullptr;
  if (dataset->GetOptParameter(0, 0, &namePointer, &typeWord, &length, &value) != ERR_NONE ||
      value == nullptr || (typeWord & 0x003F0000) != 0x00090000)
    return false;
  return DecodeContext(std::string(value, length), context);
}

}  // namespace tabsql
