#include "platform/codepage.h"

#ifndef _WIN32
#include <string.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/uloc.h>

#include <initializer_list>
#include <mutex>

namespace platform {
namespace {

struct PageSpec {
  UINT id;
  const char* icuName;
  int converterSlot;  // double-byte pages: which of a thread's converters; -1 for single-byte
};

constexpr int kDoubleBytePages = 4;
const PageSpec kPages[] = {
    {874, "windows-874", -1},   {1250, "windows-1250", -1}, {1251, "windows-1251", -1},
    {1252, "windows-1252", -1}, {1253, "windows-1253", -1}, {1254, "windows-1254", -1},
    {1255, "windows-1255", -1}, {1256, "windows-1256", -1}, {1257, "windows-1257", -1},
    {1258, "windows-1258", -1}, {932, "windows-932", 0},    {936, "windows-936", 1},
    {949, "windows-949", 2},    {950, "windows-950", 3},
};
constexpr int kPageCount = sizeof(kPages) / sizeof(kPages[0]);

CodePage g_pages[kPageCount];
bool g_built[kPageCount];
std::once_flag g_once[kPageCount];

UChar UndefinedByte(int b) {
  return static_cast<UChar>(0xF700 + b);
}

// Fills the decode table of the single bytes (every byte of a single-byte page; the bytes that are
// not lead bytes of a double-byte page) and, for double-byte pages, the lead-byte table.
bool FillDecodeTable(CodePage& page) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(page.icuName, &status);
  if (U_FAILURE(status)) return false;
  ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  UBool starters[256] = {};
  if (page.doubleByte) ucnv_getStarters(conv, starters, &status);
  bool ok = U_SUCCESS(status);
  for (int b = 0; b < 256 && ok; ++b) {
    page.lead[b] = starters[b] != 0;
    page.decode[b] = UndefinedByte(b);
    if (page.lead[b]) continue;
    char byte = static_cast<char>(b);
    UChar out[4];
    UErrorCode one = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv, out, 4, &byte, 1, &one);
    if (U_SUCCESS(one) && n == 1) page.decode[b] = out[0];
  }
  ucnv_close(conv);
  return ok;
}

// The byte of the page's single bytes that decodes to c, or -1.
int EncodeSingle(const CodePage& page, UChar c) {
  for (int b = 0; b < 256; ++b) {
    if (!page.lead[b] && page.decode[b] == c) return b;
  }
  return -1;
}

// Case tables from ICU's simple (locale-independent) case mapping, as Windows' CharUpper and
// CharLower map without regard to the language: "i" always becomes "I", even on the Turkish page.
void FillCaseTables(CodePage& page) {
  for (int b = 0; b < 256; ++b) {
    page.upper[b] = page.lower[b] = static_cast<unsigned char>(b);
    if (page.lead[b]) continue;
    UChar32 c = page.decode[b];
    UChar32 up = u_toupper(c);
    UChar32 low = u_tolower(c);
    int to;
    if (up != c && up <= 0xFFFF && (to = EncodeSingle(page, static_cast<UChar>(up))) >= 0) {
      page.upper[b] = static_cast<unsigned char>(to);
    }
    if (low != c && low <= 0xFFFF && (to = EncodeSingle(page, static_cast<UChar>(low))) >= 0) {
      page.lower[b] = static_cast<unsigned char>(to);
    }
  }
}

void BuildPage(int index) {
  CodePage& page = g_pages[index];
  page.id = kPages[index].id;
  page.icuName = kPages[index].icuName;
  page.converterSlot = kPages[index].converterSlot;
  page.doubleByte = page.converterSlot >= 0;
  if (!FillDecodeTable(page)) return;
  FillCaseTables(page);
  g_built[index] = true;
}

// Converters are stateful, so each thread decodes double-byte text with converters of its own,
// opened on first use and closed when the thread ends.
struct ThreadConverters {
  UConverter* conv[kDoubleBytePages] = {};
  ThreadConverters() = default;
  ThreadConverters(const ThreadConverters&) = delete;
  ThreadConverters& operator=(const ThreadConverters&) = delete;
  ~ThreadConverters() {
    for (UConverter* c : conv) {
      if (c != nullptr) ucnv_close(c);
    }
  }
};
thread_local ThreadConverters t_converters;

UConverter* ThreadConverter(const CodePage& page) {
  UConverter*& conv = t_converters.conv[page.converterSlot];
  if (conv == nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    conv = ucnv_open(page.icuName, &status);
    if (U_FAILURE(status)) conv = nullptr;
  }
  return conv;
}

bool IsOneOf(const char* value, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (strcmp(value, name) == 0) return true;
  }
  return false;
}

}  // namespace

UINT AnsiCodePageForLocale(const char* icuLocale) {
  char full[ULOC_FULLNAME_CAPACITY];
  char language[ULOC_LANG_CAPACITY];
  char script[ULOC_SCRIPT_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  uloc_addLikelySubtags(icuLocale, full, sizeof full, &status);
  if (U_FAILURE(status)) return 1252;
  uloc_getLanguage(full, language, sizeof language, &status);
  uloc_getScript(full, script, sizeof script, &status);
  if (U_FAILURE(status) || language[0] == '\0' || strcmp(language, "und") == 0) return 1252;

  if (strcmp(script, "Latn") == 0) {
    if (IsOneOf(language, {"tr", "az", "uz"})) return 1254;
    if (IsOneOf(language, {"cs", "sk", "pl", "hu", "hr", "sl", "ro", "sq", "bs", "sr", "tk"})) {
      return 1250;
    }
    if (IsOneOf(language, {"et", "lv", "lt"})) return 1257;
    if (strcmp(language, "vi") == 0) return 1258;
    return 1252;
  }
  static const struct {
    const char* script;
    UINT page;
  } kByScript[] = {{"Cyrl", 1251}, {"Grek", 1253}, {"Hebr", 1255}, {"Arab", 1256}, {"Thai", 874},
                   {"Jpan", 932},  {"Hans", 936},  {"Kore", 949},  {"Hant", 950}};
  for (const auto& entry : kByScript) {
    if (strcmp(script, entry.script) == 0) return entry.page;
  }
  return 1252;
}

const CodePage* GetCodePage(UINT id) {
  for (int i = 0; i < kPageCount; ++i) {
    if (kPages[i].id != id) continue;
    std::call_once(g_once[i], BuildPage, i);
    return g_built[i] ? &g_pages[i] : nullptr;
  }
  return nullptr;
}

size_t WholeCharacterLength(const CodePage& page, const char* s, size_t n) {
  if (!page.doubleByte) return n;
  size_t i = 0;
  while (i < n) {
    size_t width = page.lead[static_cast<unsigned char>(s[i])] ? 2 : 1;
    if (i + width > n) break;
    i += width;
  }
  return i;
}

int32_t DecodeText(const CodePage& page, const char* s, size_t n, UChar* out) {
  if (!page.doubleByte) {
    for (size_t i = 0; i < n; ++i)
      out[i] = page.decode[static_cast<unsigned char>(s[i])];
    return static_cast<int32_t>(n);
  }
  UConverter* conv = ThreadConverter(page);
  if (conv == nullptr) return -1;
  UErrorCode status = U_ZERO_ERROR;
  // A byte pair decodes to at most one UChar and a byte alone to at most one: n + 1 is room
  // enough for the text and ICU's terminating zero.
  int32_t written =
      ucnv_toUChars(conv, out, static_cast<int32_t>(n + 1), s, static_cast<int32_t>(n), &status);
  return U_FAILURE(status) ? -1 : written;
}

}  // namespace platform

#endif  // _WIN32
