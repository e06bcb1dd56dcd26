#include "platform/ascii_order.h"

#ifndef _WIN32
#include <unicode/uset.h>

#include <memory>

namespace platform {
namespace {

struct CollatorCloser {
  void operator()(UCollator* coll) const { ucol_close(coll); }
};
struct SetCloser {
  void operator()(USet* set) const { uset_close(set); }
};

UCollationResult CompareOne(const UCollator* coll, UChar a, UChar b) {
  return ucol_strcoll(coll, &a, 1, &b, 1);
}

// Marks every ASCII character the collator's tailoring touches, alone or within a string
// (contractions, contexts), as not simple.
bool ExcludeTailored(const UCollator* coll, AsciiOrder* order) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<USet, SetCloser> set(ucol_getTailoredSet(coll, &status));
  if (U_FAILURE(status) || set == nullptr) return false;
  const int32_t items = uset_getItemCount(set.get());
  for (int32_t k = 0; k < items; ++k) {
    UChar32 start = 0;
    UChar32 end = 0;
    UChar text[64];
    status = U_ZERO_ERROR;
    const int32_t length = uset_getItem(set.get(), k, &start, &end, text, 64, &status);
    if (U_FAILURE(status)) return false;
    if (length == 0) {
      for (UChar32 c = start; c <= end && c < 128; ++c)
        order->primary[c] = AsciiOrder::kNotSimple;
    } else {
      for (int32_t i = 0; i < length; ++i)
        if (text[i] < 128) order->primary[text[i]] = AsciiOrder::kNotSimple;
    }
  }
  return true;
}

}  // namespace

void BuildAsciiOrder(const UCollator* coll, AsciiOrder* order) {
  *order = AsciiOrder{};
  UErrorCode status = U_ZERO_ERROR;
  const UCollationStrength strength = ucol_getStrength(coll);
  if (strength > UCOL_TERTIARY ||
      ucol_getAttribute(coll, UCOL_NUMERIC_COLLATION, &status) != UCOL_OFF ||
      ucol_getAttribute(coll, UCOL_ALTERNATE_HANDLING, &status) != UCOL_NON_IGNORABLE ||
      ucol_getAttribute(coll, UCOL_CASE_LEVEL, &status) != UCOL_OFF || U_FAILURE(status)) {
    return;
  }
  const UChar hyphenated[] = {u'a', u'-', u'\'', u'b'};
  const UChar plain[] = {u'a', u'b'};
  if (ucol_strcoll(coll, hyphenated, 4, plain, 2) != UCOL_EQUAL) return;

  // Candidates: the printable characters; the tailored ones drop out.
  for (unsigned c = 0x20; c < 0x7F; ++c)
    order->primary[c] = 1;
  if (!ExcludeTailored(coll, order)) return;
  order->primary[static_cast<unsigned>('-')] = AsciiOrder::kIgnored;
  order->primary[static_cast<unsigned>('\'')] = AsciiOrder::kIgnored;

  std::unique_ptr<UCollator, CollatorCloser> primaryOnly(ucol_clone(coll, &status));
  std::unique_ptr<UCollator, CollatorCloser> secondary(ucol_clone(coll, &status));
  if (U_FAILURE(status) || primaryOnly == nullptr || secondary == nullptr) return;
  ucol_setStrength(primaryOnly.get(), UCOL_PRIMARY);
  ucol_setStrength(secondary.get(), UCOL_SECONDARY);

  // The candidates in the collator's order, by insertion (there are fewer than a hundred).
  UChar sorted[128];
  int count = 0;
  for (unsigned c = 0x20; c < 0x7F; ++c) {
    if (order->primary[c] != 1) continue;
    order->primary[c] = AsciiOrder::kNotSimple;
    const UChar unit = static_cast<UChar>(c);
    if (ucol_strcoll(primaryOnly.get(), &unit, 1, &unit, 0) == UCOL_EQUAL) continue;  // ignorable
    int at = count++;
    while (at > 0 && CompareOne(coll, unit, sorted[at - 1]) == UCOL_LESS) {
      sorted[at] = sorted[at - 1];
      --at;
    }
    sorted[at] = unit;
  }

  // Runs of one primary weight are contiguous; each gets the next rank, and its members ranks by
  // their tertiary order. A run whose members differ in their secondary weight stays out.
  unsigned rank = 0;
  for (int first = 0; first < count;) {
    int end = first + 1;
    while (end < count && CompareOne(primaryOnly.get(), sorted[first], sorted[end]) == UCOL_EQUAL)
      ++end;
    bool oneSecondary = true;
    for (int k = first + 1; k < end; ++k)
      oneSecondary &= CompareOne(secondary.get(), sorted[first], sorted[k]) == UCOL_EQUAL;
    ++rank;
    uint8_t tertiary = 0;
    for (int k = first; k < end && oneSecondary; ++k) {
      if (k > first && CompareOne(coll, sorted[k - 1], sorted[k]) != UCOL_EQUAL) ++tertiary;
      order->primary[sorted[k]] = static_cast<uint8_t>(rank);
      order->tertiaryRank[sorted[k]] = tertiary;
    }
    first = end;
  }
  order->tertiary = strength >= UCOL_TERTIARY;
  order->usable = true;
}

}  // namespace platform

#endif  // _WIN32
