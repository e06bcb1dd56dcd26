// Locale-aware 8-bit string services: the subset of the Windows string API the library uses.
// Elsewhere than Windows they are backed by ICU collators keyed by (locale identifier, case mode);
// 8-bit text is decoded with the locale's Windows ANSI code page.
#ifndef TABCORE_PLATFORM_STRINGS_H
#define TABCORE_PLATFORM_STRINGS_H

#include "platform/types.h"

#ifndef _WIN32

#define NORM_IGNORECASE 0x00000001
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3
#define LCID_INSTALLED 0x00000001
#define LCID_SUPPORTED 0x00000002
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_INVARIANT 0x007F

// Compares two 8-bit strings under the locale's collation, as Windows' default (word) sort does:
// hyphen and apostrophe are ignored except to break a tie ("coop" < "co-op"), and without
// NORM_IGNORECASE lower case sorts before upper case ("a" < "A" < "b"). The text is in the locale's
// ANSI code page. cch1/cch2 count bytes (Windows calls them characters): exactly that many are
// compared, zero bytes included, except that a double-byte character is never split (a lead byte
// whose trail byte lies past the count is left out); a negative count means zero-terminated.
// Answers CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN, or 0 when the locale is not installed,
// a flag other than NORM_IGNORECASE is given or a string is null. Locale 0, LOCALE_USER_DEFAULT and
// LOCALE_SYSTEM_DEFAULT mean the process default (the environment's locale, en-US when it names
// none or names C/POSIX); LOCALE_INVARIANT sorts by Unicode's root collation. Thread safe; after a
// locale's first use, ASCII text is compared without a lock or an allocation.
int CompareStringA(LCID locale, DWORD flags, LPCSTR s1, int cch1, LPCSTR s2, int cch2);
// TRUE when the locale identifier names an installed locale, that is, when CompareStringA accepts
// it (the default and invariant identifiers included). flags must be LCID_INSTALLED or
// LCID_SUPPORTED, which mean the same here; anything else answers FALSE.
BOOL IsValidLocale(LCID locale, DWORD flags);
// Comparisons of zero-terminated strings in the process default locale (CompareStringA with
// LOCALE_USER_DEFAULT, with NORM_IGNORECASE for lstrcmpiA): -1, 0 or 1. A null string sorts before
// any other; two nulls are equal.
int lstrcmpA(LPCSTR s1, LPCSTR s2);
int lstrcmpiA(LPCSTR s1, LPCSTR s2);
// The length of a zero-terminated string in bytes; 0 for null.
int lstrlenA(LPCSTR s);
// Copies src with its terminating zero to dst and returns dst; null when either is null.
LPSTR lstrcpyA(LPSTR dst, LPCSTR src);
// Upper- or lower-cases a zero-terminated string in place and returns it. The mapping is per
// character, within the process default code page and without regard to language ("i" becomes "I"
// even for Turkish): a character whose other case the page cannot hold, and a double-byte
// character, stays as it is. A pointer whose high bits (all but the low 16) are zero carries a
// single character in its low byte, as on Windows; the converted character is returned the same
// way.
LPSTR CharUpperA(LPSTR s);
LPSTR CharLowerA(LPSTR s);

#endif  // _WIN32
#endif  // TABCORE_PLATFORM_STRINGS_H
