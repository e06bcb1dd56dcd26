// Binding a cursor to its dataset, what the cursor gives back when it ends, and its read-only
// descriptions.
#include <string.h>

#include "cursor/dscursor.h"
#include "expr/dsconstr.h"
#include "frame/module_state.h"
#include "index/dsidx.h"
#include "store/block_alloc.h"
#include "store/dsbase.h"

// Only a bound cursor holds buffers and an index; they are given back under the dataset lock. The
// count of live objects drops either way.
DSCursor::~DSCursor() {
  if (dataset != nullptr) {
    platform::LockGuard guard(dataset->Lock());
    // The cursor's own address is the client data of its notification registration.
    if (notifyCallBack != nullptr) dataset->SetNotifyCallBack(reinterpret_cast<uintptr_t>(this), nullptr);
    delete static_cast<DSCONSTR*>(locateFilters);
    BlockFree(fieldDescs);
    BlockFree(fieldMap);
    BlockFree(lowKey);
    BlockFree(highKey);
    BlockFree(scratchRecord);
    // The cursor's place leaves the index before the index may be dropped.
    DSIDX::Detach(&place);
    if (index != nullptr) dataset->DropIndex(index);
  }
  --liveObjectCount;
}

DSStatus STDMETHODCALLTYPE DSCursor::InitCursor(TDSBASE* target) {
  if (dataset != nullptr) return ERR_NOT_APPLICABLE;
  if (target == nullptr) return ERR_INVALID_PARAMETER;
  DSBASE* ds = static_cast<DSBASE*>(target);
  platform::LockGuard guard(ds->Lock());
  // A dataset without fields has no default order to walk.
  if (ds->defaultOrder == nullptr || ds->fieldCount == 0) return ERR_NOT_APPLICABLE;

  const uint32_t count = ds->fieldCount;
  DSFLDDesc* descs = static_cast<DSFLDDesc*>(BlockAlloc(size_t{count} * sizeof(DSFLDDesc)));
  uint32_t* map = static_cast<uint32_t*>(BlockAlloc(size_t{count} * sizeof(uint32_t)));
  unsigned char* scratch = static_cast<unsigned char*>(BlockAllocZero(ds->recordSize, 1));
  // Nothing is stored in the cursor until all three buffers exist.
  if (descs == nullptr || map == nullptr || scratch == nullptr) {
    BlockFree(descs);
    BlockFree(map);
    BlockFree(scratch);
    return ERR_NO_MEMORY;  // the cursor stays unbound and may be bound again
  }
  memcpy(descs, ds->fieldDescs, size_t{count} * sizeof(DSFLDDesc));
  // Fields lie back to back in dataset order, followed by one null flag byte per field. Example:
  // lengths 4 and 8 give offsets 0 and 4, null bytes at 12 and 13, and a recordSize of 14.
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    map[i] = i + 1;
    descs[i].offset = offset;
    offset += descs[i].length;
  }
  nullFlagsOffset = offset;
  for (uint32_t i = 0; i < count; ++i)
    descs[i].nullOffset = nullFlagsOffset + i;

  dataset = ds;
  fieldCount = count;
  fieldDescs = descs;
  fieldMap = map;
  scratchRecord = scratch;
  scratchSize_ = ds->recordSize;
  recordSize = nullFlagsOffset + count;
  rangeActive = rangeSingleKey = 0;
  lowFieldCount = highFieldCount = lowPartialLength = highPartialLength = 0;
  lowInclusive = highInclusive = 1;
  // The reference taken here is the one LeaveIndex later gives back through Release.
  ds->defaultOrder->AddRef();
  TakeIndex(ds->defaultOrder);
  syncStamp = index->changeCounter;
  SetActiveRange();
  // Placed before the first record of the range.
  position = rangeFirst - 1;
  state = ERR_AT_BOF;
  SavePlace();
  bookmarkSize = DS_BOOKMARK_SIZE;
  filterCount = 0;
  notifyClientData = 0;
  notifyCallBack = nullptr;
  locateFilters = nullptr;
  locateFilterId = 0;
  return ERR_NONE;
}

void DSCursor::TakeIndex(DSIDX* to) {
  index = to;
  to->Attach(&place);
}

void DSCursor::LeaveIndex() {
  DSIDX::Detach(&place);
  // A hidden index is dropped from the dataset; otherwise only the cursor's reference is released.
  if (index->hidden != 0)
    dataset->DropIndex(index);
  else
    index->Release();
}

DSStatus STDMETHODCALLTYPE DSCursor::GetCursorProps(DSProps* props) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  if (props == nullptr) return ERR_NONE;
  platform::LockGuard guard(dataset->Lock());  // the dataset's properties may change meanwhile
  dataset->GetProps(props);
  // The dataset's answer is overridden with the cursor's own packed layout.
  props->fieldCount = fieldCount;
  props->recordSize = recordSize;
  props->bookmarkSize = bookmarkSize;
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::GetFieldDescs(DSFLDDesc* descs) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  if (descs != nullptr) memcpy(descs, fieldDescs, size_t{fieldCount} * sizeof(DSFLDDesc));
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::GetIndexDescs(int currentOnly, DSIDXDesc* descs) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  if (currentOnly == 0) return dataset->GetIndexDescs(descs);
  // A filtered index reports the order it was built in, which is its own description.
  platform::LockGuard guard(dataset->Lock());
  if (descs != nullptr) *descs = index->desc;
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::GetRecordBlock(uint32_t*, unsigned char*) {
  return ERR_NONE;  // block reads are not offered: nothing is written
}

DSStatus STDMETHODCALLTYPE DSCursor::GetPropA(CURProp prop, uintptr_t* value) {
  if (prop != CURPROP_DATASET) return ERR_INVALID_PARAMETER;
  // 0 while the cursor is unbound.
  if (value != nullptr) *value = reinterpret_cast<uintptr_t>(static_cast<TDSBASE*>(dataset));
  return ERR_NONE;
}
