// The collators' order of plain Latin text, read off each collator once, so that the usual short
// strings compare without ICU. Internal to the platform layer.
//
// A character (printable ASCII, Latin-1 and Latin Extended-A) is plain when the locale does not
// tailor it (no contraction, expansion or context of the locale starts, ends or holds it) and the
// collator gives it one collation element with a primary weight and the common secondary weight,
// optionally followed by one secondary-only element (an accent, above the common weight). Text
// made of plain characters, hyphens and apostrophes (ignorable, left to the tie-break) collates
// exactly as the sequence of its characters' primary ranks, then their secondary ranks position
// by position, then (case-sensitive collators) their tertiary ranks; the ranks order what single
// characters' comparisons order. A tie after all three is the collator's "equal".
#ifndef TABCORE_PLATFORM_PLAIN_ORDER_H
#define TABCORE_PLATFORM_PLAIN_ORDER_H

#ifndef _WIN32
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unicode/ucol.h>

#include <type_traits>

namespace platform {

struct CodePage;

struct PlainOrder {
  static constexpr uint8_t kNotPlain = 0;
  static constexpr uint8_t kIgnored = 0xFF;
  // UTF-16 code units below this are looked up; the rest are not plain.
  static constexpr unsigned kUnits = 0x180;

  // The ranks of one kind of text: primary (kNotPlain, kIgnored or 1..254), then secondary and
  // tertiary (0.., among the characters of one primary rank, and of one secondary rank).
  template <unsigned N>
  struct Ranks {
    uint8_t primary[N] = {};
    uint8_t secondary[N] = {};
    uint8_t tertiary[N] = {};
  };

  bool usable = false;
  bool tertiary = false;        // the collator tells case apart
  bool doubleBytePage = false;  // 8-bit text may hold two-byte characters
  Ranks<256> bytes;             // 8-bit text, by byte of the locale's code page
  Ranks<kUnits> units;          // UTF-16 text, by code unit
};

// Reads the order of the collator (whose hyphen and apostrophe must be completely ignorable) into
// *order, bytes decoded through page (a double-byte page's bytes above 0x7F are never plain).
// Leaves it unusable when the collator's settings make the per-character order unsound (numeric
// ordering, shifted punctuation, a case level, quaternary strength) or ICU fails.
void BuildPlainOrder(const UCollator* coll, const CodePage& page, PlainOrder* order);

// Compares two counted strings by the order alone: Char is char (8-bit text in the page the order
// was built for) or char16_t. Answers false, *result untouched, when the answer needs a character
// that is not plain; otherwise the collator's own answer, UCOL_EQUAL for text the collator holds
// equal (the hyphen tie-break is left to the caller).
template <typename Char>
bool ComparePlain(const PlainOrder& order, const Char* s1, size_t n1, const Char* s2, size_t n2,
                  UCollationResult* result) {
  if (!order.usable) return false;
  constexpr unsigned kLimit = sizeof(Char) == 1 ? 256 : PlainOrder::kUnits;
  const auto& ranks = [&order]() -> const auto& {
    if constexpr (sizeof(Char) == 1) {
      return order.bytes;
    } else {
      return order.units;
    }
  }
  ();
  auto code = [](Char c) -> unsigned {
    return static_cast<typename std::make_unsigned<Char>::type>(c);
  };
  // Identical leading characters weigh the same at every level: skip them. Where the texts part,
  // a contraction or context running on from the skipped ones would hold a character that is not
  // plain, which ends the comparison by the order. On a double-byte page only ASCII is skipped, so
  // that a character is never split.
  const size_t shorter = n1 < n2 ? n1 : n2;
  const uint64_t stop = sizeof(Char) == 1 && order.doubleBytePage ? 0x8080808080808080u : 0;
  size_t k = 0;
  if constexpr (sizeof(Char) == 1) {
    for (; k + 8 <= shorter; k += 8) {
      uint64_t w1;
      uint64_t w2;
      memcpy(&w1, s1 + k, 8);
      memcpy(&w2, s2 + k, 8);
      if (w1 != w2 || (w1 & stop) != 0) break;
    }
  }
  while (k < shorter && s1[k] == s2[k] && (stop == 0 || code(s1[k]) < 128))
    ++k;
  size_t i = k;
  size_t j = k;
  int secondOrder = 0;  // the first secondary difference, -1 or 1
  int thirdOrder = 0;   // the first tertiary difference where the secondaries agree
  for (;; ++i, ++j) {
    unsigned a = PlainOrder::kNotPlain;
    unsigned b = PlainOrder::kNotPlain;
    unsigned ca = 0;
    unsigned cb = 0;
    for (; i < n1; ++i) {
      ca = code(s1[i]);
      a = ca < kLimit ? ranks.primary[ca] : PlainOrder::kNotPlain;
      if (a != PlainOrder::kIgnored) break;
    }
    for (; j < n2; ++j) {
      cb = code(s2[j]);
      b = cb < kLimit ? ranks.primary[cb] : PlainOrder::kNotPlain;
      if (b != PlainOrder::kIgnored) break;
    }
    if (i == n1 || j == n2) {
      if (i == n1 && j == n2) break;
      // One ran out: the other is longer unless what follows is not plain (it might be ignorable).
      if ((i == n1 ? b : a) == PlainOrder::kNotPlain) return false;
      *result = i == n1 ? UCOL_LESS : UCOL_GREATER;
      return true;
    }
    if (a == PlainOrder::kNotPlain || b == PlainOrder::kNotPlain) return false;
    if (a != b) {
      *result = a < b ? UCOL_LESS : UCOL_GREATER;
      return true;
    }
    if (secondOrder != 0) continue;
    const unsigned sa = ranks.secondary[ca];
    const unsigned sb = ranks.secondary[cb];
    if (sa != sb) {
      secondOrder = sa < sb ? -1 : 1;
    } else if (thirdOrder == 0 && order.tertiary) {
      const unsigned ta = ranks.tertiary[ca];
      const unsigned tb = ranks.tertiary[cb];
      if (ta != tb) thirdOrder = ta < tb ? -1 : 1;
    }
  }
  const int decided = secondOrder != 0 ? secondOrder : thirdOrder;
  *result = decided < 0 ? UCOL_LESS : decided > 0 ? UCOL_GREATER : UCOL_EQUAL;
  return true;
}

}  // namespace platform

#endif  // _WIN32
#endif  // TABCORE_PLATFORM_PLAIN_ORDER_H
