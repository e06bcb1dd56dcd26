// Locale-aware comparison of UTF-16 text, the 16-bit companion of CompareStringA. On Windows it is
// CompareStringW; elsewhere it uses the same ICU collators, keyed by (locale identifier, case
// mode), as the 8-bit string services.
#ifndef TABCORE_PLATFORM_STRINGS_W_H
#define TABCORE_PLATFORM_STRINGS_W_H

#include "platform/strings.h"
#include "platform/types.h"

#ifdef _WIN32

// The system's CompareStringW, held to the same contract as elsewhere: NORM_IGNORECASE is the only
// flag accepted (the system would take others), and a null string answers 0.
inline int CompareStringUtf16(LCID locale, DWORD flags, const char16_t* s1, int cch1,
                              const char16_t* s2, int cch2) {
  static_assert(sizeof(WCHAR) == sizeof(char16_t), "UTF-16 code units");
  if ((flags & ~static_cast<DWORD>(NORM_IGNORECASE)) != 0 || s1 == nullptr || s2 == nullptr) {
    return 0;
  }
  return CompareStringW(locale, flags, reinterpret_cast<LPCWSTR>(s1), cch1,
                        reinterpret_cast<LPCWSTR>(s2), cch2);
}

#else

// Compares two UTF-16 strings under the locale's collation with the ordering rules of
// CompareStringA: hyphen and apostrophe are ignored except to break a tie ("coop" < "co-op"), and
// without NORM_IGNORECASE lower case sorts before upper case ("a" < "A" < "b"). Text that
// CompareStringA receives in the locale's code page compares here, as UTF-16, the same way.
// cch1/cch2 count UTF-16 code units, exactly that many compared (zeros included); a negative
// count means zero-terminated. An unpaired surrogate is collated as ICU collates it. Answers
// CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN, or 0 when the locale is not installed, a flag
// other than NORM_IGNORECASE is given or a string is null. Locale identifiers mean what they mean
// to CompareStringA. Thread safe; after a locale's first use it takes no lock and allocates
// nothing.
int CompareStringUtf16(LCID locale, DWORD flags, const char16_t* s1, int cch1, const char16_t* s2,
                       int cch2);

#endif  // _WIN32
#endif  // TABCORE_PLATFORM_STRINGS_W_H
