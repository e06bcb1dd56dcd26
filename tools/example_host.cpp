// A small host: reaches Tabcore by both routes, prints a few messages and dates, releases all.
#include <stdio.h>

#include <initializer_list>

#include "tabcore/tabcore.h"

namespace {

void PrintStatus(TDSBASE* ds, const char* what, DSStatus status) {
  char text[128];
  if (ds->GetErrorString(status, text) != ERR_NONE) snprintf(text, sizeof text, "(no text)");
  printf("  %-28s %5u  %s\n", what, static_cast<unsigned>(status), text);
}

void PrintDate(int32_t date) {
  uint16_t month = 0, day = 0;
  int16_t year = 0;
  LsDateDecode(date, &month, &day, &year);
  printf("  date %8d = %04d-%02u-%02u\n", static_cast<int>(date), year, month, day);
}

}  // namespace

int main() {
  // The plain route.
  TKestrel* kestrel = nullptr;
  InitKestrel(&kestrel);
  if (kestrel == nullptr) return 1;
  TDSBASE* ds = nullptr;
  if (kestrel->MakeDS(&ds) != ERR_NONE) return 1;
  DSFLDDesc fields[2] = {};
  snprintf(fields[0].name, sizeof fields[0].name, "id");
  fields[0].fieldType = FLDTYPE_INT32;
  snprintf(fields[1].name, sizeof fields[1].name, "name");
  fields[1].fieldType = FLDTYPE_STRING;
  fields[1].width = 20;
  PrintStatus(ds, "creating two fields", ds->Create(2, fields, "customers"));
  TDSCursor* cursor = nullptr;
  DSStatus bound = kestrel->MakeCursor(ds, &cursor);
  printf("plain route: dataset and cursor made\n");
  PrintStatus(ds, "binding the cursor", bound);
  if (cursor != nullptr && bound == ERR_NONE) {
    DSProps props;
    uint32_t count = 0;
    cursor->GetCursorProps(&props);
    cursor->GetRecordCount(&count);
    printf("  record size %u bytes, %u records, first move: %u\n",
           static_cast<unsigned>(props.recordSize), static_cast<unsigned>(count),
           static_cast<unsigned>(cursor->MoveRelative(1)));
  }

  // The COM route.
  void* out = nullptr;
  HRESULT hr = DllGetClassObject(CLSID_TabcoreDSBase, IID_IClassFactory, &out);
  if (FAILED(hr)) return 1;
  IClassFactory* factory = static_cast<IClassFactory*>(out);
  hr = factory->CreateInstance(nullptr, IID_TDSBASE, &out);
  factory->Release();
  if (FAILED(hr)) return 1;
  TDSBASE* comDs = static_cast<TDSBASE*>(out);
  printf("COM route: dataset made, module %s unload\n",
         DllCanUnloadNow() == S_OK ? "may" : "may not");

  printf("status messages:\n");
  for (DSStatus status : {ERR_NONE, ERR_AT_EOF, ERR_KEY_VIOLATION, ERR_NOTHING_TO_UNDO})
    PrintStatus(comDs, "", status);

  printf("dates:\n");
  PrintDate(LsDateEncode(1, 1, 1));
  PrintDate(LsDateEncode(2, 29, 2000));
  PrintDate(LsDateEncode(12, 31, 9999));
  int32_t time = 0;
  double stamp = 0;
  LsTimeEncode(12, 34, 56789, &time);
  LsTimeStampEncode(LsDateEncode(12, 13, 2026), time, &stamp);
  printf("  timestamp of 2026-12-13 12:34:56.789 = %.0f ms\n", stamp);

  comDs->Release();
  if (cursor != nullptr) cursor->Release();
  ds->Release();
  ExitKestrel(&kestrel);
  printf("released everything, module %s unload\n", DllCanUnloadNow() == S_OK ? "may" : "may not");
  return DllCanUnloadNow() == S_OK ? 0 : 1;
}
