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

// Compares two 8-bit strings under the locale's collation. cch1/cch2 are character counts, or -1
// for zero-terminated strings. Answers CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN, or 0 when
// the locale is not installed or the flags are not understood.
int CompareStringA(LCID locale, DWORD flags, LPCSTR s1, int cch1, LPCSTR s2, int cch2);
// TRUE when the locale identifier names an installed locale.
BOOL IsValidLocale(LCID locale, DWORD flags);
// Comparisons in the process default locale; <0, 0, >0.
int lstrcmpA(LPCSTR s1, LPCSTR s2);
int lstrcmpiA(LPCSTR s1, LPCSTR s2);
int lstrlenA(LPCSTR s);
LPSTR lstrcpyA(LPSTR dst, LPCSTR src);
// Upper- or lower-cases a zero-terminated string in place (process default code page) and returns
// it. A pointer whose high bits are zero carries a single character in its low byte, as on Windows;
// the converted character is returned the same way.
LPSTR CharUpperA(LPSTR s);
LPSTR CharLowerA(LPSTR s);

#endif  // _WIN32
#endif  // TABCORE_PLATFORM_STRINGS_H
