// Locale identifiers: which are installed, what the default identifiers stand for, which ANSI code
// page each locale's 8-bit text is in, and resolution from several threads at once. These test the
// ICU-backed implementation; on Windows the system answers.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/locale_cache.h"
#include "platform/strings.h"

namespace {

// Each identifier must get the same answer under LCID_INSTALLED and LCID_SUPPORTED. Zero and the
// two default aliases count as valid. An identifier with the high bit set (0x80000409) and
// 0xFFFFFFFF are refused.
TEST(IsValidLocale, InstalledAndUnknownIdentifiers) {
  struct {
    LCID lcid;
    BOOL valid;
  } const cases[] = {
      {0x0409, TRUE},   // en-US
      {0x0407, TRUE},   // de-DE
      {0x041F, TRUE},   // tr-TR
      {0x0411, TRUE},   // ja-JP
      {0x0804, TRUE},   // zh-CN
      {0x0404, TRUE},   // zh-TW
      {0x10407, TRUE},  // de-DE, phone book sort
      {0x040A, TRUE},   // es-ES, traditional sort
      {LOCALE_INVARIANT, TRUE},
      {LOCALE_USER_DEFAULT, TRUE},
      {LOCALE_SYSTEM_DEFAULT, TRUE},
      {0, TRUE},  // the process default as well
      {0x1234, FALSE},
      {0xFFFF, FALSE},
      {0x0009 | 0x00100000, FALSE},  // a sort identifier no locale has
      {0x80000409, FALSE},
      {0xFFFFFFFF, FALSE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidLocale(c.lcid, LCID_INSTALLED), c.valid) << std::hex << c.lcid;
    EXPECT_EQ(IsValidLocale(c.lcid, LCID_SUPPORTED), c.valid) << std::hex << c.lcid;
  }
}

// Only LCID_INSTALLED or LCID_SUPPORTED alone is accepted as the flag. Zero, both together, or an
// unknown bit make the call fail even for en-US.
TEST(IsValidLocale, RefusesOtherFlags) {
  EXPECT_FALSE(IsValidLocale(0x0409, 0));
  EXPECT_FALSE(IsValidLocale(0x0409, LCID_INSTALLED | LCID_SUPPORTED));
  EXPECT_FALSE(IsValidLocale(0x0409, 0x4));
}

// Every identifier ICU maps to a locale and back resolves to a usable locale, and every other
// identifier below 0x10000 is refused.
TEST(IsValidLocale, AgreesWithIcusRoundTripForEveryIdentifier) {
  // Counts the identifiers that round-trip. The final check wants more than 200, so an ICU whose
  // LCID table maps few identifiers fails instead of passing with almost nothing tested.
  int valid = 0;
  for (LCID lcid = 1; lcid < 0x10000; ++lcid) {
    // These aliases are valid by the default-identifier rule tested above, not by ICU's round
    // trip, so they would break the equality asserted below.
    if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == LOCALE_INVARIANT) {
      continue;
    }
    char name[ULOC_FULLNAME_CAPACITY] = "";
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uloc_getLocaleForLCID(lcid, name, sizeof name, &status);
    // An identifier is installed only if ICU names it and that name maps back to the same
    // identifier. A name that maps to some other identifier makes it invalid.
    bool roundTrip = U_SUCCESS(status) && length > 0 && uloc_getLCID(name) == lcid;
    ASSERT_EQ(IsValidLocale(lcid, LCID_INSTALLED), roundTrip ? TRUE : FALSE) << std::hex << lcid;
    if (!roundTrip) continue;
    ++valid;
    // Each valid locale must also compare as a working collator: lower case before upper, case
    // ignored under NORM_IGNORECASE, and the hyphen tie-break putting co-op after coop.
    EXPECT_EQ(CompareStringA(lcid, 0, "a", -1, "A", -1), CSTR_LESS_THAN) << name;
    EXPECT_EQ(CompareStringA(lcid, NORM_IGNORECASE, "co-op", -1, "CO-OP", -1), CSTR_EQUAL) << name;
    EXPECT_EQ(CompareStringA(lcid, 0, "co-op", -1, "coop", -1), CSTR_GREATER_THAN) << name;
  }
  EXPECT_GT(valid, 200);
}

TEST(DefaultLocale, FromTheEnvironmentsName) {
  struct {
    const char* name;
    LCID lcid;
  } const cases[] = {
      {nullptr, 0x0409},      {"", 0x0409},
      {"C", 0x0409},          {"POSIX", 0x0409},
      {"C.UTF-8", 0x0409},    {"en_US.UTF-8", 0x0409},
      {"en_US", 0x0409},      {"de_DE.UTF-8", 0x0407},
      {"de_DE@euro", 0x0407}, {"tr_TR.ISO-8859-9", 0x041F},
      {"fr_CA", 0x0C0C},      {"ja_JP.eucJP", 0x0411},
      {".UTF-8", 0x0409},     {"qq_QQ", 0x0409},
  };
  // Null, empty, C, POSIX, a bare encoding and the unknown qq_QQ all fall back to en-US. An
  // encoding after the dot and an @ modifier do not change the language, e.g. de_DE@euro still
  // gives 0x0407.
  for (const auto& c : cases) {
    EXPECT_EQ(platform::DefaultLocaleFromEnvironment(c.name), c.lcid)
        << (c.name != nullptr ? c.name : "(null)");
  }
  // A 500-character name, longer than any locale name, must still give the en-US fallback.
  std::string longName(500, 'x');
  EXPECT_EQ(platform::DefaultLocaleFromEnvironment(longName.c_str()), 0x0409u);
}

// The aliases must return the very same entry pointer as the resolved process default, not merely
// an equal entry.
TEST(DefaultLocale, AliasesShareTheDefaultEntry) {
  const platform::LocaleEntry* entry = platform::FindLocale(platform::ProcessDefaultLocale());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(platform::FindLocale(0), entry);
  EXPECT_EQ(platform::FindLocale(LOCALE_USER_DEFAULT), entry);
  EXPECT_EQ(platform::FindLocale(LOCALE_SYSTEM_DEFAULT), entry);
}

// A second lookup returns the same pointer, so entries stay alive and are resolved once. Unknown
// identifiers give null on every lookup, and LOCALE_INVARIANT maps to ICU's root locale.
TEST(LocaleCache, ResolvesOnceAndKeepsTheEntry) {
  const platform::LocaleEntry* first = platform::FindLocale(0x0407);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(platform::FindLocale(0x0407), first);
  EXPECT_EQ(first->lcid, 0x0407u);
  EXPECT_STREQ(first->icuName, "de_DE");
  EXPECT_EQ(platform::FindLocale(0x1234), nullptr);
  EXPECT_EQ(platform::FindLocale(0x1234), nullptr);
  const platform::LocaleEntry* invariant = platform::FindLocale(LOCALE_INVARIANT);
  ASSERT_NE(invariant, nullptr);
  EXPECT_STREQ(invariant->icuName, "root");
}

// Made-up identifiers are remembered only up to a bound; past it they are still refused, and real
// locales still resolve.
TEST(LocaleCache, ManyUnknownIdentifiers) {
  // Looks up 2000 made-up identifiers in a row. Afterwards one of them must still fail in a
  // comparison, and pl-PL must still resolve and compare.
  for (LCID lcid = 0x00F00000; lcid < 0x00F00000 + 2000; ++lcid) {
    ASSERT_EQ(platform::FindLocale(lcid), nullptr) << std::hex << lcid;
  }
  EXPECT_EQ(CompareStringA(0x00F00001, 0, "a", -1, "b", -1), 0);
  EXPECT_EQ(CompareStringA(0x0415, 0, "a", -1, "b", -1), CSTR_LESS_THAN);
}

TEST(CodePage, OfEachLocale) {
  struct {
    LCID lcid;
    UINT page;
  } const cases[] = {
      {0x0409, 1252}, {0x0407, 1252}, {0x040C, 1252},
      {0x0405, 1250}, {0x0415, 1250}, {0x040E, 1250},
      {0x041A, 1250}, {0x241A, 1250}, {0x0419, 1251},
      {0x0422, 1251}, {0x281A, 1251}, {0x082C, 1251},
      {0x0408, 1253}, {0x041F, 1254}, {0x042C, 1254},
      {0x0443, 1254}, {0x040D, 1255}, {0x0401, 1256},
      {0x0429, 1256}, {0x0425, 1257}, {0x0426, 1257},
      {0x0427, 1257}, {0x042A, 1258}, {0x041E, 874},
      {0x0411, 932},  {0x0804, 936},  {0x1004, 936},
      {0x0412, 949},  {0x0404, 950},  {0x0C04, 950},
      {0x20804, 936}, {0x0439, 1252}, {LOCALE_INVARIANT, 1252},
  };
  // Each entry points to a shared CodePage whose id is the locale's ANSI page. An alternate sort
  // identifier such as 0x20804 keeps its language's page, and the invariant locale uses 1252.
  for (const auto& c : cases) {
    const platform::LocaleEntry* entry = platform::FindLocale(c.lcid);
    ASSERT_NE(entry, nullptr) << std::hex << c.lcid;
    EXPECT_EQ(entry->codePage->id, c.page) << entry->icuName;
  }
}

TEST(CodePage, DecodesSingleAndDoubleBytes) {
  const platform::CodePage* cp1252 = platform::GetCodePage(1252);
  ASSERT_NE(cp1252, nullptr);
  EXPECT_FALSE(cp1252->doubleByte);
  EXPECT_EQ(cp1252->decode[0x41], u'A');
  EXPECT_EQ(cp1252->decode[0xE9], u'\u00E9');
  EXPECT_EQ(cp1252->decode[0x80], u'\u20AC');
  EXPECT_EQ(cp1252->decode[0x9F], u'\u0178');
  const platform::CodePage* cp1253 = platform::GetCodePage(1253);
  ASSERT_NE(cp1253, nullptr);
  EXPECT_EQ(cp1253->decode[0xE1], u'\u03B1');
  // 0xD2 is undefined in cp1253 and decodes to the private-use U+F7D2, so it stays distinct from
  // every other byte.
  EXPECT_EQ(cp1253->decode[0xD2], u'\uF7D2');  // undefined in the page: a character of its own

  const platform::CodePage* cp932 = platform::GetCodePage(932);
  ASSERT_NE(cp932, nullptr);
  EXPECT_TRUE(cp932->doubleByte);
  // lead marks the bytes that begin a two-byte character. Single bytes, including 0xB1, decode
  // directly through decode.
  EXPECT_TRUE(cp932->lead[0x82]);
  EXPECT_FALSE(cp932->lead[0x41]);
  EXPECT_FALSE(cp932->lead[0xB1]);  // half-width katakana are single bytes
  EXPECT_EQ(cp932->decode[0xB1], u'\uFF71');
  const char text[] =
      "a\x82\xA0"
      "b";
  // "a", the two-byte 82 A0 and "b" fill 4 bytes exactly. With a limit of 2, the lead byte at
  // index 1 would need index 2 as well, so only 1 byte is whole.
  EXPECT_EQ(platform::WholeCharacterLength(*cp932, text, 4), 4u);
  EXPECT_EQ(platform::WholeCharacterLength(*cp932, text, 2), 1u);
  UChar out[5];
  // DecodeText returns UTF-16 units written: 4 bytes give 3 units, because 82 A0 becomes the
  // single unit U+3042.
  ASSERT_EQ(platform::DecodeText(*cp932, text, 4, out), 3);
  EXPECT_EQ(out[0], u'a');
  EXPECT_EQ(out[1], u'\u3042');
  EXPECT_EQ(out[2], u'b');

  // UTF-8 (65001) and 0 have no table, so GetCodePage returns null.
  EXPECT_EQ(platform::GetCodePage(65001), nullptr);
  EXPECT_EQ(platform::GetCodePage(0), nullptr);
}

// Threads that resolve the same fresh locales at once all get the same entries and answers.
TEST(LocaleCache, ConcurrentResolutionAndComparison) {
  const LCID locales[] = {0x0405, 0x0406, 0x0413, 0x041D, 0x0408};
  // go holds every thread in a yield loop until all are started, so their first lookups of these
  // locales run together.
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  // There are 4 threads × 5 locales. Thread t writes slot t*5 + locale index in round 0 only, and
  // each thread visits every locale index once, so no two threads write the same slot.
  std::vector<const platform::LocaleEntry*> seen(4 * 5);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load())
        std::this_thread::yield();
      for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 5; ++i) {
          // The rotation (i + t) % 5 makes each thread request a different locale first, so
          // several fresh locales are resolved at once.
          const platform::LocaleEntry* entry = platform::FindLocale(locales[(i + t) % 5]);
          if (round == 0) seen[t * 5 + (i + t) % 5] = entry;
          // Any wrong answer from any thread or round is counted in the atomic counter.
          if (CompareStringA(locales[i], NORM_IGNORECASE, "co-op", -1, "CO-OP", -1) != CSTR_EQUAL ||
              CompareStringA(locales[i], 0, "a\xE9", -1, "a\xC9", -1) != CSTR_LESS_THAN ||
              CompareStringA(locales[i], 0, "abc", -1, "abd", -1) != CSTR_LESS_THAN) {
            ++failures;
          }
        }
      }
    });
  }
  go = true;
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Every thread must have got thread 0's entry for each locale, i.e. one entry per identifier
  // despite concurrent first lookups.
  for (int i = 0; i < 5; ++i) {
    ASSERT_NE(seen[i], nullptr);
    for (int t = 1; t < 4; ++t)
      EXPECT_EQ(seen[t * 5 + i], seen[i]);
  }
}

}  // namespace

#endif  // _WIN32
