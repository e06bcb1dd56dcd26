// The process-wide cache of resolved locale identifiers behind the 8-bit string services: for each
// identifier, whether it names an installed locale, its ICU collators and its ANSI code page.
// Internal to platform/.
#ifndef TABCORE_PLATFORM_LOCALE_CACHE_H
#define TABCORE_PLATFORM_LOCALE_CACHE_H

#ifndef _WIN32
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include "platform/codepage.h"
#include "platform/plain_order.h"
#include "platform/types.h"

namespace platform {

enum CaseMode { kCaseSensitive = 0, kIgnoreCase = 1 };

// A resolved locale. Built completely before it is published and never changed or freed after:
// the pointer FindLocale answers stays valid for the life of the process.
//
// Collators are shared by all threads. ICU 72's comparison functions (ucol_strcoll,
// ucol_strcollUTF8) take a const UCollator*; comparing is a const operation of ICU's collator that
// keeps its working state on the caller's stack, and ICU's threading rule is that const operations
// on one object may run concurrently. Only the attribute setters mutate a collator, and we call
// them before publication only. So there is no ucol_clone per thread and no lock around a
// comparison.
struct LocaleEntry {
  LCID lcid;
  const CodePage* codePage;
  // [kCaseSensitive]: tertiary strength (quaternary for Japanese, whose kana type is a quaternary
  // difference), lower case first. [kIgnoreCase]: secondary strength. Both tailored so that hyphen
  // and apostrophe are ignorable, as in Windows' default (word) sort.
  const UCollator* collator[2];
  char icuName[ULOC_FULLNAME_CAPACITY];  // "root" for the invariant locale
  // Each collator's order of plain Latin text, for comparisons without ICU.
  PlainOrder plain[2];
};

// The entry of a locale identifier, resolved on first use and cached for the life of the process;
// null when the identifier names no installed locale (or, rarely, memory ran out building it).
// 0, LOCALE_USER_DEFAULT and LOCALE_SYSTEM_DEFAULT answer the process default locale. Thread safe;
// once an identifier is resolved, finding it again takes no lock and allocates nothing.
const LocaleEntry* FindLocale(LCID lcid);

// The locale identifier that 0, LOCALE_USER_DEFAULT and LOCALE_SYSTEM_DEFAULT stand for: the one
// named by the environment (LC_ALL, else LC_COLLATE, else LANG; see DefaultLocaleFromEnvironment),
// read once at the first use.
LCID ProcessDefaultLocale();

// The locale identifier for a POSIX locale name such as "de_DE.UTF-8" (encoding and modifier
// ignored): en-US (0x0409) for a null or empty name, for "C" and "POSIX" (whose ICU collation,
// plain code-point order, no Windows locale has) and for a name that maps to no installed locale.
LCID DefaultLocaleFromEnvironment(const char* name);

}  // namespace platform

#endif  // _WIN32
#endif  // TABCORE_PLATFORM_LOCALE_CACHE_H
