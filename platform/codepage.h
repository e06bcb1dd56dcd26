// Windows ANSI code pages for the 8-bit string services: which page a locale's 8-bit text is in,
// how its bytes decode to UTF-16, and the per-page single-character case tables. Internal to
// platform/; the string services in strings.cpp are its only users.
#ifndef TABCORE_PLATFORM_CODEPAGE_H
#define TABCORE_PLATFORM_CODEPAGE_H

#ifndef _WIN32
#include <unicode/utypes.h>

#include "platform/types.h"

namespace platform {

// One Windows ANSI code page. Built completely on first use and never changed or freed after, so
// any thread may read it without a lock.
struct CodePage {
  UINT id;                   // 1252, 932, ...
  bool doubleByte;           // 932, 936, 949, 950: a lead byte and a trail byte make one character
  const char* icuName;       // ICU converter name
  int converterSlot;         // double-byte pages: index of the page's per-thread converter
  bool lead[256];            // double-byte pages: the bytes that start a two-byte character
  UChar decode[256];         // the character each single byte stands for; lead bytes and bytes
                             // the page leaves undefined get a private-use character U+F700 + byte
  unsigned char upper[256];  // single-character case mapping within the page (identity for lead
  unsigned char lower[256];  // bytes and for characters whose other case the page cannot hold)
};

// The Windows ANSI code page of an ICU locale name, derived from its language and (likely) script:
// 1252 Western; 1250 Central European Latin; 1251 Cyrillic; 1253 Greek; 1254 Turkish, Azeri and
// Uzbek Latin; 1255 Hebrew; 1256 Arabic; 1257 Baltic; 1258 Vietnamese; 874 Thai; 932 Japanese;
// 936 Simplified Chinese; 949 Korean; 950 Traditional Chinese. Locales of other scripts have no
// ANSI page on Windows, whose 8-bit functions then use the system's page: ours is 1252, as is the
// root (invariant) locale's.
UINT AnsiCodePageForLocale(const char* icuLocale);

// The code page with this identifier, built on first use; null for a page not in the list above or
// when ICU lacks its converter. Thread safe.
const CodePage* GetCodePage(UINT id);

// The number of leading bytes of s[0..n) that hold whole characters: n itself on a single-byte
// page; on a double-byte page a lead byte whose trail byte lies beyond n is left out, so a count
// never splits a character.
size_t WholeCharacterLength(const CodePage& page, const char* s, size_t n);

// Decodes n bytes of text (whole characters, see above) into out, which has room for n + 1 UChars,
// and answers the number of UChars written, or -1 when ICU cannot decode (double-byte pages use a
// converter of the calling thread's own, opened on its first use).
int32_t DecodeText(const CodePage& page, const char* s, size_t n, UChar* out);

}  // namespace platform

#endif  // _WIN32
#endif  // TABCORE_PLATFORM_CODEPAGE_H
