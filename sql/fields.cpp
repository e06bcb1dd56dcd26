#include "sql/fields.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "sql/values.h"

namespace tabsql {

namespace {

bool ParseInteger(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  *out = v;
  return true;
}

bool ToInteger(const SqlValue& value, int64_t* out) {
  switch (value.kind) {
    case SqlValue::kInt:
      *out = value.i;
      return true;
    case SqlValue::kFloat:
      if (!(value.f >= -9.2e18 && value.f <= 9.2e18) || value.f != floor(value.f)) return false;
      *out = static_cast<int64_t>(value.f);
      return true;
    case SqlValue::kText:
      if (value.s == "t" || value.s == "true") {
        *out = 1;
        return true;
      }
      if (value.s == "f" || value.s == "false") {
        *out = 0;
        return true;
      }
      return ParseInteger(value.s, out);
    default:
      return false;
  }
}

bool ToDouble(const SqlValue& value, double* out) {
  switch (value.kind) {
    case SqlValue::kInt:
      *out = static_cast<double>(value.i);
      return true;
    case SqlValue::kFloat:
      *out = value.f;
      return true;
    case SqlValue::kText: {
      if (value.s.empty()) return false;
      char* end = nullptr;
      *out = strtod(value.s.c_str(), &end);
      return end == value.s.c_str() + value.s.size();
    }
    default:
      return false;
  }
}

template <typename T>
bool PutInteger(const SqlValue& value, int64_t low, int64_t high, unsigned char* at) {
  int64_t v = 0;
  if (!ToInteger(value, &v) || v < low || v > high) return false;
  const T narrow = static_cast<T>(v);
  memcpy(at, &narrow, sizeof narrow);
  return true;
}

}  // namespace

bool DecimalText(const SqlValue& value, std::string* text) {
  char buffer[400];
  switch (value.kind) {
    case SqlValue::kInt:
      *text = std::to_string(value.i);
      return true;
    case SqlValue::kFloat:
      if (!isfinite(value.f)) return false;
      snprintf(buffer, sizeof buffer, "%.15g", value.f);
      if (strchr(buffer, 'e') != nullptr) {
        if (fabs(value.f) >= 1e64) return false;
        snprintf(buffer, sizeof buffer, "%.20f", value.f);
      }
      *text = buffer;
      return true;
    case SqlValue::kText: {
      uint32_t whole, fraction;
      if (!DecimalShape(value.s, &whole, &fraction)) return false;
      *text = value.s;
      return true;
    }
    default:
      return false;
  }
}

bool SqlToField(TDSCursor* cursor, const DSFLDDesc& desc, uint32_t fieldNo, const SqlValue& value,
                unsigned char* record, std::string* why) {
  auto fail = [&](const char* what) {
    if (why != nullptr) *why = std::string("The value does not fit the field ") + desc.name + ": " + what;
    return false;
  };
  if (value.kind == SqlValue::kNull) {
    cursor->PutField(record, fieldNo, nullptr);
    return true;
  }
  std::vector<unsigned char> bytes(desc.length + 2, 0);
  unsigned char* at = bytes.data();
  bool ok = true;
  switch (desc.fieldType) {
    case FLDTYPE_INT8:
      ok = PutInteger<int8_t>(value, INT8_MIN, INT8_MAX, at);
      break;
    case FLDTYPE_UINT8:
      ok = PutInteger<uint8_t>(value, 0, UINT8_MAX, at);
      break;
    case FLDTYPE_INT16:
      ok = PutInteger<int16_t>(value, INT16_MIN, INT16_MAX, at);
      break;
    case FLDTYPE_UINT16:
      ok = PutInteger<uint16_t>(value, 0, UINT16_MAX, at);
      break;
    case FLDTYPE_INT32:
      ok = PutInteger<int32_t>(value, INT32_MIN, INT32_MAX, at);
      break;
    case FLDTYPE_UINT32:
      ok = PutInteger<uint32_t>(value, 0, UINT32_MAX, at);
      break;
    case FLDTYPE_INT64:
    case FLDTYPE_UINT64:
      ok = PutInteger<int64_t>(value, INT64_MIN, INT64_MAX, at);
      break;
    case FLDTYPE_BOOL8:
    case FLDTYPE_BOOL16:
    case FLDTYPE_BOOL32: {
      int64_t v = 0;
      ok = ToInteger(value, &v);
      const uint32_t flag = v != 0 ? 1 : 0;
      memcpy(at, &flag, desc.length < 4 ? desc.length : 4);
      break;
    }
    case FLDTYPE_FLOAT: {
      double v = 0;
      ok = ToDouble(value, &v);
      memcpy(at, &v, sizeof v);
      break;
    }
    case FLDTYPE_BCD: {
      std::string text;
      ok = DecimalText(value, &text) && ParseDecimal(text, desc.width, desc.decimals, at);
      break;
    }
    case FLDTYPE_DATE: {
      int32_t v = 0;
      ok = value.kind == SqlValue::kText && ParseDate(value.s, &v);
      memcpy(at, &v, sizeof v);
      break;
    }
    case FLDTYPE_TIME: {
      int32_t v = 0;
      ok = value.kind == SqlValue::kText && ParseTime(value.s, &v);
      memcpy(at, &v, sizeof v);
      break;
    }
    case FLDTYPE_TIMESTAMP: {
      double v = 0;
      ok = value.kind == SqlValue::kText && ParseTimestamp(value.s, &v);
      memcpy(at, &v, sizeof v);
      break;
    }
    case FLDTYPE_STRING: {
      std::string text;
      if (value.kind == SqlValue::kText || value.kind == SqlValue::kBlob)
        text = value.s;
      else if (value.kind == SqlValue::kInt)
        text = std::to_string(value.i);
      else
        text = FormatDouble(value.f);
      if (text.size() > desc.length - 1) return fail("too long");
      if (text.find('\0') != std::string::npos) return fail("a zero byte in the text");
      memcpy(at, text.data(), text.size());
      break;
    }
    case FLDTYPE_BLOB: {
      if (value.kind != SqlValue::kText && value.kind != SqlValue::kBlob) return fail("not bytes");
      if (value.s.empty()) {
        cursor->PutField(record, fieldNo, nullptr);
        return true;
      }
      if (value.s.size() > UINT32_MAX) return fail("too long");
      const DSStatus status = cursor->PutBlob(record, fieldNo, 0, value.s.data(),
                                              static_cast<uint32_t>(value.s.size()));
      if (status != ERR_NONE) return fail("the BLOB cannot be stored");
      return true;
    }
    default:
      return fail("a field type the database does not hold");
  }
  if (!ok) return fail("a value of another type or out of range");
  // Straight into the buffer: the cursor's PutField would drop a string's trailing spaces.
  memcpy(record + desc.offset, at, desc.length);
  record[desc.nullOffset] = BLANK_NONE;
  return true;
}

bool FieldToSql(TDSCursor* cursor, const DSFLDDesc& desc, uint32_t fieldNo,
                const unsigned char* record, SqlValue* value) {
  const uint8_t indicator = record[desc.nullOffset];
  if (indicator == BLANK_UNCHANGED) return false;
  if (indicator != BLANK_NONE) {
    *value = SqlValue::Null();
    return true;
  }
  const unsigned char* at = record + desc.offset;
  switch (desc.fieldType) {
    case FLDTYPE_INT8: {
      int8_t v;
      memcpy(&v, at, 1);
      *value = SqlValue::Int(v);
      return true;
    }
    case FLDTYPE_UINT8:
      *value = SqlValue::Int(at[0]);
      return true;
    case FLDTYPE_INT16: {
      int16_t v;
      memcpy(&v, at, 2);
      *value = SqlValue::Int(v);
      return true;
    }
    case FLDTYPE_UINT16: {
      uint16_t v;
      memcpy(&v, at, 2);
      *value = SqlValue::Int(v);
      return true;
    }
    case FLDTYPE_INT32: {
      int32_t v;
      memcpy(&v, at, 4);
      *value = SqlValue::Int(v);
      return true;
    }
    case FLDTYPE_UINT32: {
      uint32_t v;
      memcpy(&v, at, 4);
      *value = SqlValue::Int(v);
      return true;
    }
    case FLDTYPE_INT64:
    case FLDTYPE_UINT64: {
      int64_t v;
      memcpy(&v, at, 8);
      *value = SqlValue::Int(v);
      return true;
    }
    case FLDTYPE_BOOL8:
    case FLDTYPE_BOOL16:
    case FLDTYPE_BOOL32: {
      bool set = false;
      for (uint32_t i = 0; i < desc.length; ++i)
        set = set || at[i] != 0;
      *value = SqlValue::Int(set ? 1 : 0);
      return true;
    }
    case FLDTYPE_FLOAT: {
      double v;
      memcpy(&v, at, 8);
      *value = SqlValue::Float(v);
      return true;
    }
    case FLDTYPE_BCD:
      *value = SqlValue::Text(FormatDecimal(at));
      return true;
    case FLDTYPE_DATE: {
      int32_t v;
      memcpy(&v, at, 4);
      *value = SqlValue::Text(FormatDate(v));
      return true;
    }
    case FLDTYPE_TIME: {
      int32_t v;
      memcpy(&v, at, 4);
      *value = SqlValue::Text(FormatTime(v));
      return true;
    }
    case FLDTYPE_TIMESTAMP: {
      double v;
      memcpy(&v, at, 8);
      *value = SqlValue::Text(FormatTimestamp(v));
      return true;
    }
    case FLDTYPE_STRING:
      *value = SqlValue::Text(std::string(reinterpret_cast<const char*>(at),
                                          strnlen(reinterpret_cast<const char*>(at), desc.length)));
      return true;
    case FLDTYPE_BYTES:
      *value = SqlValue::Blob(std::string(reinterpret_cast<const char*>(at), desc.length));
      return true;
    case FLDTYPE_VARBYTES: {
      uint16_t n;
      memcpy(&n, at, 2);
      if (n > desc.length - 2) n = static_cast<uint16_t>(desc.length - 2);
      *value = SqlValue::Blob(std::string(reinterpret_cast<const char*>(at + 2), n));
      return true;
    }
    case FLDTYPE_BLOB: {
      uint32_t length = 0;
      if (cursor->GetBlobLen(record, fieldNo, &length) != ERR_NONE) length = 0;
      std::string data(length, '\0');
      if (length > 0 && cursor->GetBlob(record, fieldNo, 0, &data[0], &length) != ERR_NONE)
        length = 0;
      data.resize(length);
      *value = desc.subType == kSubTypeText ? SqlValue::Text(data) : SqlValue::Blob(data);
      return true;
    }
    default:
      *value = SqlValue::Null();
      return false;
  }
}

}  // namespace tabsql
