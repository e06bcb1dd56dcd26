// Collation sort keys: the locale-aware comparison of a string made once, as bytes, so that many
// comparisons of the same strings cost a byte comparison each.
//
// The key of a string is a byte string; comparing two keys byte by byte (the first differing byte
// decides, unsigned) answers what the locale-aware comparison of the two strings answers
// (CompareStringA for 8-bit text, CompareStringUtf16 for UTF-16), sign for sign, and two keys are
// equal exactly when that comparison says equal. Everything the comparison decides is in the key:
// the collator's levels, then the tie-break by the hyphens and apostrophes the collator ignores.
// No key is a proper prefix of another, so more key material may follow a key and the order of the
// whole is still decided by the first differing byte.
//
// On Windows the comparison stays the system's own CompareString and no key is made: OpenSortKeys
// answers false there, and callers compare the strings themselves.
#ifndef TABCORE_PLATFORM_SORTKEY_H
#define TABCORE_PLATFORM_SORTKEY_H

#include <stddef.h>
#include <stdint.h>

#include "platform/types.h"

// The collation a key is made for: a locale identifier and a case mode. Cheap to copy; valid for
// the life of the process once opened.
struct SortKeyCollation {
  const void* entry = nullptr;  // the resolved locale
  int mode = 0;                 // case-sensitive or ignoring case
};

// Opens the collation of locale with flags (0 or NORM_IGNORECASE), as CompareStringA takes them.
// False when the locale is not installed, a flag other than NORM_IGNORECASE is given, or on a
// platform whose comparison makes no keys.
bool OpenSortKeys(LCID locale, DWORD flags, SortKeyCollation* collation);

// Writes the key of the 8-bit text s[0..n) (in the locale's ANSI code page; exactly n bytes, as
// CompareStringA counts them) to out, which has room for capacity bytes, and answers the key's
// length. A length above capacity means the key did not fit: call again with that much room. -1
// when the text cannot be decoded or memory ran out.
int32_t SortKeyA(const SortKeyCollation& collation, const char* s, size_t n, unsigned char* out,
                 size_t capacity);
// The same for UTF-16 text s[0..n) (n code units), ordered as CompareStringUtf16 orders it.
int32_t SortKeyUtf16(const SortKeyCollation& collation, const char16_t* s, size_t n,
                     unsigned char* out, size_t capacity);

// Short keys for plain text (8-bit text of the characters the collation orders one by one, see
// platform/plain_order.h). When every string to be ordered passes PlainText, the keys PlainSortKey
// makes for them order them exactly as the keys above do, at a fraction of the cost; they are not
// comparable with the keys above, so a caller uses one kind for a whole set. PlainText is false
// for text with a character that is not plain, and on Windows.
bool PlainText(const SortKeyCollation& collation, const char* s, size_t n);
// The key of s[0..n), which must pass PlainText, in out (room for capacity bytes); answers the
// key's length, which is at most 3 * n + 1 plus the tie-break of the hyphens and apostrophes (at
// most 6 bytes each, and one more). A length above capacity means it did not fit.
int32_t PlainSortKey(const SortKeyCollation& collation, const char* s, size_t n,
                     unsigned char* out, size_t capacity);
// The primary ranks of the first fifteen characters of s[0..n) that are not ignored, one byte
// each: the first seven in the low 56 bits of prefix[0], the next eight in prefix[1], from the
// top, zeros after a shorter text. Where the prefixes of two texts differ (prefix[0] first), the
// comparison of the texts answers as the prefixes compare (both case modes order primary weights
// alike). False when a character among those is not plain, and on Windows.
bool PlainPrefix(const SortKeyCollation& collation, const char* s, size_t n, uint64_t prefix[2]);

#endif  // TABCORE_PLATFORM_SORTKEY_H
