// Data packets from outside: whatever the bytes, a load either succeeds or answers a status,
// without reading out of bounds, leaking, or leaving the dataset unusable (ASan and UBSan watch).
#include "fuzz/packet_fuzz.h"

#include <string.h>

#include "changelog/dslog.h"
#include "platform/safearray.h"
#include "store/dsbase.h"
#include "support/kestrel.h"
#include "support/packets.h"
#include "tabcore/tabcore.h"

namespace {

void Check(bool promise) {
  if (!promise) __builtin_trap();
}

// Appends the packet and checks that the array was given back.
DSStatus Append(DSBASE* ds, const uint8_t* data, size_t size, int last) {
  SAFEARRAY* array = testsupport::ToArray(testsupport::Bytes(data, data + size));
  if (array == nullptr) return ERR_NO_MEMORY;
  const DSStatus status = ds->AppendData(array, last);
  Check(array->cLocks == 0);
  SafeArrayDestroy(array);
  return status;
}

// The packet ds saves, or empty bytes when it cannot be saved.
testsupport::Bytes Saved(DSBASE* ds) {
  SAFEARRAY* saved = nullptr;
  if (ds->StreamDS(&saved) != ERR_NONE) return {};
  testsupport::Bytes bytes = testsupport::FromArray(saved);
  SafeArrayDestroy(saved);
  return bytes;
}

// Inserts a record of blanks.
DSStatus InsertBlanks(DSBASE* ds) {
  unsigned char* record = new unsigned char[ds->recordSize]();
  for (uint32_t k = 1; k <= ds->fieldCount; ++k)
    ds->PutBlank(record, 0, k, BLANK_NULL);
  const DSStatus status = ds->InsertRecord(record, nullptr);
  delete[] record;
  return status;
}

// Loads a packet the writer made: it must load, and save again to the very same bytes.
void Reload(const testsupport::Bytes& packet) {
  DSBASE* again = static_cast<DSBASE*>(testsupport::NewDataset());
  if (again == nullptr) return;
  Check(Append(again, packet.data(), packet.size(), 1) == ERR_NONE);
  Check(Saved(again) == packet);
  again->AcceptChanges();
  again->Release();
}

// The pending changes come out as a delta in the dataset's own layout, holding one record per
// change with its delta status; the delta saves into a packet that loads as the same delta, in
// that layout still (a reconcile pairs it with the dataset), and saves again as itself. A
// refusal (of a log that names slots the packet does not hold, say) hands nothing out.
void ExerciseDelta(DSBASE* ds) {
  if (ds->changeLog == nullptr || ds->changeLog->logCount == 0) return;
  TDSBASE* made = nullptr;
  if (ds->GetDelta(&made) != ERR_NONE) {
    Check(made == nullptr);
    return;
  }
  DSBASE* delta = static_cast<DSBASE*>(made);
  Check(delta->deltaMode != 0 && ds->SameLayout(*delta));
  Check(delta->liveRecordCount > 0 && delta->liveRecordCount == delta->nextRecordNumber - 1);
  for (uint32_t rec = 1; rec < delta->nextRecordNumber; ++rec) {
    const uint8_t kind = delta->recordStatus[rec - 1];
    Check(kind == RECSTAT_SUPERSEDED || kind == RECSTAT_DELETED || kind == RECSTAT_INSERTED ||
          kind == RECSTAT_MODIFIED);
  }
  const testsupport::Bytes packet = Saved(delta);
  Check(!packet.empty());
  DSBASE* loaded = static_cast<DSBASE*>(testsupport::NewDataset());
  if (loaded != nullptr) {
    Check(Append(loaded, packet.data(), packet.size(), 1) == ERR_NONE);
    Check(loaded->deltaMode != 0 && ds->SameLayout(*loaded));
    Check(loaded->liveRecordCount == delta->liveRecordCount);
    Check(memcmp(loaded->recordStatus, delta->recordStatus, delta->liveRecordCount) == 0);
    Check(Saved(loaded) == packet);
    loaded->Release();
  }
  delta->Release();
}

// What loaded saves into a packet that loads again and saves as itself (the save may tidy what
// the outside packet held: values in their fields' form, parameters without bytes left out,
// applied parameters written as the writer writes them), its pending changes make a delta, and
// then every logged change undoes.
void Exercise(DSBASE* ds) {
  const testsupport::Bytes first = Saved(ds);
  if (!first.empty()) Reload(first);
  ExerciseDelta(ds);
  const uint32_t changes = ds->changeLog != nullptr ? ds->changeLog->logCount : 0;
  for (uint32_t i = 0; i <= changes; ++i) {
    const DSStatus status = ds->UndoLastChange(nullptr);
    if (status == ERR_NOTHING_TO_UNDO) break;
  }
  // Whatever the undo left, the dataset still takes a record.
  if (ds->creationState == 0 && ds->readOnly == 0 && ds->recordSize > 0) InsertBlanks(ds);
}

// A small first packet of two fields (int32, string(8)) and one row, for the appended loads.
const uint8_t kBase[] = {
    0xF1, 0xE2, 0xC3, 0x5A, 1, 0, 0, 0, 24, 0, 0, 0, 2, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0,
    2,    'I',  'D',  4,    0, 1, 0, 0, 0, 0, 0,                                 // ID int32
    1,    'S',  1,    0,    0x49, 0, 0, 0, 1, 0,                                  // S string
    5,    'W',  'I',  'D',  'T', 'H', 2, 0, 2, 0, 8, 0,                          // WIDTH 8
    0,    0,                                                                     // no dataset params
    0,    0,    7,    0,    0, 0, 2, 'o', 'k'};                                  // one row

}  // namespace

std::vector<uint8_t> SavedPacket(DSBASE* ds) {
  return Saved(ds);
}

void FuzzPacket(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return;
  DSBASE* first = static_cast<DSBASE*>(testsupport::NewDataset());
  if (first == nullptr) return;
  if (Append(first, data, size, 0) == ERR_NONE) {
    Check(first->AppendData(nullptr, 1) == ERR_NONE);
    Exercise(first);
  } else {
    // A refused packet leaves nothing of itself, its constraints and defaults included: a good
    // packet loads after it, and takes a record as it would in a new dataset.
    Check(first->creationState == -1 && first->fieldCount == 0 && first->constraints == nullptr);
    Check(Append(first, kBase, sizeof kBase, 1) == ERR_NONE);
    Check(InsertBlanks(first) == ERR_NONE);
  }
  first->Release();

  DSBASE* partial = static_cast<DSBASE*>(testsupport::NewDataset());
  if (partial == nullptr) return;
  Check(Append(partial, kBase, sizeof kBase, 0) == ERR_NONE);
  Append(partial, data, size, 0);
  Check(partial->creationState == 1);
  Check(partial->AppendData(nullptr, 1) == ERR_NONE);
  Exercise(partial);
  partial->Release();

  FuzzErrorPacket(data, size);
}
