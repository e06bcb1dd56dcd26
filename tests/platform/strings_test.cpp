// The plain string functions (lstrcmpA, lstrcmpiA, lstrlenA, lstrcpyA) and single-character case
// mapping (CharUpperA, CharLowerA and the per-code-page tables behind them).
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include "platform/strings.h"
#ifndef _WIN32
#include "platform/codepage.h"
#include "platform/locale_cache.h"
#endif

namespace {

// Carries one byte in a pointer's value, the form in which CharUpperA and CharLowerA take a single
// character; the byte is zero-extended, so 'a' becomes a pointer whose numeric value is 0x61.
LPSTR CharAsPointer(unsigned char c) {
  return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(c));
}
// Keeps only the low byte of a returned pointer; higher bits are dropped here, so a separate check
// compares the whole pointer value to make sure they come back zero.
unsigned char PointerAsChar(LPSTR p) {
  return static_cast<unsigned char>(reinterpret_cast<uintptr_t>(p));
}

// CompareStringA answers CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN, so subtracting
// CSTR_EQUAL turns them into -1, 0 and 1, the values lstrcmpA and lstrcmpiA must return for the
// same pair.
TEST(Lstrcmp, ComparesInTheDefaultLocale) {
  const char* const pairs[][2] = {{"abc", "ABC"}, {"a", "B"},       {"co-op", "coop"},
                                  {"", "a"},      {"same", "same"}, {"Zebra", "apple"}};
  for (const auto& pair : pairs) {
    EXPECT_EQ(lstrcmpA(pair[0], pair[1]),
              CompareStringA(LOCALE_USER_DEFAULT, 0, pair[0], -1, pair[1], -1) - CSTR_EQUAL)
        << pair[0] << " " << pair[1];
    EXPECT_EQ(
        lstrcmpiA(pair[0], pair[1]),
        CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, pair[0], -1, pair[1], -1) - CSTR_EQUAL)
        << pair[0] << " " << pair[1];
  }
  EXPECT_EQ(lstrcmpiA("abc", "ABC"), 0);
  // In the locale, lower case sorts before upper case, so "abc" < "ABC" even though a byte
  // comparison would put 'A' (0x41) below 'a' (0x61).
  EXPECT_EQ(lstrcmpA("abc", "ABC"), -1);
  EXPECT_EQ(lstrcmpA("ABC", "abc"), 1);
  EXPECT_EQ(lstrcmpiA("TRUE", "true"), 0);
  EXPECT_EQ(lstrcmpiA("a", "B"), -1);
  EXPECT_EQ(lstrcmpA("same", "same"), 0);
}

// A null pointer sorts below every string, the empty one included, and two nulls compare equal,
// with and without case.
TEST(Lstrcmp, NullSortsFirst) {
  EXPECT_EQ(lstrcmpA(nullptr, nullptr), 0);
  EXPECT_EQ(lstrcmpA(nullptr, ""), -1);
  EXPECT_EQ(lstrcmpA("", nullptr), 1);
  EXPECT_EQ(lstrcmpiA(nullptr, nullptr), 0);
  EXPECT_EQ(lstrcmpiA(nullptr, "a"), -1);
  EXPECT_EQ(lstrcmpiA("a", nullptr), 1);
}

TEST(Lstrlen, CountsBytes) {
  EXPECT_EQ(lstrlenA(""), 0);
  EXPECT_EQ(lstrlenA("abc"), 3);
  // Length is counted in bytes, not characters: each 0xE9 byte counts as one, giving 6.
  EXPECT_EQ(lstrlenA("r\xE9sum\xE9"), 6);
  // A null string has length 0.
  EXPECT_EQ(lstrlenA(nullptr), 0);
}

TEST(Lstrcpy, CopiesWithTheTerminator) {
  char buffer[8];
  // With the buffer prefilled with 'x', the expected bytes show that only "abc" and its terminator
  // are written and the four bytes after them are untouched.
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(lstrcpyA(buffer, "abc"), buffer);
  EXPECT_EQ(memcmp(buffer, "abc\0xxxx", 8), 0);
  EXPECT_EQ(lstrcpyA(buffer, ""), buffer);
  EXPECT_EQ(buffer[0], '\0');
  // Either argument being null makes lstrcpyA return null.
  EXPECT_EQ(lstrcpyA(nullptr, "abc"), nullptr);
  EXPECT_EQ(lstrcpyA(buffer, nullptr), nullptr);
}

#ifndef _WIN32
// The case tables of a few pages, against Windows' CharUpper/CharLower on those pages.
TEST(CaseTables, MapWithinEachPage) {
  // Each entry names a page and a lower/upper byte pair that must map to each other in both
  // directions, while each byte stays fixed when mapped to the case it already has.
  struct {
    UINT page;
    unsigned char lower;
    unsigned char upper;
  } const pairs[] = {
      {1252, 'a', 'A'},   {1252, 'z', 'Z'},   {1252, 0xE9, 0xC9}, {1252, 0xE4, 0xC4},
      {1252, 0xFC, 0xDC}, {1252, 0xFF, 0x9F}, {1252, 0x9A, 0x8A}, {1252, 0x9C, 0x8C},
      {1252, 0x9E, 0x8E}, {1252, 0xE0, 0xC0}, {1252, 0xFE, 0xDE}, {1250, 0xB3, 0xA3},
      {1250, 0xB9, 0xA5}, {1251, 0xE0, 0xC0}, {1251, 0xFF, 0xDF}, {1251, 0xB8, 0xA8},
      {1253, 0xE1, 0xC1}, {1254, 0xE7, 0xC7}, {1254, 0xFE, 0xDE}, {932, 'a', 'A'},
  };
  for (const auto& p : pairs) {
    const platform::CodePage* page = platform::GetCodePage(p.page);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->upper[p.lower], p.upper) << p.page << " " << int{p.lower};
    EXPECT_EQ(page->lower[p.upper], p.lower) << p.page << " " << int{p.upper};
    EXPECT_EQ(page->upper[p.upper], p.upper) << p.page << " " << int{p.upper};
    EXPECT_EQ(page->lower[p.lower], p.lower) << p.page << " " << int{p.lower};
  }
}

TEST(CaseTables, KeepWhatHasNoOtherCaseInThePage) {
  const platform::CodePage* cp1252 = platform::GetCodePage(1252);
  ASSERT_NE(cp1252, nullptr);
  // Bytes with no other case on page 1252 must map to themselves in both tables, including the
  // terminator byte 0x00.
  for (int c : {0xDF, 0xB5, 0xD7, 0xF7, 0xAA, 0xBA, 0x31, 0x2D, 0x20, 0x00, 0x80, 0x81}) {
    EXPECT_EQ(cp1252->upper[c], c) << c;
    EXPECT_EQ(cp1252->lower[c], c) << c;
  }
  // Case mapping does not depend on the language: on the Turkish page i still becomes I, and the
  // dotless and dotted letters map to the ASCII ones, which is what their Unicode case is.
  const platform::CodePage* cp1254 = platform::GetCodePage(1254);
  ASSERT_NE(cp1254, nullptr);
  EXPECT_EQ(cp1254->upper['i'], 'I');
  EXPECT_EQ(cp1254->lower['I'], 'i');
  EXPECT_EQ(cp1254->upper[0xFD], 'I');  // ı
  EXPECT_EQ(cp1254->lower[0xDD], 'i');  // İ
  // Lead bytes of a double-byte page are left alone.
  const platform::CodePage* cp932 = platform::GetCodePage(932);
  ASSERT_NE(cp932, nullptr);
  EXPECT_EQ(cp932->upper[0x82], 0x82);
  EXPECT_EQ(cp932->lower[0x82], 0x82);
}

#endif  // _WIN32

// Only letters change; punctuation, digits, spaces and underscores pass through, and the same
// pointer is returned.
TEST(CharUpperA, StringsInPlace) {
  char text[] = "Hello, World 1-2_3!";
  EXPECT_EQ(CharUpperA(text), text);
  EXPECT_STREQ(text, "HELLO, WORLD 1-2_3!");
  EXPECT_EQ(CharLowerA(text), text);
  EXPECT_STREQ(text, "hello, world 1-2_3!");
  char empty[] = "";
  EXPECT_EQ(CharUpperA(empty), empty);
  EXPECT_STREQ(empty, "");
}

// A pointer value small enough to hold one byte is treated as a character rather than a string,
// and the mapped character comes back in the returned pointer's value.
TEST(CharUpperA, SingleCharacterInThePointer) {
  EXPECT_EQ(PointerAsChar(CharUpperA(CharAsPointer('a'))), 'A');
  EXPECT_EQ(PointerAsChar(CharUpperA(CharAsPointer('A'))), 'A');
  EXPECT_EQ(PointerAsChar(CharUpperA(CharAsPointer('1'))), '1');
  EXPECT_EQ(PointerAsChar(CharLowerA(CharAsPointer('Q'))), 'q');
  EXPECT_EQ(reinterpret_cast<uintptr_t>(CharUpperA(CharAsPointer('z'))), uintptr_t{'Z'});
  // Null comes back as null.
  EXPECT_EQ(CharUpperA(nullptr), nullptr);
}

#ifndef _WIN32
// Every byte, as a string and as a pointer-carried character, maps through the default page.
TEST(CharUpperA, FollowsTheDefaultPage) {
  // LOCALE_USER_DEFAULT is resolved to its locale entry, whose code page supplies the tables that
  // both call forms must follow.
  const platform::LocaleEntry* locale = platform::FindLocale(LOCALE_USER_DEFAULT);
  ASSERT_NE(locale, nullptr);
  const platform::CodePage& page = *locale->codePage;
  // Byte 0 is skipped because as a string it is the terminator and as a pointer it is null, and
  // lead bytes are skipped because on a double-byte page they begin a two-byte character.
  for (int b = 1; b < 256; ++b) {
    if (page.lead[b]) continue;
    char upper[2] = {static_cast<char>(b), '\0'};
    char lower[2] = {static_cast<char>(b), '\0'};
    CharUpperA(upper);
    CharLowerA(lower);
    EXPECT_EQ(static_cast<unsigned char>(upper[0]), page.upper[b]) << b;
    EXPECT_EQ(static_cast<unsigned char>(lower[0]), page.lower[b]) << b;
    // The pointer form must give the same result as the one-byte string form.
    EXPECT_EQ(PointerAsChar(CharUpperA(CharAsPointer(static_cast<unsigned char>(b)))),
              page.upper[b]);
    EXPECT_EQ(PointerAsChar(CharLowerA(CharAsPointer(static_cast<unsigned char>(b)))),
              page.lower[b]);
  }
}
#endif  // _WIN32

}  // namespace
