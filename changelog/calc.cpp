// Calculated fields: the host's callback fills them whenever a record is stored or comes back.
#include "changelog/dscallback.h"
#include "expr/dsconstr.h"
#include "index/dsidx.h"
#include "index/dsidxfilt.h"
#include "store/block_alloc.h"
#include "store/dsbase.h"

namespace {

constexpr uint8_t kInvisible = RECSTAT_SUPERSEDED | RECSTAT_DELETED | RECSTAT_UNUSED;

// Whether the index's entries depend on calculated values: a filtered index (its filters may
// read them) or an order keyed on a calculated field.
bool DependsOnCalculation(const DSBASE& ds, const DSIDX& index) {
  if (index.kind == IDXKIND_FILTER) return true;
  if (index.kind != IDXKIND_ORDER) return false;
  for (uint32_t i = 0; i < index.desc.fieldCount; ++i) {
    const uint32_t field = index.desc.fields[i];
    if (field != 0 && field <= ds.fieldCount && ds.fieldDescs[field - 1].calculated != 0)
      return true;
  }
  return false;
}

}  // namespace

DSStatus DSBASE::RecalcRec(uint32_t rec, unsigned char* record) {
  if (calcCallback == nullptr || rec == 0) return ERR_NONE;
  unsigned char* buffer = record;
  if (buffer == nullptr) {
    buffer = static_cast<unsigned char*>(BlockAlloc(recordSize));
    if (buffer == nullptr) return ERR_NO_MEMORY;
    DSStatus status = GetRecord(rec, buffer);
    if (status != ERR_NONE) {
      BlockFree(buffer);
      return status;
    }
  }
  DSStatus status = calcCallback(calcClientData, buffer);
  if (status == ERR_NONE) {
    for (uint32_t k = 1; k <= fieldCount; ++k) {
      const DSFLDDesc& desc = fieldDescs[k - 1];
      if (desc.calculated == 0) continue;
      PutField(rec, k, buffer[desc.nullOffset] != BLANK_NONE ? nullptr : buffer + desc.offset);
    }
  }
  if (buffer != record) BlockFree(buffer);
  return status;
}

DSStatus STDMETHODCALLTYPE DSBASE::SetFieldCalculation(uintptr_t clientData,
                                                       DSCalcCallBack callback) {
  CallbackHold hold(this);
  platform::LockGuard guard(lock_);
  if (callback == nullptr) {
    calcCallback = nullptr;
    calcClientData = 0;
    return ERR_NONE;
  }
  // The work buffer first: without it the old calculation stays in place.
  unsigned char* buffer = nullptr;
  if (nextRecordNumber > 1) {
    buffer = static_cast<unsigned char*>(BlockAlloc(recordSize));
    if (buffer == nullptr) return ERR_NO_MEMORY;
  }
  calcCallback = callback;
  calcClientData = clientData;

  // Every visible record is recalculated, whatever earlier ones answered; the last answer is the
  // result.
  DSStatus result = ERR_NONE;
  if (buffer != nullptr) {
    for (uint32_t rec = 1; rec < nextRecordNumber; ++rec) {
      if ((recordStatus[rec - 1] & kInvisible) != 0) continue;
      GetRecord(rec, buffer);
      result = RecalcRec(rec, buffer);
    }
    BlockFree(buffer);
  }

  // The constraints and every filter list are bound to the fields again. The layout is the
  // same, so a shortage leaves an expression as it was, still good, and is reported.
  DSStatus rebound = ERR_NONE;
  if (constraints != nullptr) rebound = constraints->Rebind(true);

  // The values moved under the indexes that depend on them. A rebuild that fails (a unique key
  // the new values repeat, a shortage) leaves its index short of records, which must not pass as
  // success; the next rebuild makes it whole.
  DSStatus rebuilt = ERR_NONE;
  for (DSIDX* index = indexList; index != nullptr; index = index->next) {
    if (!DependsOnCalculation(*this, *index)) continue;
    if (index->kind == IDXKIND_FILTER) {
      DSCONSTR* filters = static_cast<DSIDXFILT*>(index)->filters;
      const DSStatus status = filters != nullptr ? filters->Rebind(true) : ERR_NONE;
      if (rebound == ERR_NONE) rebound = status;
    }
    DSStatus status = index->Build(nullptr, nullptr);
    if (rebuilt == ERR_NONE) rebuilt = status;
  }
  if (result != ERR_NONE) return result;
  return rebuilt != ERR_NONE ? rebuilt : rebound;
}
