#include "platform/plain_order.h"

#ifndef _WIN32
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>

#include <memory>

#include "platform/codepage.h"

namespace platform {
namespace {

struct CollatorCloser {
  void operator()(UCollator* coll) const { ucol_close(coll); }
};
struct SetCloser {
  void operator()(USet* set) const { uset_close(set); }
};
struct ElementsCloser {
  void operator()(UCollationElements* elements) const { ucol_closeElements(elements); }
};

// The characters looked at: printable ASCII, then Latin-1 and Latin Extended-A.
bool Candidate(UChar c) {
  return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c < PlainOrder::kUnits);
}

UCollationResult CompareOne(const UCollator* coll, UChar a, UChar b) {
  return ucol_strcoll(coll, &a, 1, &b, 1);
}

// Calls visit(start, end, text, length) for each item of an ICU set: a range of characters
// start..end (length 0) or a string text[0..length). False when an item cannot be read (a string
// longer than any ICU keeps in these sets) or visit answers false.
template <typename Visit>
bool ForEachItem(const USet* set, const Visit& visit) {
  const int32_t items = uset_getItemCount(set);
  for (int32_t k = 0; k < items; ++k) {
    UChar32 start = 0;
    UChar32 end = 0;
    UChar text[64];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uset_getItem(set, k, &start, &end, text, 64, &status);
    if (U_FAILURE(status) || !visit(start, end, text, length)) return false;
  }
  return true;
}

// Marks in *excluded every candidate found in a set of ICU's: alone, or within one of its strings.
bool MarkMembers(const USet* set, bool (&excluded)[PlainOrder::kUnits]) {
  return ForEachItem(set, [&](UChar32 start, UChar32 end, const UChar* text, int32_t length) {
    for (UChar32 c = start; length == 0 && c <= end && c < UChar32{PlainOrder::kUnits}; ++c)
      excluded[c] = true;
    for (int32_t i = 0; i < length; ++i)
      if (text[i] < PlainOrder::kUnits) excluded[text[i]] = true;
    return true;
  });
}

// The first collation element ICU's element iterator gives for text[0..length), or
// UCOL_NULLORDER.
int32_t FirstElement(const UCollator* coll, const UChar* text, int32_t length) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCollationElements, ElementsCloser> elements(
      ucol_openElements(coll, text, length, &status));
  if (U_FAILURE(status) || elements == nullptr) return UCOL_NULLORDER;
  const int32_t element = ucol_next(elements.get(), &status);
  return U_FAILURE(status) ? UCOL_NULLORDER : element;
}

// Marks in *excluded the candidates that take part in a contraction or a context (the root
// collation's "L·" among them). A sequence that starts with a character that is no candidate is
// always met at that character, which ends the comparison by the order; one that starts with a
// candidate excludes the characters after it, and the candidate too unless the sequence's first
// collation element is the candidate's own (the order then decides at that character rightly).
bool MarkContractions(const UCollator* coll, const USet* set,
                      bool (&excluded)[PlainOrder::kUnits]) {
  return ForEachItem(set, [&](UChar32, UChar32, const UChar* text, int32_t length) {
    // Single characters are not contractions.
    if (length == 0 || text[0] >= PlainOrder::kUnits || !Candidate(text[0])) return true;
    for (int32_t i = 1; i < length; ++i)
      if (text[i] < PlainOrder::kUnits) excluded[text[i]] = true;
    const int32_t own = FirstElement(coll, text, 1);
    if (own == UCOL_NULLORDER || FirstElement(coll, text, length) != own) excluded[text[0]] = true;
    return true;
  });
}

// Marks every candidate that the locale's tailoring touches (alone or within one of its strings)
// or that a contraction or context rules out, in *excluded.
bool FindExcluded(const UCollator* coll, bool (&excluded)[PlainOrder::kUnits]) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<USet, SetCloser> tailored(ucol_getTailoredSet(coll, &status));
  if (U_FAILURE(status) || tailored == nullptr || !MarkMembers(tailored.get(), excluded))
    return false;
  // (Expansions are left to PlainShape, which admits a letter with one accent.)
  std::unique_ptr<USet, SetCloser> contractions(uset_openEmpty());
  if (contractions == nullptr) return false;
  ucol_getContractionsAndExpansions(coll, contractions.get(), nullptr, true, &status);
  return U_SUCCESS(status) && MarkContractions(coll, contractions.get(), excluded);
}

// The collation elements of c as ICU's element iterator gives them (32 bits: primary in the high
// half, then the secondary and tertiary bytes; an element whose low bits are 0xC0 continues the
// one before). Whether c has the plain shape: one element with a primary and the common secondary
// byte, then at most one without a primary, with a secondary above the common one (an accent);
// no continuation. *accented tells whether the accent is there.
bool PlainShape(const UCollator* coll, UChar c, uint32_t common, bool* accented) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCollationElements, ElementsCloser> elements(
      ucol_openElements(coll, &c, 1, &status));
  if (U_FAILURE(status) || elements == nullptr) return false;
  int32_t found[3];
  int count = 0;
  for (;;) {
    const int32_t element = ucol_next(elements.get(), &status);
    if (U_FAILURE(status)) return false;
    if (element == UCOL_NULLORDER) break;
    if (count == 3) return false;
    found[count++] = element;
  }
  auto continuation = [](int32_t e) { return (e & 0xC0) == 0xC0; };
  if (count == 0 || count > 2) return false;
  if (ucol_primaryOrder(found[0]) == 0 || continuation(found[0]) ||
      static_cast<uint32_t>(ucol_secondaryOrder(found[0])) != common) {
    return false;
  }
  *accented = count == 2;
  if (count == 2) {
    if (ucol_primaryOrder(found[1]) != 0 || continuation(found[1]) ||
        static_cast<uint32_t>(ucol_secondaryOrder(found[1])) <= common) {
      return false;
    }
  }
  return true;
}

}  // namespace

void BuildPlainOrder(const UCollator* coll, const CodePage& page, PlainOrder* order) {
  *order = PlainOrder{};
  UErrorCode status = U_ZERO_ERROR;
  const UCollationStrength strength = ucol_getStrength(coll);
  const bool french = ucol_getAttribute(coll, UCOL_FRENCH_COLLATION, &status) == UCOL_ON;
  if (strength > UCOL_TERTIARY ||
      ucol_getAttribute(coll, UCOL_NUMERIC_COLLATION, &status) != UCOL_OFF ||
      ucol_getAttribute(coll, UCOL_ALTERNATE_HANDLING, &status) != UCOL_NON_IGNORABLE ||
      ucol_getAttribute(coll, UCOL_CASE_LEVEL, &status) != UCOL_OFF || U_FAILURE(status)) {
    return;
  }
  const UChar hyphenated[] = {u'a', u'-', u'\'', u'b'};
  const UChar plain[] = {u'a', u'b'};
  if (ucol_strcoll(coll, hyphenated, 4, plain, 2) != UCOL_EQUAL) return;

  bool excluded[PlainOrder::kUnits] = {};
  if (!FindExcluded(coll, excluded)) return;

  // The common secondary byte, as 'a' has it.
  const UChar a = u'a';
  std::unique_ptr<UCollationElements, ElementsCloser> ofA(ucol_openElements(coll, &a, 1, &status));
  if (U_FAILURE(status) || ofA == nullptr) return;
  const int32_t elementOfA = ucol_next(ofA.get(), &status);
  if (U_FAILURE(status) || elementOfA == UCOL_NULLORDER) return;
  const uint32_t common = static_cast<uint32_t>(ucol_secondaryOrder(elementOfA));

  std::unique_ptr<UCollator, CollatorCloser> primaryOnly(ucol_clone(coll, &status));
  std::unique_ptr<UCollator, CollatorCloser> secondary(ucol_clone(coll, &status));
  if (U_FAILURE(status) || primaryOnly == nullptr || secondary == nullptr) return;
  ucol_setStrength(primaryOnly.get(), UCOL_PRIMARY);
  ucol_setStrength(secondary.get(), UCOL_SECONDARY);

  // The plain candidates in the collator's order, by insertion (a few hundred).
  PlainOrder::Ranks<PlainOrder::kUnits>& units = order->units;
  bool accented[PlainOrder::kUnits] = {};
  UChar sorted[PlainOrder::kUnits];
  int count = 0;
  for (UChar c = 0; c < PlainOrder::kUnits; ++c) {
    if (!Candidate(c) || excluded[c] || c == u'-' || c == u'\'') continue;
    if (!PlainShape(coll, c, common, &accented[c])) continue;
    if (french && accented[c]) continue;  // accents would compare from the end
    int at = count++;
    while (at > 0 && CompareOne(coll, c, sorted[at - 1]) == UCOL_LESS) {
      sorted[at] = sorted[at - 1];
      --at;
    }
    sorted[at] = c;
  }

  // Runs of one primary weight are contiguous; each gets the next rank. Within it, runs of one
  // secondary weight get secondary ranks, and within those the tertiary order gives tertiary
  // ranks. A run is left out when an accented member does not sort after every accent-free one at
  // the secondary level, so that an accent always outweighs the common weight it stands beside.
  unsigned rank = 0;
  for (int first = 0; first < count;) {
    int end = first + 1;
    while (end < count && CompareOne(primaryOnly.get(), sorted[first], sorted[end]) == UCOL_EQUAL)
      ++end;
    bool sound = rank < 253;
    bool seenAccent = false;
    for (int k = first; k < end; ++k) {
      if (accented[sorted[k]]) {
        seenAccent = true;
      } else if (seenAccent) {
        sound = false;
      }
    }
    if (sound) {
      ++rank;
      uint8_t second = 0;
      uint8_t third = 0;
      for (int k = first; k < end; ++k) {
        if (k > first) {
          if (CompareOne(secondary.get(), sorted[k - 1], sorted[k]) != UCOL_EQUAL) {
            ++second;
            third = 0;
          } else if (CompareOne(coll, sorted[k - 1], sorted[k]) != UCOL_EQUAL) {
            ++third;
          }
        }
        // The accent-free members share the lowest secondary rank.
        if (accented[sorted[k]] && second == 0) sound = false;
        units.primary[sorted[k]] = static_cast<uint8_t>(rank);
        units.secondary[sorted[k]] = second;
        units.tertiary[sorted[k]] = third;
      }
      if (!sound) {
        for (int k = first; k < end; ++k)
          units.primary[sorted[k]] = PlainOrder::kNotPlain;
      }
    }
    first = end;
  }
  units.primary[u'-'] = PlainOrder::kIgnored;
  units.primary[u'\''] = PlainOrder::kIgnored;

  // Bytes: ASCII as it stands on every page, the others through a single-byte page.
  for (unsigned byte = 0; byte < 256; ++byte) {
    const UChar c = byte < 0x80       ? static_cast<UChar>(byte)
                    : page.doubleByte ? UChar{0}
                                      : page.decode[byte];
    if (c == 0 || c >= PlainOrder::kUnits) continue;
    order->bytes.primary[byte] = units.primary[c];
    order->bytes.secondary[byte] = units.secondary[c];
    order->bytes.tertiary[byte] = units.tertiary[c];
  }
  order->tertiary = strength >= UCOL_TERTIARY;
  order->doubleBytePage = page.doubleByte;
  order->usable = true;
}

}  // namespace platform

#endif  // _WIN32
