#include "platform/strings_w.h"

#ifndef _WIN32
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include "platform/collation_ties.h"
#include "platform/locale_cache.h"

namespace {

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
  const platform::CaseMode mode =
      (flags & NORM_IGNORECASE) != 0 ? platform::kIgnoreCase : platform::kCaseSensitive;
  int32_t n1 = CountedLength(s1, cch1);
  int32_t n2 = CountedLength(s2, cch2);
  UCollationResult result;
  if (!platform::ComparePlain(entry->plain[mode], s1, static_cast<size_t>(n1), s2,
                              static_cast<size_t>(n2), &result)) {
    result = ucol_strcoll(entry->collator[mode], s1, n1, s2, n2);
  }
  if (result == UCOL_EQUAL)
    result = platform::CompareIgnoredPunctuation(s1, static_cast<size_t>(n1), s2,
                                                 static_cast<size_t>(n2));
  return CSTR_EQUAL + result;
}

#endif  // _WIN32
