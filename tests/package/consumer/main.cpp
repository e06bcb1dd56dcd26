// Makes a dataset with the installed library alone, saves it as a packet, loads it back and
// filters it with an expression from the public header.
#include <stdio.h>
#include <string.h>

#include <tabcore/tabcore.h>

int main() {
  TKestrel* kestrel = nullptr;
  InitKestrel(&kestrel);
  TDSBASE* ds = nullptr;
  if (kestrel == nullptr || kestrel->MakeDS(&ds) != ERR_NONE) return 1;
  ds->AddRef();
  DSFLDDesc fields[2] = {};
  strcpy(fields[0].name, "id");
  fields[0].fieldType = FLDTYPE_INT32;
  strcpy(fields[1].name, "name");
  fields[1].fieldType = FLDTYPE_STRING;
  fields[1].width = 10;
  if (ds->Create(2, fields, "t") != ERR_NONE) return 2;
  TDSCursor* cursor = nullptr;
  kestrel->MakeCursor(ds, &cursor);
  cursor->AddRef();
  unsigned char record[64];
  for (int32_t id = 1; id <= 3; ++id) {
    cursor->InitRecord(record);
    // Fields are numbered from 1, so field 1 is "id" and field 2 is "name".
    cursor->PutField(record, 1, &id);
    // Only the row with id 2 gets "two", so the filter below should pass exactly one of the three
    // rows.
    cursor->PutField(record, 2, id == 2 ? "two" : "other");
    if (cursor->InsertRecord(record) != ERR_NONE) return 3;
  }
  tabcore::ParseResult filter = tabcore::ParseExpression("name = 'two'");
  uint32_t id = 0;
  if (!filter.ok || cursor->AddFilter(filter.block.data(), static_cast<uint32_t>(filter.block.size()), &id) != ERR_NONE)
    return 4;
  uint32_t count = 0;
  // The count is taken after AddFilter, so it counts only rows that pass the filter, which should
  // be 1.
  cursor->GetRecordCount(&count);
  SAFEARRAY* packet = nullptr;
  // The packet is streamed from the dataset rather than the cursor, so it should still hold all
  // three rows.
  if (ds->StreamDS(&packet) != ERR_NONE) return 5;
  cursor->Release();
  ds->Release();

  TDSBASE* copy = nullptr;
  kestrel->MakeDS(&copy);
  copy->AddRef();
  DSStatus loaded = copy->AppendData(packet, 1);
  uint32_t rows = 0;
  copy->GetPropA(DSPROP_RECORD_COUNT, &rows);
  copy->Release();
  // The packet is destroyed here only after the copy that loaded it has been released.
  SafeArrayDestroy(packet);
  ExitKestrel(&kestrel);
  printf("filtered %u of 3, packet loaded back with %u rows (status %u)\n", count, rows, loaded);
  // Each earlier failure exits with its own code from 1 to 5, and a wrong result exits with 6.
  return loaded == ERR_NONE && count == 1 && rows == 3 ? 0 : 6;
}
