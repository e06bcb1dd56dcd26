#include "platform/locale_cache.h"

#ifndef _WIN32
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "platform/strings.h"

namespace platform {
namespace {

constexpr LCID kEnglishUS = 0x0409;

// Resolved identifiers live in an open-addressed table of atomic pointers: readers probe it with
// acquire loads and no lock; a miss resolves the identifier and publishes its entry under g_mutex.
// Entries are never removed. ICU maps fewer than 450 identifiers to locales, and identifiers that
// name none are remembered only up to kMaxUnknown, so the table never comes near full.
constexpr int kSlotBits = 10;
constexpr size_t kSlots = size_t{1} << kSlotBits;
constexpr size_t kMaxUnknown = 256;

std::atomic<const LocaleEntry*> g_slots[kSlots];
std::atomic<const LocaleEntry*> g_default{nullptr};
std::mutex g_mutex;    // serializes resolving and publishing
size_t g_used = 0;     // under g_mutex
size_t g_unknown = 0;  // under g_mutex

size_t SlotOf(LCID lcid) {
  return (lcid * 0x9E3779B1u) >> (32 - kSlotBits);
}

// The published entry of lcid (known or unknown), or null when it has not been resolved yet.
const LocaleEntry* Probe(LCID lcid) {
  for (size_t i = SlotOf(lcid);; i = (i + 1) & (kSlots - 1)) {
    const LocaleEntry* entry = g_slots[i].load(std::memory_order_acquire);
    if (entry == nullptr || entry->lcid == lcid) return entry;
  }
}

// REQUIRES: g_mutex held, lcid not published, g_used + 1 < kSlots (one slot always stays empty,
// which ends every probe).
void Publish(const LocaleEntry* entry) {
  size_t i = SlotOf(entry->lcid);
  while (g_slots[i].load(std::memory_order_relaxed) != nullptr)
    i = (i + 1) & (kSlots - 1);
  g_slots[i].store(entry, std::memory_order_release);
  ++g_used;
}

// The ICU locale name of a locale identifier; false when the identifier names no installed locale.
// ICU's mapping is lenient (it answers a name for many identifiers Windows does not know, and
// ucol_open never fails), so an identifier counts only when the name maps back to it.
bool MapIdentifier(LCID lcid, char (&name)[ULOC_FULLNAME_CAPACITY]) {
  if (lcid == LOCALE_INVARIANT) {
    // ICU maps the invariant locale to en_US_POSIX, whose collation is code-point order; Windows'
    // invariant locale sorts linguistically, as ICU's root collation does.
    strcpy(name, "root");
    return true;
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uloc_getLocaleForLCID(lcid, name, ULOC_FULLNAME_CAPACITY, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return false;
  return lcid != 0 && uloc_getLCID(name) == lcid;
}

// Letters that Windows' default table sorts exactly as two letters, case included: "Straße" and
// "Strasse" are equal even case-sensitively, as are "Æon" and "AEon", "þorn" and "thorn". A locale
// whose own tailoring orders the letter (Danish æ, Icelandic þ) keeps its order.
struct Expansion {
  char16_t letter;
  const char16_t* rule;
};
// Written as a letter with an extension ("&t=þ/h"), which gives the letter's own case to both
// halves; "&TH=Þ" would leave a case difference between "Þ" and "TH".
const Expansion kExpansions[] = {
    {u'\u00DF', u" &s=\u00DF/s"}, {u'\u00E6', u" &a=\u00E6/e"}, {u'\u00C6', u" &A=\u00C6/E"},
    {u'\u00FE', u" &t=\u00FE/h"}, {u'\u00DE', u" &T=\u00DE/H"},
};

// A collator of the locale tailored as Windows' default sort: hyphen and apostrophe are ignorable
// (the comparison breaks a remaining tie by them), and the letters above expand. The locale's own
// tailoring comes first.
UCollator* OpenWindowsCollator(const char* name, UErrorCode* status) {
  UCollator* base = ucol_open(name, status);
  if (U_FAILURE(*status)) return nullptr;
  int32_t length = 0;
  const UChar* localeRules = ucol_getRules(base, &length);
  std::u16string rules(localeRules, static_cast<size_t>(length));
  for (const Expansion& expansion : kExpansions) {
    if (rules.find(expansion.letter) == std::u16string::npos) rules += expansion.rule;
  }
  rules += u" &[first tertiary ignorable]='-'=''";
  UParseError where;
  UErrorCode tailored = U_ZERO_ERROR;
  UCollator* coll = ucol_openRules(rules.data(), static_cast<int32_t>(rules.size()), UCOL_DEFAULT,
                                   UCOL_DEFAULT, &where, &tailored);
  if (U_FAILURE(tailored)) return base;  // keep the locale's order rather than lose the locale
  ucol_close(base);
  return coll;
}

LocaleEntry* BuildEntry(LCID lcid, const char* name) {
  const CodePage* page = GetCodePage(AnsiCodePageForLocale(name));
  if (page == nullptr) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  UCollator* caseSensitive = OpenWindowsCollator(name, &status);
  if (caseSensitive == nullptr) return nullptr;
  char language[ULOC_LANG_CAPACITY] = "";
  uloc_getLanguage(name, language, sizeof language, &status);
  ucol_setStrength(caseSensitive, strcmp(language, "ja") == 0 ? UCOL_QUATERNARY : UCOL_TERTIARY);
  ucol_setAttribute(caseSensitive, UCOL_CASE_FIRST, UCOL_LOWER_FIRST, &status);
  UCollator* ignoreCase = ucol_clone(caseSensitive, &status);
  if (ignoreCase != nullptr) ucol_setStrength(ignoreCase, UCOL_SECONDARY);
  LocaleEntry* entry = U_SUCCESS(status) ? new (std::nothrow) LocaleEntry : nullptr;
  if (entry == nullptr) {
    ucol_close(caseSensitive);
    ucol_close(ignoreCase);
    return nullptr;
  }
  entry->lcid = lcid;
  entry->codePage = page;
  entry->collator[kCaseSensitive] = caseSensitive;
  entry->collator[kIgnoreCase] = ignoreCase;
  strcpy(entry->icuName, name);
  BuildPlainOrder(caseSensitive, *page, &entry->plain[kCaseSensitive]);
  BuildPlainOrder(ignoreCase, *page, &entry->plain[kIgnoreCase]);
  return entry;
}

// Resolves an identifier not found by Probe and publishes the result (an identifier that names no
// locale is published as an entry without collators, while there is room for such entries).
const LocaleEntry* Insert(LCID lcid) {
  char name[ULOC_FULLNAME_CAPACITY];
  bool known = MapIdentifier(lcid, name);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (const LocaleEntry* entry = Probe(lcid)) return entry;  // another thread was first
  if (g_used + 2 > kSlots) return nullptr;
  LocaleEntry* entry = nullptr;
  if (known) {
    entry = BuildEntry(lcid, name);
  } else if (g_unknown < kMaxUnknown) {
    entry = new (std::nothrow) LocaleEntry{lcid, nullptr, {nullptr, nullptr}, "", {}};
    if (entry != nullptr) ++g_unknown;
  }
  if (entry != nullptr) Publish(entry);
  return entry;
}

const LocaleEntry* Resolve(LCID lcid) {
  const LocaleEntry* entry = Probe(lcid);
  if (entry == nullptr) {
    try {
      entry = Insert(lcid);
    } catch (const std::exception&) {  // no memory for the rules text, or no lock
      return nullptr;
    }
  }
  return entry != nullptr && entry->codePage != nullptr ? entry : nullptr;
}

const char* EnvironmentLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return nullptr;
}

const LocaleEntry* DefaultEntry() {
  const LocaleEntry* entry = g_default.load(std::memory_order_acquire);
  if (entry != nullptr) return entry;
  entry = Resolve(ProcessDefaultLocale());
  if (entry != nullptr) g_default.store(entry, std::memory_order_release);  // racers store the same
  return entry;
}

}  // namespace

const LocaleEntry* FindLocale(LCID lcid) {
  if (lcid == 0 || lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT) {
    return DefaultEntry();
  }
  return Resolve(lcid);
}

LCID ProcessDefaultLocale() {
  static const LCID lcid = DefaultLocaleFromEnvironment(EnvironmentLocaleName());
  return lcid;
}

LCID DefaultLocaleFromEnvironment(const char* name) {
  if (name == nullptr) return kEnglishUS;
  char base[ULOC_FULLNAME_CAPACITY];
  size_t length = strcspn(name, ".@");
  if (length == 0 || length >= sizeof base) return kEnglishUS;
  memcpy(base, name, length);
  base[length] = '\0';
  if (strcmp(base, "C") == 0 || strcmp(base, "POSIX") == 0) return kEnglishUS;
  LCID lcid = uloc_getLCID(base);
  char mapped[ULOC_FULLNAME_CAPACITY];
  return MapIdentifier(lcid, mapped) ? lcid : kEnglishUS;
}

}  // namespace platform

#endif  // _WIN32
