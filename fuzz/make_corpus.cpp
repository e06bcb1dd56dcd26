// Writes the seed corpus of the packet fuzz target: valid packets of every field type, with
// blanks, empty values, BLOBs, parameters, a keyed default order, a change log, a delta and a
// data-only packet. Usage: packet_corpus <folder>.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/safearray.h"
#include "store/dsbase.h"
#include "support/descs.h"
#include "support/kestrel.h"

namespace {

using testsupport::Field;

// Creates the dataset named "seed" from the given field descriptors; when no dataset can be made,
// null comes back without a Create call.
DSBASE* Make(std::vector<DSFLDDesc> fields) {
  DSBASE* ds = static_cast<DSBASE*>(testsupport::NewDataset());
  if (ds != nullptr) ds->Create(static_cast<uint32_t>(fields.size()), fields.data(), "seed");
  return ds;
}

// A record of deterministic values: row n's field k, blank every fifth time.
void Fill(DSBASE* ds, unsigned char* record, uint32_t n) {
  // Field numbers are 1-based while fieldDescs is 0-based. The field is blank when (n + k) is a
  // multiple of 5: row 0 blanks field 5, row 1 blanks field 4, so the blank moves one field left
  // on each row.
  for (uint32_t k = 1; k <= ds->fieldCount; ++k) {
    const DSFLDDesc& desc = ds->fieldDescs[k - 1];
    if ((n + k) % 5 == 0) {
      ds->PutBlank(record, 0, k, BLANK_NULL);
      continue;
    }
    // The zeroed 300 bytes hold a string(254) with its terminator, and every type's unused tail
    // stays zero.
    uint8_t value[300] = {};
    switch (desc.fieldType) {
      case FLDTYPE_STRING:
        // The size width + 1 keeps the text within the field plus terminator. Rows with n % 4 == 0
        // get an empty string; the others get "seedvalue", cut to the width, as in "see" for width
        // 3.
        snprintf(reinterpret_cast<char*>(value), desc.width + 1, "%.*s", n % 4 == 0 ? 0 : 9,
                 "seedvalue");
        break;
      case FLDTYPE_VARBYTES:
      case FLDTYPE_UNICODE:
        // The length is min(n % 4, width), stored in value[0] with value[1] left zero, and the
        // bytes start at offset 2; with width 3 and n = 3 the length is 3.
        value[0] = static_cast<uint8_t>(n % 4 < desc.width ? n % 4 : desc.width);
        memset(value + 2, 'u', value[0]);
        break;
      case FLDTYPE_BLOB: {
        uint8_t blob[40];
        memset(blob, static_cast<int>('b' + n), sizeof blob);
        // Rows with n % 3 == 0 get an empty BLOB; the others get 1 + (7n mod 40) bytes, e.g. 8 for
        // n = 1 and 36 for n = 5, never more than the 40-byte buffer. The continue skips PutField
        // because PutBlob already stored the value.
        ds->PutBlob(record, k, 0, blob, n % 3 == 0 ? 0 : 1 + n * 7 % 40);
        continue;
      }
      case FLDTYPE_BCD:
        // The value holds the width and decimals, then a first digit byte that changes per row;
        // the remaining digits stay zero.
        value[0] = static_cast<uint8_t>(desc.width);
        value[1] = static_cast<uint8_t>(desc.decimals);
        value[2] = static_cast<uint8_t>(0x12 + n);
        break;
      default:
        // Fixed-size types get desc.length bytes of the row-dependent pattern n*31 + i.
        for (uint32_t i = 0; i < desc.length; ++i)
          value[i] = static_cast<uint8_t>(n * 31 + i);
        break;
    }
    ds->PutField(record, k, value);
  }
}

// One buffer serves every row, and Fill writes each field into it again before each insert.
void Insert(DSBASE* ds, uint32_t count, uint32_t from = 0) {
  std::vector<unsigned char> record(ds->recordSize);
  for (uint32_t n = from; n < from + count; ++n) {
    Fill(ds, record.data(), n);
    ds->InsertRecord(record.data(), nullptr);
  }
}

// ds is released on every path, even when streaming fails, so callers must not touch it
// afterwards. The file size comes from the array's element count.
bool Write(const std::string& folder, const char* name, DSBASE* ds) {
  SAFEARRAY* packet = nullptr;
  bool ok = ds->StreamDS(&packet) == ERR_NONE;
  if (ok) {
    void* data = nullptr;
    SafeArrayAccessData(packet, &data);
    FILE* file = fopen((folder + "/" + name).c_str(), "wb");
    ok = file != nullptr && fwrite(data, 1, packet->rgsabound[0].cElements, file) ==
                                packet->rgsabound[0].cElements;
    if (file != nullptr) fclose(file);
    SafeArrayUnaccessData(packet);
    SafeArrayDestroy(packet);
  }
  ds->Release();
  if (!ok) fprintf(stderr, "cannot write %s\n", name);
  return ok;
}

}  // namespace

// Exits with 2 on bad usage, with 1 if any packet failed, and otherwise with 0; ok &= keeps going
// after a failure so the remaining packets are still written.
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: packet_corpus <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = true;

  // Every field type, rows unlogged.
  DSBASE* all = Make({Field("s", FLDTYPE_STRING, 12), Field("dt", FLDTYPE_DATE),
                      Field("b", FLDTYPE_BLOB), Field("b16", FLDTYPE_BOOL16),
                      Field("i16", FLDTYPE_INT16), Field("i32", FLDTYPE_INT32),
                      Field("f", FLDTYPE_FLOAT), Field("bcd", FLDTYPE_BCD, 10, 2),
                      Field("by", FLDTYPE_BYTES, 6), Field("tm", FLDTYPE_TIME),
                      Field("ts", FLDTYPE_TIMESTAMP), Field("u16", FLDTYPE_UINT16),
                      Field("u32", FLDTYPE_UINT32), Field("f10", FLDTYPE_FLOAT10),
                      Field("vb", FLDTYPE_VARBYTES, 5), Field("i8", FLDTYPE_INT8),
                      Field("u8", FLDTYPE_UINT8), Field("b8", FLDTYPE_BOOL8),
                      Field("b32", FLDTYPE_BOOL32), Field("i64", FLDTYPE_INT64),
                      Field("u64", FLDTYPE_UINT64), Field("uc", FLDTYPE_UNICODE, 6)});
  // Logging is turned off before the inserts, so the rows are not recorded as logged changes.
  all->SetPropA(DSPROP_LOG_CHANGES, 0);
  Insert(all, 6);
  ok &= Write(folder, "every_type", all);

  // Each type alone, a few rows.
  const DSFLDDesc singles[] = {Field("s", FLDTYPE_STRING, 254), Field("b", FLDTYPE_BLOB),
                               Field("bcd", FLDTYPE_BCD, 5, 1), Field("vb", FLDTYPE_VARBYTES, 253),
                               Field("uc", FLDTYPE_UNICODE, 3), Field("f10", FLDTYPE_FLOAT10),
                               Field("i8", FLDTYPE_INT8), Field("ts", FLDTYPE_TIMESTAMP)};
  // Each descriptor gets its own dataset and a file named single_ followed by the field name.
  for (const DSFLDDesc& single : singles) {
    DSBASE* one = Make({single});
    one->SetPropA(DSPROP_LOG_CHANGES, 0);
    Insert(one, 3);
    ok &= Write(folder, (std::string("single_") + single.name).c_str(), one);
  }

  // A change log, a keyed unique default order, an autoincrement field and parameters.
  DSFLDDesc id = Field("id", FLDTYPE_INT32);
  id.subType = FLDSUBTYPE_AUTOINC;
  DSBASE* logged = Make({id, Field("name", FLDTYPE_STRING, 8), Field("pic", FLDTYPE_BLOB)});
  // The index key lists field 2 (name) before field 1 (id), and its first key field sorts
  // descending.
  DSIDXDesc order = testsupport::IndexDesc("DEFAULT_ORDER", {2, 1});
  order.descending[0] = 1;
  logged->CreateIndex(&order);
  const uint8_t note[] = {'n', 'o', 't', 'e'};
  // All three parameters take the same four bytes of note as their value.
  logged->AddOptParameter(0, "NOTE", 0x00490001, 4, note);
  logged->AddOptParameter(2, "HINT", 0x000B0004, 4, note);
  logged->AddOptParameter(0, "LCID", 0x00020004, 4, note);
  Insert(logged, 5);
  std::vector<unsigned char> record(logged->recordSize);
  Fill(logged, record.data(), 9);
  // Record 2 gets row 9's values, which blank a different field than row 2's did.
  logged->ModifyRecord(2, record.data(), nullptr);
  logged->DeleteRecord(3);
  // The undo reverses the most recent change, the deletion of record 3, before record 4 is
  // deleted.
  logged->UndoLastChange(nullptr);
  logged->DeleteRecord(4);
  ok &= Write(folder, "change_log", logged);

  // A delta: every row counts, statuses of a delta.
  DSBASE* delta = Make({Field("id", FLDTYPE_INT32), Field("v", FLDTYPE_STRING, 4)});
  // The value 1 is written as four little-endian bytes.
  const uint8_t one[] = {1, 0, 0, 0};
  delta->AddOptParameter(0, "DATASET_DELTA", 0x00020004, 4, one);
  Insert(delta, 4);
  // Statuses are written straight into recordStatus, indexed by record number minus one.
  delta->recordStatus[0] = RECSTAT_DELETED;
  delta->recordStatus[1] = RECSTAT_SUPERSEDED;
  delta->recordStatus[2] = RECSTAT_MODIFIED;
  // With no record buffer, this marks field 1 of stored record 3, the modified row, as unchanged.
  delta->PutBlank(nullptr, 3, 1, BLANK_UNCHANGED);
  delta->recordStatus[3] = RECSTAT_INSERTED;
  ok &= Write(folder, "delta", delta);

  // No rows; and a data-only packet.
  DSBASE* empty = Make({Field("a", FLDTYPE_INT16), Field("b", FLDTYPE_STRING, 3)});
  // Only field definitions are written, with no rows.
  ok &= Write(folder, "no_rows", empty);
  DSBASE* dataOnly = Make({Field("ID", FLDTYPE_INT32), Field("S", FLDTYPE_STRING, 8)});
  dataOnly->SetPropA(DSPROP_LOG_CHANGES, 0);
  Insert(dataOnly, 3);
  // Data-only is switched on after the inserts, so only the writing of the packet sees it.
  dataOnly->SetPropA(DSPROP_DATA_ONLY, 1);
  ok &= Write(folder, "data_only", dataOnly);

  // Error packets for the reconcile of the pending dataset: rows about each kind of change, with
  // and without the other side's values; and one without rows.
  for (int rows : {0, 1}) {
    DSBASE* errors = Make({Field("ERROR_RECORDNO", FLDTYPE_INT32),
                           Field("ERROR_MESSAGE", FLDTYPE_STRING, 24),
                           Field("ERROR_RESPONSE", FLDTYPE_INT32),
                           Field("ERROR_CONTEXT", FLDTYPE_STRING, 8),
                           Field("ERROR_CATEGORY", FLDTYPE_INT32), Field("ERROR_CODE", FLDTYPE_INT32),
                           Field("ID", FLDTYPE_INT32), Field("S", FLDTYPE_STRING, 8)});
    struct Row {
      int32_t recordNo, code, id;
    } const table[] = {{2, 8710, 1}, {3, 8710, 2}, {4, 8710, 0}, {5, 9729, 5}, {7, 0, 4}};
    // Pass 0 walks an empty list, which gives a packet with the same layout but no rows.
    for (const Row& row : rows == 0 ? std::vector<Row>{} : std::vector<Row>(table, table + 5)) {
      std::vector<unsigned char> record(errors->recordSize);
      const int32_t zero = 0, one = 1;
      // The buffers are one longer than the string(24) and string(8) fields, and their tails are
      // zero-filled.
      char message[25] = "Record changed", context[9] = "T", text[9] = "srv";
      errors->PutField(record.data(), 1, &row.recordNo);
      errors->PutField(record.data(), 2, message);
      errors->PutField(record.data(), 3, &zero);
      errors->PutField(record.data(), 4, context);
      errors->PutField(record.data(), 5, &one);
      errors->PutField(record.data(), 6, &row.code);
      if (row.id == 0) {
        errors->PutBlank(record.data(), 0, 7, BLANK_NULL);
        errors->PutBlank(record.data(), 0, 8, BLANK_NULL);
      } else {
        errors->PutField(record.data(), 7, &row.id);
        errors->PutField(record.data(), 8, text);
      }
      errors->InsertRecord(record.data(), nullptr);
    }
    ok &= Write(folder, rows == 0 ? "error_packet_empty" : "error_packet", errors);
  }
  return ok ? 0 : 1;
}
