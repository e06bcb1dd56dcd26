// Locale-aware 8-bit comparison (CompareStringA, en-US) against strcmp on the same strings: ASCII
// text and cp1252 text with accents, both ordered by the tables read off the collator without
// ICU; and ICU's own UTF-8 comparison of the ASCII pair. Each pair differs
// only near its end, as neighbouring index keys do.
#include <benchmark/benchmark.h>
#include <string.h>

#include "platform/locale_cache.h"
#include "platform/strings.h"

namespace {

constexpr LCID kEnUS = 0x0409;

const char kAscii1[] = "Customer_Address_Line";
const char kAscii2[] = "Customer_Address_Lime";
const char kCp1252_1[] = "Client_R\xE9sum\xE9_Adresse";  // é in cp1252
const char kCp1252_2[] = "Client_R\xE9sum\xE9_Adressf";

void Compare(benchmark::State& state, LCID locale, DWORD flags, const char* s1, const char* s2) {
  // The locale is resolved (collators built) before timing starts.
  if (CompareStringA(locale, flags, s1, -1, s2, -1) == 0) state.SkipWithError("locale refused");
  for (auto _ : state) {
    benchmark::DoNotOptimize(CompareStringA(locale, flags, s1, -1, s2, -1));
  }
}

void Strcmp(benchmark::State& state, const char* s1, const char* s2) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(s1);
    benchmark::DoNotOptimize(s2);
    benchmark::DoNotOptimize(strcmp(s1, s2));
  }
}

void BM_CompareStringA_Ascii(benchmark::State& state) {
  Compare(state, kEnUS, 0, kAscii1, kAscii2);
}
void BM_CompareStringA_AsciiIgnoreCase(benchmark::State& state) {
  Compare(state, kEnUS, NORM_IGNORECASE, kAscii1, kAscii2);
}
void BM_CompareStringA_AsciiDefaultLocale(benchmark::State& state) {
  Compare(state, 0, 0, kAscii1, kAscii2);
}
void BM_CompareStringA_AsciiEqual(benchmark::State& state) {
  Compare(state, kEnUS, 0, kAscii1, kAscii1);
}
void BM_CompareStringA_Cp1252(benchmark::State& state) {
  Compare(state, kEnUS, 0, kCp1252_1, kCp1252_2);
}
void BM_CompareStringA_Cp1252IgnoreCase(benchmark::State& state) {
  Compare(state, kEnUS, NORM_IGNORECASE, kCp1252_1, kCp1252_2);
}
// ICU alone on the ASCII pair, with the same collator.
void BM_IcuStrcollUTF8_Ascii(benchmark::State& state) {
  const platform::LocaleEntry* locale = platform::FindLocale(kEnUS);
  const UCollator* coll = locale->collator[platform::kCaseSensitive];
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    benchmark::DoNotOptimize(ucol_strcollUTF8(coll, kAscii1, -1, kAscii2, -1, &status));
  }
}
void BM_strcmp_Ascii(benchmark::State& state) {
  Strcmp(state, kAscii1, kAscii2);
}
void BM_strcmp_Cp1252(benchmark::State& state) {
  Strcmp(state, kCp1252_1, kCp1252_2);
}

BENCHMARK(BM_CompareStringA_Ascii);
BENCHMARK(BM_CompareStringA_AsciiIgnoreCase);
BENCHMARK(BM_CompareStringA_AsciiDefaultLocale);
BENCHMARK(BM_CompareStringA_AsciiEqual);
BENCHMARK(BM_CompareStringA_Cp1252);
BENCHMARK(BM_CompareStringA_Cp1252IgnoreCase);
BENCHMARK(BM_IcuStrcollUTF8_Ascii);
BENCHMARK(BM_strcmp_Ascii);
BENCHMARK(BM_strcmp_Cp1252);

}  // namespace
