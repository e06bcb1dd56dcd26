// The text handlers: FLDString (8-bit text) and FLDUniCode (UTF-16LE text).
#include "fields/fldobj.h"

#include <string.h>

#include "platform/strings.h"
#include "platform/strings_w.h"

namespace {

// 1, 0 or -1 for a positive, zero or negative difference.
int Sign(int difference) {
  return (difference > 0) - (difference < 0);
}

// A CSTR_* answer in the handlers' convention: 1 when the first string sorts before the second.
int FromCstr(int cstr) {
  return CSTR_EQUAL - cstr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// FLDString

FLDString::FLDString(LCID locale, uint32_t descending, const DSFLDDesc& desc)
    : FLDObj(descending, desc), caseInsensitive(0), locale(locale) {}

int FLDString::Compare(const void* a, const void* b) const {
  return Ordered(a, b, [this](const unsigned char* x, const unsigned char* y) {
    // A value need not hold its zero within the field: never look past length bytes.
    const char* textA = reinterpret_cast<const char*>(x);
    const char* textB = reinterpret_cast<const char*>(y);
    size_t na = strnlen(textA, length);
    size_t nb = strnlen(textB, length);
    int cstr = CompareStringA(locale, caseInsensitive != 0 ? NORM_IGNORECASE : 0, textA,
                              static_cast<int>(na), textB, static_cast<int>(nb));
    if (cstr != 0) return FromCstr(cstr);
    return Sign(CompareBytes(x, na, y, nb));  // the locale is not installed
  });
}

DSStatus FLDString::Copy(const void* source, void* destination) const {
  if (length == 0) return ERR_NONE;
  const char* from = static_cast<const char*>(source);
  char* to = static_cast<char*>(destination);
  size_t n = strnlen(from, length);
  if (n == length) n = length - 1;  // no zero within the field: cut it to make room for one
  memcpy(to, from, n);
  to[n] = '\0';
  return ERR_NONE;
}

// ---------------------------------------------------------------------------------------------
// FLDUniCode

namespace {

// Room for the text of any laid-out field: at most 256 data bytes.
constexpr size_t kMaxUnits = 128;

// Decodes the whole UTF-16LE units of data[0..n) into out, at most kMaxUnits of them, and answers
// their number. Reading byte by byte copes with values at odd addresses.
int DecodeUtf16Le(const unsigned char* data, size_t n, char16_t* out) {
  size_t units = n / 2 < kMaxUnits ? n / 2 : kMaxUnits;
  for (size_t i = 0; i < units; ++i) {
    out[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  return static_cast<int>(units);
}

}  // namespace

FLDUniCode::FLDUniCode(LCID locale, uint32_t descending, const DSFLDDesc& desc)
    : FLDObj(descending, desc), caseInsensitive(0), locale(locale) {}

int FLDUniCode::Compare(const void* a, const void* b) const {
  return Ordered(a, b, [this](const unsigned char* x, const unsigned char* y) {
    size_t na = CountedSize(x, length);
    size_t nb = CountedSize(y, length);
    // Longer text than a laid-out field holds is collated by its first kMaxUnits units; the bytes
    // still decide among values whose prefixes collate equal, so the order stays total.
    char16_t textA[kMaxUnits];
    char16_t textB[kMaxUnits];
    int unitsA = DecodeUtf16Le(x + 2, na, textA);
    int unitsB = DecodeUtf16Le(y + 2, nb, textB);
    int cstr = CompareStringUtf16(locale, caseInsensitive != 0 ? NORM_IGNORECASE : 0, textA, unitsA,
                                  textB, unitsB);
    if (cstr != 0 && cstr != CSTR_EQUAL) return FromCstr(cstr);
    // Ignoring case, text that collates equal is equal (as for FLDString), so a unique
    // case-insensitive key refuses "ABC" beside "abc".
    if (cstr == CSTR_EQUAL && caseInsensitive != 0) return 0;
    return Sign(CompareBytes(x + 2, na, y + 2, nb));
  });
}

DSStatus FLDUniCode::Copy(const void* source, void* destination) const {
  CopyCounted(source, destination, length);
  return ERR_NONE;
}
