#include "store/fldcmp.h"

#include <string.h>

#include "platform/strings.h"
#include "store/bcd.h"
#include "tabcore/tabcore.h"

namespace {

// -1, 0 or 1: memcmp's and strcmp's own answers are only signs whose size varies between C
// libraries.
int Sign(int order) {
  return (order > 0) - (order < 0);
}

// Unsigned lexicographic comparison of n bytes.
int CompareBytes(const void* value1, const void* value2, size_t n) {
  return Sign(memcmp(value1, value2, n));
}

template <typename T>
T Load(const void* value) {
  T v;
  memcpy(&v, value, sizeof v);
  return v;
}

int CompareStrings(LCID locale, const char* a, const char* b) {
  switch (CompareStringA(locale, 0, a, -1, b, -1)) {
    case CSTR_LESS_THAN:
      return -1;
    case CSTR_EQUAL:
      return 0;
    case CSTR_GREATER_THAN:
      return 1;
    default:
      break;
  }
  // The locale cannot collate: fall back to byte order rather than calling every pair equal.
  return Sign(strcmp(a, b));
}

}  // namespace

int CompareFieldValues(LCID locale, uint32_t fieldType, const void* value1, const void* value2,
                       uint32_t length) {
  if (value1 == nullptr || value2 == nullptr) {
    if (value1 == value2) return 0;
    return value1 == nullptr ? -1 : 1;
  }
  switch (fieldType) {
    case FLDTYPE_STRING:
      return CompareStrings(locale, static_cast<const char*>(value1),
                            static_cast<const char*>(value2));
    case FLDTYPE_DATE:
    case FLDTYPE_INT32:
    case FLDTYPE_TIME:
    case FLDTYPE_UINT32:
    case FLDTYPE_BOOL32:
      // Unsigned arithmetic wraps without overflow; the result is the two's-complement int.
      return static_cast<int32_t>(Load<uint32_t>(value1) - Load<uint32_t>(value2));
    case FLDTYPE_BOOL16:
    case FLDTYPE_UINT16:
      return static_cast<int>(Load<uint16_t>(value1)) - static_cast<int>(Load<uint16_t>(value2));
    case FLDTYPE_INT16:
      return static_cast<int>(Load<int16_t>(value1)) - static_cast<int>(Load<int16_t>(value2));
    case FLDTYPE_FLOAT:
    case FLDTYPE_TIMESTAMP: {
      // Doubles have no order here: only "same" (or a NaN on either side) and "different".
      double a = Load<double>(value1);
      double b = Load<double>(value2);
      return (a < b || a > b) ? 1 : 0;
    }
    case FLDTYPE_BCD:
      return CompareBytes(value1, value2, BcdByteCount(length));
    case FLDTYPE_INT8:
    case FLDTYPE_UINT8:
    case FLDTYPE_BOOL8:
      return static_cast<int>(Load<uint8_t>(value1)) - static_cast<int>(Load<uint8_t>(value2));
    case FLDTYPE_INT64:
    case FLDTYPE_UINT64:
      return CompareBytes(value1, value2, 8);
    default:
      return CompareBytes(value1, value2, length);
  }
}
