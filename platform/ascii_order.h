// The collators' order of plain ASCII text, read off each collator once, so that the usual short
// ASCII strings compare without ICU. Internal to the platform layer.
//
// A character is simple when the collator gives it a single collation element of its own: not
// tailored by the locale (no contraction, expansion or context starts or ends with it), with a
// primary weight, and no other character shares that primary weight unless it also shares the
// secondary one (case pairs such as 'a' and 'A' share both). Hyphen and apostrophe are ignorable
// and left to the tie-break. Text made of simple characters and those two collates exactly as the
// sequence of the characters' primary ranks, then (case-sensitive collators) their tertiary ranks
// position by position; a tie after both is the collator's "equal".
#ifndef TABCORE_PLATFORM_ASCII_ORDER_H
#define TABCORE_PLATFORM_ASCII_ORDER_H

#ifndef _WIN32
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unicode/ucol.h>

#include <type_traits>

namespace platform {

struct AsciiOrder {
  static constexpr uint8_t kNotSimple = 0;
  static constexpr uint8_t kIgnored = 0xFF;
  bool usable = false;
  bool tertiary = false;   // the collator tells case apart
  uint8_t primary[128] = {};   // kNotSimple, kIgnored, or the rank 1.. of the primary weight
  uint8_t tertiaryRank[128] = {};  // among the characters of one primary rank, 0..
};

// Reads the order of the collator (whose hyphen and apostrophe must be completely ignorable) into
// *order; leaves it unusable when the collator's settings make the per-character order unsound
// (numeric ordering, shifted punctuation, a case level, quaternary strength) or ICU fails.
void BuildAsciiOrder(const UCollator* coll, AsciiOrder* order);

// Compares two counted strings by the order alone. Answers false, *result untouched, when the
// answer needs a character that is not simple (or is not ASCII); otherwise the collator's own
// answer, UCOL_EQUAL for text the collator holds equal (the hyphen tie-break is left to the caller).
template <typename Char>
bool CompareAscii(const AsciiOrder& order, const Char* s1, size_t n1, const Char* s2, size_t n2,
                  UCollationResult* result) {
  if (!order.usable) return false;
  auto rank = [&order](Char c) -> unsigned {
    const auto u = static_cast<typename std::make_unsigned<Char>::type>(c);
    return u < 128 ? order.primary[u] : AsciiOrder::kNotSimple;
  };
  // Identical ASCII characters weigh the same at every level and begin no contraction that the
  // rest could finish (the characters of tailored sequences are not simple): skip them.
  const size_t shorter = n1 < n2 ? n1 : n2;
  size_t k = 0;
  if constexpr (sizeof(Char) == 1) {
    for (; k + 8 <= shorter; k += 8) {
      uint64_t w1;
      uint64_t w2;
      memcpy(&w1, s1 + k, 8);
      memcpy(&w2, s2 + k, 8);
      if (w1 != w2 || (w1 & 0x8080808080808080u) != 0) break;
    }
  }
  while (k < shorter && s1[k] == s2[k] && static_cast<uint32_t>(s1[k]) < 128)
    ++k;
  size_t i = k;
  size_t j = k;
  int caseOrder = 0;  // the first tertiary difference, -1 or 1
  for (;; ++i, ++j) {
    unsigned a = AsciiOrder::kNotSimple;
    unsigned b = AsciiOrder::kNotSimple;
    while (i < n1 && (a = rank(s1[i])) == AsciiOrder::kIgnored)
      ++i;
    while (j < n2 && (b = rank(s2[j])) == AsciiOrder::kIgnored)
      ++j;
    if (i == n1 || j == n2) {
      if (i == n1 && j == n2) break;
      // One ran out: the other is longer unless what follows is not simple (it might be ignorable).
      if ((i == n1 ? b : a) == AsciiOrder::kNotSimple) return false;
      *result = i == n1 ? UCOL_LESS : UCOL_GREATER;
      return true;
    }
    if (a == AsciiOrder::kNotSimple || b == AsciiOrder::kNotSimple) return false;
    if (a != b) {
      *result = a < b ? UCOL_LESS : UCOL_GREATER;
      return true;
    }
    if (caseOrder == 0 && order.tertiary) {
      const unsigned ta = order.tertiaryRank[static_cast<unsigned char>(s1[i])];
      const unsigned tb = order.tertiaryRank[static_cast<unsigned char>(s2[j])];
      if (ta != tb) caseOrder = ta < tb ? -1 : 1;
    }
  }
  *result = caseOrder < 0 ? UCOL_LESS : caseOrder > 0 ? UCOL_GREATER : UCOL_EQUAL;
  return true;
}

}  // namespace platform

#endif  // _WIN32
#endif  // TABCORE_PLATFORM_ASCII_ORDER_H
