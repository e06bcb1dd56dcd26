// A small host: builds a dataset through cursors, edits it, undoes and reverts changes, and prints
// the table after each step; then reaches the library by its COM route too and releases all.
#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <utility>

#include "tabcore/tabcore.h"

namespace {

// The record attribute as a word.
const char* StatusWord(unsigned char status) {
  // The deleted bit is tested first, so a record that is both deleted and inserted or modified
  // still prints as "deleted".
  if (status & RECSTAT_DELETED) return "deleted";
  // Both bits must be tested before either one alone, or a record holding both would print as
  // plain "inserted".
  if ((status & (RECSTAT_INSERTED | RECSTAT_MODIFIED)) == (RECSTAT_INSERTED | RECSTAT_MODIFIED))
    return "inserted*";
  if (status & RECSTAT_INSERTED) return "inserted";
  if (status & RECSTAT_MODIFIED) return "modified";
  // A record with none of the three bits prints an empty status column.
  return "";
}

void PrintStatus(TDSBASE* ds, const char* what, DSStatus status) {
  char text[128];
  // The placeholder is used only when no text can be had; for ERR_NONE the text is not printed at
  // all.
  if (ds->GetErrorString(status, text) != ERR_NONE) snprintf(text, sizeof text, "(no text)");
  printf("%-44s -> %s\n", what, status == ERR_NONE ? "done" : text);
}

// Prints every record the cursor shows, in its order, as a grid; the cursor's place is kept.
void PrintTable(TDSCursor* cursor, const char* title) {
  DSProps props;
  cursor->GetCursorProps(&props);
  DSFLDDesc fields[8];
  // At most 8 columns are printed: count is fieldCount capped at 8, which is 3 for the products
  // dataset.
  const uint32_t count = props.fieldCount < 8 ? props.fieldCount : 8;
  cursor->GetFieldDescs(fields);
  unsigned char mark[64];
  // The bookmark taken before the walk is where the cursor returns at the end, so printing leaves
  // the caller's position as it was.
  cursor->GetCurrentBookMark(mark);
  printf("\n  %s\n  %-10s", title, "status");
  for (uint32_t f = 0; f < count; ++f)
    printf(" | %-12s", fields[f].name);
  printf("\n  ----------");
  for (uint32_t f = 0; f < count; ++f)
    printf("-+-------------");
  printf("\n");
  unsigned char record[256];
  // Starting before the first record and stepping by one visits records in the cursor's order; the
  // loop ends at the first move or read that fails.
  cursor->MoveToBOF();
  while (cursor->MoveRelative(1) == ERR_NONE && cursor->GetCurrentRecord(record) == ERR_NONE) {
    unsigned char status = 0;
    cursor->GetRecordAttribute(&status);
    printf("  %-10s", StatusWord(status));
    for (uint32_t f = 0; f < count; ++f) {
      int blank = 0;
      char text[64] = {};
      int32_t number = 0;
      // Only string fields are read as text; every other type is read as an int32, which holds for
      // id and qty here.
      if (fields[f].fieldType == FLDTYPE_STRING) {
        // Field numbers count from 1, so column f is field f + 1.
        cursor->GetField(record, f + 1, text, &blank);
      } else {
        cursor->GetField(record, f + 1, &number, &blank);
        snprintf(text, sizeof text, "%d", static_cast<int>(number));
      }
      // A non-zero blank flag prints NULL in place of the value.
      printf(" | %-12s", blank != 0 ? "NULL" : text);
    }
    printf("\n");
  }
  cursor->MoveToBookMark(mark);
}

// Fills a record buffer for a new product and posts it through the cursor.
DSStatus AddProduct(TDSCursor* cursor, const char* name, int32_t qty) {
  unsigned char record[256];
  // The buffer is initialised before fields are set; field 1, id, is left unset because the
  // dataset numbers it.
  cursor->InitRecord(record);
  // Field 2 is name and field 3 is qty, in the order RunEditing described them.
  cursor->PutField(record, 2, name);
  cursor->PutField(record, 3, &qty);
  return cursor->InsertRecord(record);
}

// Moves the cursor to the product of that name (the cursor walks the index on name).
void GoTo(TDSCursor* cursor, const char* name) {
  // The key buffer is zeroed and only field 2 is filled, since byName covers the name field alone.
  unsigned char key[256] = {};
  cursor->PutField(key, 2, name);
  // The status is ignored, so a name that is not found is not reported here.
  cursor->GetRecordForKey(1, 0, key, nullptr);
}

int RunEditing(TKestrel* kestrel) {
  TDSBASE* ds = nullptr;
  if (kestrel->MakeDS(&ds) != ERR_NONE) return 1;
  // Each AddRef here is matched by a Release at the end of the function.
  ds->AddRef();
  DSFLDDesc fields[3] = {};
  snprintf(fields[0].name, sizeof fields[0].name, "id");
  fields[0].fieldType = FLDTYPE_INT32;
  fields[0].subType = FLDSUBTYPE_AUTOINC;  // numbered by the dataset
  snprintf(fields[1].name, sizeof fields[1].name, "name");
  fields[1].fieldType = FLDTYPE_STRING;
  fields[1].width = 12;
  snprintf(fields[2].name, sizeof fields[2].name, "qty");
  fields[2].fieldType = FLDTYPE_INT32;
  PrintStatus(ds, "create id, name, qty", ds->Create(3, fields, "products"));
  DSIDXDesc byName = {};
  snprintf(byName.name, sizeof byName.name, "byName");
  byName.fieldCount = 1;
  // Field numbers count from 1 here too: 2 is name.
  byName.fields[0] = 2;
  byName.unique = 1;
  PrintStatus(ds, "index byName, unique", ds->CreateIndex(&byName));

  TDSCursor* cursor = nullptr;
  if (kestrel->MakeCursor(ds, &cursor) != ERR_NONE) return 1;
  cursor->AddRef();
  // Under byName the tables list products by name, and GoTo can find a record by its name.
  cursor->UseIndexOrder("byName");
  for (auto [name, qty] : {std::pair<const char*, int32_t>{"walnut", 12}, {"almond", 40},
                           {"hazelnut", 7}, {"pecan", 25}})
    AddProduct(cursor, name, qty);
  // byName is unique, so this second almond exercises that rule; the printed status shows the
  // answer.
  PrintStatus(ds, "insert almond again", AddProduct(cursor, "almond", 1));
  PrintTable(cursor, "four products inserted, in name order");
  // The table before and after AcceptChanges shows how the status column reads once changes are
  // accepted.
  ds->AcceptChanges();
  PrintTable(cursor, "changes accepted");

  GoTo(cursor, "hazelnut");
  unsigned char record[256];
  // The whole record is read into the buffer, two of its fields changed, and ModifyRecord posts
  // the buffer back.
  cursor->GetCurrentRecord(record);
  int32_t qty = 9;
  cursor->PutField(record, 3, &qty);
  cursor->PutField(record, 2, "cashew   ");  // trailing spaces are dropped
  PrintStatus(ds, "hazelnut becomes cashew, qty 9", cursor->ModifyRecord(record));
  GoTo(cursor, "pecan");
  PrintStatus(ds, "delete pecan", cursor->DeleteRecord());
  AddProduct(cursor, "pistachio", 3);
  PrintTable(cursor, "one modified, one deleted, one inserted");

  // Undos run newest first; the next title says that after two of them pecan is back.
  PrintStatus(ds, "undo the last change", cursor->UndoLastChange(1));
  PrintStatus(ds, "undo the one before", cursor->UndoLastChange(1));
  PrintTable(cursor, "after two undos: pecan is back");
  GoTo(cursor, "cashew");
  // The cashew change is the one still pending; RevertRecord is applied to it through the cursor
  // placed by GoTo.
  PrintStatus(ds, "revert cashew", cursor->RevertRecord());
  PrintTable(cursor, "after the revert: nothing pending");

  // GoTo still fills field 2 as the key under this order; the delete's status shows how the
  // dataset answers.
  cursor->UseIndexOrder("CHANGEINDEX");
  GoTo(cursor, "walnut");
  PrintStatus(ds, "delete through the change index", cursor->DeleteRecord());
  // The cursor is released before the dataset it was made on.
  cursor->Release();
  ds->Release();
  return 0;
}

}  // namespace

int main() {
  TKestrel* kestrel = nullptr;
  InitKestrel(&kestrel);
  // InitKestrel's return value is not checked; a null pointer is what is taken as failure.
  if (kestrel == nullptr) return 1;
  printf("Tabcore example host\n\n");
  if (RunEditing(kestrel) != 0) return 1;

  // The COM route: the class factory of the dataset.
  void* out = nullptr;
  HRESULT hr = DllGetClassObject(CLSID_TabcoreDSBase, IID_IClassFactory, &out);
  if (FAILED(hr)) return 1;
  IClassFactory* factory = static_cast<IClassFactory*>(out);
  hr = factory->CreateInstance(nullptr, IID_TDSBASE, &out);
  // The factory is needed only for CreateInstance, so it is released before that call's result is
  // checked.
  factory->Release();
  if (FAILED(hr)) return 1;
  TDSBASE* comDs = static_cast<TDSBASE*>(out);
  uint16_t month = 0, day = 0;
  int16_t year = 0;
  // February 29, 2000 is encoded and decoded back, then printed as year-month-day.
  LsDateDecode(LsDateEncode(2, 29, 2000), &month, &day, &year);
  printf("\nCOM route: dataset made; a leap day decodes to %04d-%02u-%02u\n", year, month, day);
  comDs->Release();
  ExitKestrel(&kestrel);
  printf("released everything, module %s unload\n", DllCanUnloadNow() == S_OK ? "may" : "may not");
  // DllCanUnloadNow is asked after every object is released, and the exit code is 0 only when it
  // answers S_OK, so a reference left held fails the run.
  return DllCanUnloadNow() == S_OK ? 0 : 1;
}
