// Sort keys of the ICU collators behind the locale-aware comparisons. A key is
//
//   key      = collator-key tie-break
//   collator-key = the collator's sort key of the text, ending with its zero byte (ICU's keys hold
//                  no other zero byte)
//   tie-break    = { position character } 0x00     one entry per hyphen or apostrophe, in order
//   position     = byte p + 1                       p < 250
//                | 0xFB p-high p-low                p <= 0xFFFF
//                | 0xFC p (4 bytes, big-endian)     otherwise
//
// The collator key orders what the collator orders; when it says equal, the tie-break compares the
// ignored characters' positions and then the characters, the string that runs out of them first
// sorting first, which is how the comparison breaks such ties. Both parts are prefix-free, so the
// whole is.
#include "platform/sortkey.h"

#ifdef _WIN32

bool OpenSortKeys(LCID, DWORD, SortKeyCollation*) {
  return false;
}

int32_t SortKeyA(const SortKeyCollation&, const char*, size_t, unsigned char*, size_t) {
  return -1;
}

int32_t SortKeyUtf16(const SortKeyCollation&, const char16_t*, size_t, unsigned char*, size_t) {
  return -1;
}

bool PlainText(const SortKeyCollation&, const char*, size_t) {
  return false;
}

int32_t PlainSortKey(const SortKeyCollation&, const char*, size_t, unsigned char*, size_t) {
  return -1;
}

bool PlainPrefix(const SortKeyCollation&, const char*, size_t, uint64_t[2]) {
  return false;
}

#else

#include <limits.h>
#include <unicode/ucol.h>

#include <memory>
#include <new>

#include "platform/codepage.h"
#include "platform/locale_cache.h"
#include "platform/strings.h"

namespace {

constexpr size_t kInlineUnits = 256;

// Writes byte b at out[at] when it fits; answers at + 1.
size_t Put(unsigned char* out, size_t capacity, size_t at, unsigned b) {
  if (at < capacity) out[at] = static_cast<unsigned char>(b);
  return at + 1;
}

// Writes the tie-break part for s[0..n) at out[at..] as far as capacity allows; answers the
// offset after it.
template <typename Char>
size_t PutTieBreak(const Char* s, size_t n, unsigned char* out, size_t capacity, size_t at) {
  for (size_t i = 0; i < n; ++i) {
    if (s[i] != Char('-') && s[i] != Char('\'')) continue;
    if (i < 250) {
      at = Put(out, capacity, at, static_cast<unsigned>(i + 1));
    } else if (i <= 0xFFFF) {
      at = Put(out, capacity, at, 0xFB);
      at = Put(out, capacity, at, static_cast<unsigned>(i >> 8));
      at = Put(out, capacity, at, static_cast<unsigned>(i & 0xFF));
    } else {
      at = Put(out, capacity, at, 0xFC);
      for (int shift = 24; shift >= 0; shift -= 8)
        at = Put(out, capacity, at, static_cast<unsigned>((i >> shift) & 0xFF));
    }
    at = Put(out, capacity, at, static_cast<unsigned>(s[i]));
  }
  return Put(out, capacity, at, 0);
}

// The collator key of units[0..length) followed by the tie-break part of s[0..n).
template <typename Char>
int32_t MakeKey(const UCollator* coll, const UChar* units, int32_t length, const Char* s, size_t n,
                unsigned char* out, size_t capacity) {
  const int32_t room = capacity > INT32_MAX ? INT32_MAX : static_cast<int32_t>(capacity);
  const int32_t collated = ucol_getSortKey(coll, units, length, out, room);
  if (collated <= 0) return -1;
  const size_t total = PutTieBreak(s, n, out, capacity, static_cast<size_t>(collated));
  return total > INT32_MAX ? -1 : static_cast<int32_t>(total);
}

const UCollator* CollatorOf(const SortKeyCollation& collation) {
  const platform::LocaleEntry* entry = static_cast<const platform::LocaleEntry*>(collation.entry);
  return entry->collator[collation.mode];
}

const platform::PlainOrder& PlainOrderOf(const SortKeyCollation& collation) {
  const platform::LocaleEntry* entry = static_cast<const platform::LocaleEntry*>(collation.entry);
  return entry->plain[collation.mode];
}

}  // namespace

bool OpenSortKeys(LCID locale, DWORD flags, SortKeyCollation* collation) {
  if ((flags & ~static_cast<DWORD>(NORM_IGNORECASE)) != 0) return false;
  const platform::LocaleEntry* entry = platform::FindLocale(locale);
  if (entry == nullptr) return false;
  collation->entry = entry;
  collation->mode = (flags & NORM_IGNORECASE) != 0 ? platform::kIgnoreCase
                                                    : platform::kCaseSensitive;
  return true;
}

int32_t SortKeyA(const SortKeyCollation& collation, const char* s, size_t n, unsigned char* out,
                 size_t capacity) {
  if (n > INT32_MAX) n = INT32_MAX;  // as the comparison counts
  UChar inlineUnits[kInlineUnits];
  std::unique_ptr<UChar[]> heapUnits;
  UChar* units = inlineUnits;
  if (n >= kInlineUnits) {
    heapUnits.reset(new (std::nothrow) UChar[n + 1]);
    if (heapUnits == nullptr) return -1;
    units = heapUnits.get();
  }
  // ASCII is ASCII on every ANSI page: widen it as it stands; other text is decoded from the
  // locale's page, whole characters only, as the comparison decodes it.
  size_t i = 0;
  for (; i < n && static_cast<unsigned char>(s[i]) < 0x80; ++i)
    units[i] = static_cast<UChar>(s[i]);
  int32_t length = static_cast<int32_t>(n);
  if (i < n) {
    const platform::CodePage& page =
        *static_cast<const platform::LocaleEntry*>(collation.entry)->codePage;
    n = platform::WholeCharacterLength(page, s, n);
    length = platform::DecodeText(page, s, n, units);
    if (length < 0) return -1;
  }
  return MakeKey(CollatorOf(collation), units, length, s, n, out, capacity);
}

int32_t SortKeyUtf16(const SortKeyCollation& collation, const char16_t* s, size_t n,
                     unsigned char* out, size_t capacity) {
  if (n > INT32_MAX) n = INT32_MAX;
  return MakeKey(CollatorOf(collation), s, static_cast<int32_t>(n), s, n, out, capacity);
}

bool PlainText(const SortKeyCollation& collation, const char* s, size_t n) {
  const platform::PlainOrder& order = PlainOrderOf(collation);
  if (!order.usable || n > INT32_MAX / 8) return false;
  for (size_t i = 0; i < n; ++i)
    if (order.bytes.primary[static_cast<unsigned char>(s[i])] == platform::PlainOrder::kNotPlain)
      return false;
  return true;
}

bool PlainPrefix(const SortKeyCollation& collation, const char* s, size_t n,
                 uint64_t prefix[2]) {
  const platform::PlainOrder& order = PlainOrderOf(collation);
  if (!order.usable) return false;
  unsigned char ranks[15] = {};
  int taken = 0;
  for (size_t i = 0; i < n && taken < 15; ++i) {
    const unsigned rank = order.bytes.primary[static_cast<unsigned char>(s[i])];
    if (rank == platform::PlainOrder::kNotPlain) return false;
    if (rank == platform::PlainOrder::kIgnored) continue;
    ranks[taken++] = static_cast<unsigned char>(rank);
  }
  prefix[0] = prefix[1] = 0;
  for (int i = 0; i < 7; ++i)
    prefix[0] = prefix[0] << 8 | ranks[i];
  for (int i = 7; i < 15; ++i)
    prefix[1] = prefix[1] << 8 | ranks[i];
  return true;
}

// The primary ranks of the characters that are not ignored, a zero, their secondary ranks (plus
// one), their tertiary ranks (plus one) when the collation tells case apart, then the tie-break.
// Equal primary parts have equal lengths, so the later parts line up position by position, as the
// comparison reads them.
int32_t PlainSortKey(const SortKeyCollation& collation, const char* s, size_t n,
                     unsigned char* out, size_t capacity) {
  const platform::PlainOrder& order = PlainOrderOf(collation);
  const auto& ranks = order.bytes;
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned rank = ranks.primary[static_cast<unsigned char>(s[i])];
    if (rank != platform::PlainOrder::kIgnored) at = Put(out, capacity, at, rank);
  }
  at = Put(out, capacity, at, 0);
  for (int level = 0; level < (order.tertiary ? 2 : 1); ++level) {
    const uint8_t* weights = level == 0 ? ranks.secondary : ranks.tertiary;
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (ranks.primary[c] != platform::PlainOrder::kIgnored)
        at = Put(out, capacity, at, weights[c] + 1u);
    }
  }
  return static_cast<int32_t>(PutTieBreak(s, n, out, capacity, at));
}

#endif  // _WIN32
