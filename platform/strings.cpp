#include "platform/strings.h"

#ifndef _WIN32
#include <limits.h>
#include <string.h>
#include <unicode/ucol.h>

#include <memory>
#include <new>

#include "platform/codepage.h"
#include "platform/collation_ties.h"
#include "platform/locale_cache.h"

namespace platform {
namespace {

// True when no byte of s[0..n) has its high bit set. Reads a word at a time.
bool IsAscii(const char* s, size_t n) {
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    memcpy(&word, s + i, sizeof word);
    seen |= word;
  }
  for (; i < n; ++i)
    seen |= static_cast<unsigned char>(s[i]);
  return (seen & 0x8080808080808080ull) == 0;
}

// UTF-16 room for decoded text: on the stack for the usual short strings, else on the heap.
class TextBuffer {
 public:
  // Room for n + 1 UChars, or null when memory ran out.
  UChar* Reserve(size_t n) {
    if (n < kInline) return inline_;
    heap_.reset(new (std::nothrow) UChar[n + 1]);
    return heap_.get();
  }

 private:
  static constexpr size_t kInline = 256;
  UChar inline_[kInline];
  std::unique_ptr<UChar[]> heap_;
};

// Collates text that is not all ASCII: decode both strings from the locale's code page and compare
// the UTF-16. Answers false when the text cannot be decoded or memory ran out.
bool CompareDecoded(const CodePage& page, const UCollator* coll, const char* s1, size_t n1,
                    const char* s2, size_t n2, UCollationResult* result) {
  TextBuffer buffer1;
  TextBuffer buffer2;
  UChar* u1 = buffer1.Reserve(n1);
  UChar* u2 = buffer2.Reserve(n2);
  if (u1 == nullptr || u2 == nullptr) return false;
  int32_t length1 = DecodeText(page, s1, n1, u1);
  int32_t length2 = DecodeText(page, s2, n2, u2);
  if (length1 < 0 || length2 < 0) return false;
  *result = ucol_strcoll(coll, u1, length1, u2, length2);
  return true;
}

// CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN for two counted 8-bit strings, or 0.
int CompareText(const LocaleEntry& locale, CaseMode mode, const char* s1, size_t n1, const char* s2,
                size_t n2) {
  const UCollator* coll = locale.collator[mode];
  UCollationResult result;
  if (ComparePlain(locale.plain[mode], s1, n1, s2, n2, &result)) {
    // Plain text, ordered by the tables read off the collator.
  } else if (IsAscii(s1, n1) && IsAscii(s2, n2)) {
    // ASCII is ASCII on every ANSI page, so ICU reads it as UTF-8 as it stands.
    UErrorCode status = U_ZERO_ERROR;
    result =
        ucol_strcollUTF8(coll, s1, static_cast<int32_t>(n1), s2, static_cast<int32_t>(n2), &status);
    if (U_FAILURE(status)) return 0;
  } else {
    const CodePage& page = *locale.codePage;
    n1 = WholeCharacterLength(page, s1, n1);
    n2 = WholeCharacterLength(page, s2, n2);
    if (!CompareDecoded(page, coll, s1, n1, s2, n2, &result)) return 0;
  }
  if (result == UCOL_EQUAL) result = platform::CompareIgnoredPunctuation(s1, n1, s2, n2);
  return CSTR_EQUAL + result;
}

size_t CountedLength(const char* s, int cch) {
  // Negative counts mean zero-terminated. ICU takes int32 lengths: a longer string is compared by
  // its first INT32_MAX bytes.
  size_t n = cch < 0 ? strlen(s) : static_cast<size_t>(cch);
  return n > INT32_MAX ? INT32_MAX : n;
}

// Maps a zero-terminated string in place, or a single character carried in a pointer whose high
// bits are zero, through the case table of the process default code page. Without a default locale
// (no memory to build it) the text is left as it is.
LPSTR MapCase(LPSTR s, bool upper) {
  const LocaleEntry* locale = FindLocale(LOCALE_USER_DEFAULT);
  if (locale == nullptr) return s;
  const CodePage& page = *locale->codePage;
  const unsigned char* map = upper ? page.upper : page.lower;
  uintptr_t bits = reinterpret_cast<uintptr_t>(s);
  if ((bits >> 16) == 0) {
    return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(map[bits & 0xFF]));
  }
  for (unsigned char* p = reinterpret_cast<unsigned char*>(s); *p != 0; ++p) {
    if (page.lead[*p]) {
      if (*++p == 0) break;  // a double-byte character is left as it is
      continue;
    }
    *p = map[*p];
  }
  return s;
}

// As on Windows: a null string sorts before any other, and the answer is the comparison's less,
// equal or greater as -1, 0 or 1.
int CompareInDefaultLocale(LPCSTR s1, LPCSTR s2, DWORD flags) {
  if (s1 == nullptr || s2 == nullptr) return (s1 != nullptr) - (s2 != nullptr);
  int result = CompareStringA(LOCALE_USER_DEFAULT, flags, s1, -1, s2, -1);
  return result == 0 ? 0 : result - CSTR_EQUAL;
}

}  // namespace
}  // namespace platform

int CompareStringA(LCID locale, DWORD flags, LPCSTR s1, int cch1, LPCSTR s2, int cch2) {
  if ((flags & ~static_cast<DWORD>(NORM_IGNORECASE)) != 0 || s1 == nullptr || s2 == nullptr) {
    return 0;
  }
  const platform::LocaleEntry* entry = platform::FindLocale(locale);
  if (entry == nullptr) return 0;
  platform::CaseMode mode =
      (flags & NORM_IGNORECASE) != 0 ? platform::kIgnoreCase : platform::kCaseSensitive;
  return platform::CompareText(*entry, mode, s1, platform::CountedLength(s1, cch1), s2,
                               platform::CountedLength(s2, cch2));
}

BOOL IsValidLocale(LCID locale, DWORD flags) {
  if (flags != LCID_INSTALLED && flags != LCID_SUPPORTED) return FALSE;
  return platform::FindLocale(locale) != nullptr ? TRUE : FALSE;
}

int lstrcmpA(LPCSTR s1, LPCSTR s2) {
  return platform::CompareInDefaultLocale(s1, s2, 0);
}

int lstrcmpiA(LPCSTR s1, LPCSTR s2) {
  return platform::CompareInDefaultLocale(s1, s2, NORM_IGNORECASE);
}

int lstrlenA(LPCSTR s) {
  if (s == nullptr) return 0;
  size_t n = strlen(s);
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

LPSTR lstrcpyA(LPSTR dst, LPCSTR src) {
  if (dst == nullptr || src == nullptr) return nullptr;
  memmove(dst, src, strlen(src) + 1);
  return dst;
}

LPSTR CharUpperA(LPSTR s) {
  return platform::MapCase(s, true);
}

LPSTR CharLowerA(LPSTR s) {
  return platform::MapCase(s, false);
}

#endif  // _WIN32
