// Dataset properties (GetProps, GetPropA, SetPropA) and the two ways to empty a dataset (Reset,
// ResetAll).
#include <string.h>

#include "aggregate/dsaggs.h"
#include "changelog/dscallback.h"
#include "changelog/dslog.h"
#include "expr/dsconstr.h"
#include "index/dsidx.h"
#include "packet/optparam.h"
#include "packet/reader.h"
#include "store/blobs.h"
#include "store/block_alloc.h"
#include "store/dsbase.h"

DSStatus STDMETHODCALLTYPE DSBASE::GetProps(DSProps* props) {
  if (props == nullptr) return ERR_NONE;
  memset(props, 0, sizeof *props);
  if (name != nullptr) {
    // At most sizeof name - 1 bytes are copied, so the zero left by the memset always ends the
    // name; a longer name is cut.
    size_t length = strnlen(name, sizeof props->name - 1);
    memcpy(props->name, name, length);
  }
  props->fieldCount = fieldCount;
  props->recordSize = recordSize;
  props->bookmarkSize = DS_BOOKMARK_SIZE;
  props->readOnly = readOnly;
  props->indexCount = namedIndexCount;
  props->optParamCount = optParams != nullptr ? optParams->paramCount : 0;
  props->isDelta = deltaMode;
  props->locale = locale;
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSBASE::GetPropA(DSProp prop, uint32_t* value) {
  platform::LockGuard guard(lock_);
  uint32_t result = 0;
  switch (prop) {
    case DSPROP_LOG_CHANGES:
      // The property reads as the inverse of logOff: 1 while changes are logged.
      result = logOff == 0 ? 1 : 0;
      break;
    case DSPROP_READ_ONLY:
      result = readOnly;
      break;
    case DSPROP_CHANGE_COUNT:
      // A count that could not be made is not reported as "no changes".
      if (CountChanges(&result) != ERR_NONE) return ERR_NO_MEMORY;
      break;
    case DSPROP_CONSTRAINTS_DISABLED:
      result = constraintsOff;
      break;
    case DSPROP_PARTIAL:
      // Reads 1 only while creationState is 1, the state that SetPropA's partial case enters.
      result = creationState == 1 ? 1 : 0;
      break;
    case DSPROP_RECORD_COUNT:
      result = liveRecordCount;
      break;
    case DSPROP_AUTOINC_DISABLED:
      // Disabled means no autoincrement field is known; FindAutoincField sets it again in Create
      // and AddField.
      result = autoincField == 0 ? 1 : 0;
      break;
    case DSPROP_IS_DELTA:
      result = deltaMode;
      break;
    case DSPROP_DATA_ONLY:
      result = streamReduced;
      break;
    case DSPROP_DELTA_BLOB_LIMIT:
      result = deltaBlobLimit;
      break;
    default:
      return ERR_INVALID_PARAMETER;
  }
  // With a null value the property is still worked out, including the change count, but nothing is
  // written.
  if (value != nullptr) *value = result;
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSBASE::SetPropA(DSProp prop, uint32_t value) {
  platform::LockGuard guard(lock_);
  switch (prop) {
    case DSPROP_LOG_CHANGES:
      // Any nonzero value turns logging on.
      logOff = value == 0 ? 1 : 0;
      return ERR_NONE;
    case DSPROP_READ_ONLY:
      readOnly = value;
      return ERR_NONE;
    case DSPROP_CONSTRAINTS_DISABLED:
      constraintsOff = value;
      return ERR_NONE;
    case DSPROP_PARTIAL:
      // Reopening for appending needs a finished packet reader kept by the last load.
      if (creationState != 0 || keptPacketReader == nullptr) return ERR_NOT_APPLICABLE;
      creationState = 1;
      packetReader = keptPacketReader;
      // The reader moves from kept to active, so only one of the two pointers holds it.
      keptPacketReader = nullptr;
      return ERR_NONE;
    case DSPROP_AUTOINC_DISABLED:
      // Zero is accepted and does nothing; SetPropA never restores a disabled autoincrement field.
      if (value == 0) return ERR_NONE;
      if (autoincField == 0) return ERR_NOT_APPLICABLE;
      autoincField = 0;
      return ERR_NONE;
    case DSPROP_DATA_ONLY:
      streamReduced = value;
      return ERR_NONE;
    case DSPROP_DELTA_BLOB_LIMIT:
      deltaBlobLimit = value;
      return ERR_NONE;
    default:  // the counters and the delta flag are not settable
      return ERR_INVALID_PARAMETER;
  }
}

// Only the records go: fields and index definitions stay, and numbering restarts at 1. The change
// log is deleted; PrepareLog makes a new one on the next write.
DSStatus STDMETHODCALLTYPE DSBASE::Reset() {
  liveRecordCount = 0;
  nextRecordNumber = 1;
  for (DSIDX* index = indexList; index != nullptr; index = index->next)
    index->Empty();
  if (blobStore != nullptr) blobStore->Clear();
  delete changeLog;
  changeLog = nullptr;
  // No record is left to count.
  if (aggregates != nullptr) aggregates->ResetValues();
  return ERR_NONE;
}

void DSBASE::ResetAll() {
  BlockFree(workRecord);
  // DropIndex must unlink the head of indexList, or this loop never ends.
  while (indexList != nullptr)
    DropIndex(indexList);
  delete blobStore;
  delete changeLog;
  delete notifyList;
  delete optParams;
  // The kept and active readers can be the same object; this check keeps it from being deleted
  // twice.
  if (keptPacketReader != packetReader) delete keptPacketReader;
  delete packetReader;
  delete constraints;
  delete aggregates;
  // fieldCount still holds the old count here, so every column is freed before its table.
  if (columns != nullptr)
    for (uint32_t k = 0; k < fieldCount; ++k)
      BlockFree(columns[k]);
  BlockFree(columns);
  BlockFree(fieldDescs);
  BlockFree(recordStatus);
  BlockFree(blankRows);
  BlockFree(name);
  // InitDsObj(nullptr) returns the members to their initial state after the frees above.
  InitDsObj(nullptr);
}
