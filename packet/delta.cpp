// Delta extraction: the net pending changes of a dataset as a delta dataset of their own.
//
// A deletion adds the record as it was loaded (RECSTAT_DELETED), an insertion its latest version
// (RECSTAT_INSERTED), a modification the version before it (RECSTAT_SUPERSEDED) and then its
// latest version (RECSTAT_MODIFIED) with every field the modification left alone marked
// unchanged. BLOB handles mean nothing to another dataset, so BLOBs are copied into the delta's
// own store: in full for inserted and latest versions, for deleted and earlier versions only up to
// the source's delta BLOB limit. The delta lays out its records as its source does, so that a
// record read from the source is a record of the delta.
#include <string.h>

#include <new>

#include "changelog/dslog.h"
#include "packet/optparam.h"
#include "store/blobs.h"
#include "store/block_alloc.h"
#include "store/dsbase.h"

namespace {

const char kDeltaSuffix[] = "_DELTA";
const char kDatasetDelta[] = "DATASET_DELTA";
constexpr uint32_t kDeltaTypeWord = 0x00020004;  // an unsigned 32-bit value

// The source's BLOB field k of the work record: its bytes, or none (blank or empty).
void BlobOf(const DSBASE& ds, const unsigned char* work, uint32_t k, const uint8_t** data,
            uint32_t* length) {
  *data = nullptr;
  *length = 0;
  const DSFLDDesc& desc = ds.fieldDescs[k - 1];
  uint32_t handle = 0;
  if (work[desc.nullOffset] != BLANK_NONE || ds.blobStore == nullptr) return;
  memcpy(&handle, work + desc.offset, sizeof handle);
  if (handle == 0 || ds.blobStore->Get(handle, data, length) != ERR_NONE) {
    *data = nullptr;
    *length = 0;
  }
}

}  // namespace

DSStatus DSBASE::AddToDelta(DSBASE* delta, uint32_t rec, uint8_t status, const int* flags,
                            unsigned char* work) {
  DSStatus result = GetRecord(rec, work);
  if (result != ERR_NONE) return result;
  const bool before = status == RECSTAT_DELETED || status == RECSTAT_SUPERSEDED;
  for (uint32_t k = 1; k <= fieldCount && result == ERR_NONE; ++k) {
    if (!before && flags != nullptr && flags[k - 1] != 0) {
      result = delta->PutBlank(work, 0, k, BLANK_UNCHANGED);
      continue;
    }
    if (fieldDescs[k - 1].fieldType != FLDTYPE_BLOB) continue;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    BlobOf(*this, work, k, &data, &length);
    // Versions before a change travel with their BLOBs only up to the limit.
    if (before && (deltaBlobLimit == 0 || length > deltaBlobLimit)) length = 0;
    result = length == 0 ? delta->PutField(work, k, nullptr)
                         : delta->PutBlob(work, k, 0, data, length);
  }
  uint32_t added = 0;
  if (result == ERR_NONE) result = delta->InsertRecord(work, &added);
  if (result == ERR_NONE) result = delta->PutField(added, 0, &status);
  return result;
}

DSStatus STDMETHODCALLTYPE DSBASE::GetDelta(TDSBASE** out) {
  platform::LockGuard guard(lock_);
  if (changeLog == nullptr || changeLog->logCount == 0) return ERR_DELTA_EMPTY;
  DSLOG* net = DSLOG::Make(0);
  unsigned char* work = static_cast<unsigned char*>(BlockAllocZero(recordSize, 1));
  int* flags = static_cast<int*>(BlockAllocZero(fieldCount, sizeof(int)));
  DSBASE* delta = new (std::nothrow) DSBASE();
  DSStatus status = net != nullptr && work != nullptr && flags != nullptr && delta != nullptr
                        ? changeLog->Compact(net)
                        : ERR_NO_MEMORY;
  if (status == ERR_NONE && net->logCount == 0) status = ERR_DELTA_EMPTY;
  if (delta != nullptr) delta->AddRef();

  if (status == ERR_NONE) {
    // The source's name with "_DELTA" when the two fit in a name, else the name alone.
    const char* base = name != nullptr ? name : "";
    const size_t length = strlen(base);
    char deltaName[DS_NAME_LENGTH] = {};
    const bool fits = length + sizeof kDeltaSuffix - 1 < sizeof deltaName;
    if (fits) {
      memcpy(deltaName, base, length);
      memcpy(deltaName + length, kDeltaSuffix, sizeof kDeltaSuffix);
    }
    status = delta->Create(fieldCount, fieldDescs, fits ? deltaName : base);
  }
  // The records go over in the work record as they are stored here, so the delta must lay them
  // out alike; given these descriptors, Create does.
  if (status == ERR_NONE && !SameLayout(*delta)) status = ERR_NOT_APPLICABLE;
  if (status == ERR_NONE) {
    const uint32_t one = 1;
    status = delta->AddOptParameter(0, kDatasetDelta, kDeltaTypeWord, sizeof one,
                                    reinterpret_cast<const unsigned char*>(&one));
  }
  // A delta keeps no change log of its own, so it lists no changes either.
  if (status == ERR_NONE && delta->changeIndex != nullptr) delta->DropIndex(delta->changeIndex);
  for (uint32_t i = 0; status == ERR_NONE && optParams != nullptr && i < optParams->paramCount;
       ++i) {
    const DSOPTPARAMEntry& param = optParams->paramEntries[i];
    if (param.copyToDelta == 0 || strcmp(param.paramName, kDatasetDelta) == 0) continue;
    status = delta->AddOptParameter(param.fieldNo, param.paramName, param.typeWord,
                                    param.valueLength, param.paramValue);
  }
  for (uint32_t i = 0; status == ERR_NONE && i < net->logCount; ++i) {
    const DSLOGEntry& entry = net->logEntries[i];
    switch (LogKind(entry)) {
      case LOG_MODIFY:
        if (RecsEqual(entry.record, entry.previous, 1, flags) != 0) break;
        status = AddToDelta(delta, entry.previous, RECSTAT_SUPERSEDED, nullptr, work);
        if (status == ERR_NONE)
          status = AddToDelta(delta, entry.record, RECSTAT_MODIFIED, flags, work);
        break;
      case LOG_DELETE:
        status = AddToDelta(delta, entry.record, RECSTAT_DELETED, nullptr, work);
        break;
      case LOG_INSERT:
        status = AddToDelta(delta, entry.record, RECSTAT_INSERTED, nullptr, work);
        break;
      default:
        break;
    }
  }
  if (status == ERR_NONE && delta->liveRecordCount == 0) status = ERR_DELTA_EMPTY;

  delete net;
  BlockFree(work);
  BlockFree(flags);
  if (status != ERR_NONE) {
    if (delta != nullptr) delta->Release();
    return status;
  }
  if (out != nullptr) {
    *out = delta;
  } else {
    delta->Release();
  }
  return ERR_NONE;
}
