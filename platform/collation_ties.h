// The tie-break the locale collators leave to us. Internal to the platform layer.
#ifndef TABCORE_PLATFORM_COLLATION_TIES_H
#define TABCORE_PLATFORM_COLLATION_TIES_H

#ifndef _WIN32
#include <stddef.h>
#include <unicode/ucol.h>

namespace platform {

// Orders two strings that collate equal by the hyphens and apostrophes the collators ignore, as
// Windows' default sort does: a string without them sorts first ("coop" < "co-op"); otherwise the
// one whose first such character stands earlier, then the apostrophe before the hyphen, and so on
// for the next ones. Char is char (8-bit text: neither character can be the trail byte of a
// double-byte character, so a byte scan is exact on every page) or char16_t.
template <typename Char>
UCollationResult CompareIgnoredPunctuation(const Char* s1, size_t n1, const Char* s2, size_t n2) {
  auto ignored = [](Char c) { return c == Char('-') || c == Char('\''); };
  size_t i = 0;
  size_t j = 0;
  for (;; ++i, ++j) {
    while (i < n1 && !ignored(s1[i]))
      ++i;
    while (j < n2 && !ignored(s2[j]))
      ++j;
    if (i == n1 || j == n2) {
      if (i == n1 && j == n2) return UCOL_EQUAL;
      return i == n1 ? UCOL_LESS : UCOL_GREATER;
    }
    if (i != j) return i < j ? UCOL_LESS : UCOL_GREATER;
    if (s1[i] != s2[j]) return s1[i] < s2[j] ? UCOL_LESS : UCOL_GREATER;
  }
}

}  // namespace platform

#endif  // _WIN32
#endif  // TABCORE_PLATFORM_COLLATION_TIES_H
