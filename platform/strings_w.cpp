#include "platform/strings_w.h"

#ifndef _WIN32
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include "platform/locale_cache.h"

namespace {

bool IsIgnoredPunctuation(char16_t c) {
  return c == u'-' || c == u'\'';
}

// Orders two strings that collate equal by the hyphens and apostrophes the collators ignore, as
// CompareStringA does for 8-bit text: a string without them first, then the one whose first such
// character stands earlier, then the apostrophe before the hyphen, and so on for the next ones.
UCollationResult CompareIgnoredPunctuation(const char16_t* s1, int32_t n1, const char16_t* s2,
                                           int32_t n2) {
  int32_t i = 0;
  int32_t j = 0;
  for (;; ++i, ++j) {
    while (i < n1 && !IsIgnoredPunctuation(s1[i]))
      ++i;
    while (j < n2 && !IsIgnoredPunctuation(s2[j]))
      ++j;
    if (i == n1 || j == n2) {
      if (i == n1 && j == n2) return UCOL_EQUAL;
      return i == n1 ? UCOL_LESS : UCOL_GREATER;
    }
    if (i != j) return i < j ? UCOL_LESS : UCOL_GREATER;
    if (s1[i] != s2[j]) return s1[i] < s2[j] ? UCOL_LESS : UCOL_GREATER;
  }
}

int32_t CountedLength(const char16_t* s, int cch) {
  return cch < 0 ? u_strlen(s) : static_cast<int32_t>(cch);
}

}  // namespace

int CompareStringUtf16(LCID locale, DWORD flags, const char16_t* s1, int cch1, const char16_t* s2,
                       int cch2) {
  if ((flags & ~static_cast<DWORD>(NORM_IGNORECASE)) != 0 || s1 == nullptr || s2 == nullptr) {
    return 0;
  }
  const platform::LocaleEntry* entry = platform::FindLocale(locale);
  if (entry == nullptr) return 0;
  const UCollator* coll =
      entry->collator[(flags & NORM_IGNORECASE) != 0 ? platform::kIgnoreCase
                                                     : platform::kCaseSensitive];
  int32_t n1 = CountedLength(s1, cch1);
  int32_t n2 = CountedLength(s2, cch2);
  UCollationResult result = ucol_strcoll(coll, s1, n1, s2, n2);
  if (result == UCOL_EQUAL) result = CompareIgnoredPunctuation(s1, n1, s2, n2);
  return CSTR_EQUAL + result;
}

#endif  // _WIN32
