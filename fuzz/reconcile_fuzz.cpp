// Error packets from outside: whatever the bytes, a reconcile against a dataset with pending
// changes of every kind and its genuine delta either refuses the packet or carries out what the
// host answers, without reading or writing out of bounds, leaking, asking the host without end,
// or leaving the dataset in pieces.
#include <string.h>

#include "changelog/dslog.h"
#include "fuzz/packet_fuzz.h"
#include "platform/safearray.h"
#include "store/dsbase.h"
#include "support/descs.h"
#include "support/kestrel.h"
#include "support/packets.h"

namespace {

void Check(bool promise) {
  if (!promise) __builtin_trap();
}

DSStatus Insert(DSBASE* ds, int32_t id, const char* text, uint32_t* rec) {
  unsigned char record[64] = {};
  char padded[16] = {};
  strncpy(padded, text, sizeof padded - 1);
  ds->PutField(record, 1, &id);
  ds->PutField(record, 2, padded);
  return ds->InsertRecord(record, rec);
}

DSStatus Modify(DSBASE* ds, uint32_t rec, int32_t id, uint32_t* made) {
  unsigned char record[64] = {};
  ds->GetRecord(rec, record);
  ds->PutField(record, 1, &id);
  return ds->ModifyRecord(rec, record, made);
}

// The host: a first answer drawn from the packet, then the pending answer after any failure, and
// never more than a bounded number of questions.
struct Host {
  uint32_t seed;
  uint32_t calls = 0;
  static uint32_t TABCORE_CALLBACK Answer(uintptr_t context, uint32_t status, uint8_t, int32_t,
                                          uint32_t, char* message, char* errorContext,
                                          unsigned char* current, unsigned char*,
                                          unsigned char* server) {
    Host& host = *reinterpret_cast<Host*>(context);
    // The texts are whole strings, and the buffers are the dataset's record size.
    if (message != nullptr) Check(strlen(message) < 4096);
    if (errorContext != nullptr) Check(strlen(errorContext) < 4096);
    Check(current != nullptr);
    if (server != nullptr) server[0] ^= 0;
    if (++host.calls > 64) return RECONCILE_PENDING_ALL;
    if (status != ERR_NONE) return RECONCILE_PENDING;
    return 1 + (host.seed + host.calls) % 6;
  }
};

}  // namespace

DSBASE* MakePendingDataset() {
  DSBASE* ds = static_cast<DSBASE*>(testsupport::NewDataset());
  if (ds == nullptr) return nullptr;
  DSFLDDesc fields[2] = {testsupport::Field("ID", FLDTYPE_INT32),
                         testsupport::Field("S", FLDTYPE_STRING, 8)};
  uint32_t rec[5] = {};
  bool ok = ds->Create(2, fields, "T") == ERR_NONE;
  for (int32_t i = 1; ok && i <= 4; ++i)
    ok = Insert(ds, i, "row", &rec[i]) == ERR_NONE;
  ok = ok && ds->AcceptChanges() == ERR_NONE;
  uint32_t v1 = 0, v2 = 0, v3 = 0;
  ok = ok && Modify(ds, rec[1], 10, &v1) == ERR_NONE;  // modified twice
  ok = ok && Modify(ds, v1, 11, &v2) == ERR_NONE;
  ok = ok && ds->DeleteRecord(rec[2]) == ERR_NONE;     // deleted
  ok = ok && Modify(ds, rec[3], 30, &v3) == ERR_NONE;  // modified, then deleted
  ok = ok && ds->DeleteRecord(v3) == ERR_NONE;
  ok = ok && Insert(ds, 5, "new", nullptr) == ERR_NONE;  // inserted
  ok = ok && Modify(ds, rec[4], 40, nullptr) == ERR_NONE;
  if (!ok) {
    ds->Release();
    return nullptr;
  }
  return ds;
}

testsupport::Bytes DeltaPacketOf(DSBASE* ds) {
  TDSBASE* delta = nullptr;
  if (ds->GetDelta(&delta) != ERR_NONE) return {};
  testsupport::Bytes bytes = SavedPacket(static_cast<DSBASE*>(delta));
  delta->Release();
  return bytes;
}

void FuzzErrorPacket(const uint8_t* data, size_t size) {
  DSBASE* ds = MakePendingDataset();
  if (ds == nullptr) return;
  const testsupport::Bytes delta = DeltaPacketOf(ds);
  Check(!delta.empty());
  SAFEARRAY* deltaArray = testsupport::ToArray(delta);
  SAFEARRAY* errorArray = testsupport::ToArray(testsupport::Bytes(data, data + size));
  Host host{size > 0 ? data[size - 1] : 0u};
  if (deltaArray != nullptr && errorArray != nullptr)
    ds->Reconcile(deltaArray, errorArray, reinterpret_cast<uintptr_t>(&host), Host::Answer);
  Check(host.calls <= 65);
  SafeArrayDestroy(deltaArray);
  SafeArrayDestroy(errorArray);

  // The dataset holds together: its visible records are counted right, it saves into a packet
  // that loads, and everything still pending can be accepted.
  uint32_t visible = 0;
  for (uint32_t rec = 1; rec < ds->nextRecordNumber; ++rec)
    if ((ds->recordStatus[rec - 1] & (RECSTAT_SUPERSEDED | RECSTAT_DELETED | RECSTAT_UNUSED)) == 0)
      ++visible;
  Check(visible == ds->liveRecordCount);
  const testsupport::Bytes saved = SavedPacket(ds);
  Check(!saved.empty());
  DSBASE* again = static_cast<DSBASE*>(testsupport::NewDataset());
  if (again != nullptr) {
    SAFEARRAY* array = testsupport::ToArray(saved);
    Check(again->AppendData(array, 1) == ERR_NONE);
    SafeArrayDestroy(array);
    again->Release();
  }
  Check(ds->AcceptChanges() == ERR_NONE);
  Check(ds->changeLog == nullptr || ds->changeLog->logCount == 0);
  ds->Release();
}
