// The filtered index: admission test, maintenance, rebuild and its filter list.
#include "index/dsidxfilt.h"

#include <new>

#include "expr/dsconstr.h"
#include "store/dsbase.h"

DSIDXFILT::DSIDXFILT(DSBASE* owner) : DSIDX(owner) {
  kind = IDXKIND_FILTER;
}

DSIDXFILT::~DSIDXFILT() {
  BlockFree(testRecord);
  delete filters;
}

DSStatus DSIDXFILT::FitLayout() {
  if (testRecord != nullptr && testRecordSize == dataset->recordSize) return ERR_NONE;
  unsigned char* fresh = static_cast<unsigned char*>(BlockAllocZero(dataset->recordSize, 1));
  if (fresh == nullptr) return ERR_NO_MEMORY;
  // The layout changed (a field was added): the filters are compiled against the fields as they
  // are now.
  if (testRecord != nullptr && filters != nullptr) filters->Rebind();
  BlockFree(testRecord);
  testRecord = fresh;
  testRecordSize = dataset->recordSize;
  return ERR_NONE;
}

bool DSIDXFILT::Passes(uint32_t rec) {
  if (filters == nullptr || filters->Count() == 0) return true;
  // A record changed after a field was added is tested in the new layout.
  if (FitLayout() != ERR_NONE) return false;
  // The version being stored has its slot, but nextRecordNumber has not passed it yet.
  if (rec == 0 || rec > dataset->capacity) return false;
  dataset->CopyRecord(rec, testRecord);
  return filters->CheckRecord(testRecord) != 0;
}

DSStatus DSIDXFILT::AddRecord(uint32_t rec) {
  return Passes(rec) ? DSIDX::AddRecord(rec) : ERR_NONE;
}

DSStatus DSIDXFILT::RemoveRecord(uint32_t rec) {
  const DSStatus status = DSIDX::RemoveRecord(rec);
  return status == ERR_NOT_APPLICABLE ? ERR_NONE : status;  // not listed: nothing to remove
}

DSStatus DSIDXFILT::ChangeRecord(uint32_t oldRec, uint32_t newRec) {
  const bool listed = FindPosition(oldRec) != 0, passes = Passes(newRec);
  if (listed && passes) return DSIDX::ChangeRecord(oldRec, newRec);
  if (passes) return desc.fieldCount == 0 ? AddInOrder(newRec) : DSIDX::AddRecord(newRec);
  if (listed) return DSIDX::RemoveRecord(oldRec);
  return ERR_NONE;
}

DSStatus DSIDXFILT::AddInOrder(uint32_t rec) {
  // Where the record stands in the order this index keeps: right after the nearest record before
  // it there that this index lists.
  DSIDX* order = nullptr;
  dataset->FindIndex(desc.name, &order);
  const uint32_t at = order != nullptr && order->desc.fieldCount == 0 ? order->FindPosition(rec) : 0;
  if (at == 0) return DSIDX::AddRecord(rec);
  uint32_t after = 0;
  for (uint32_t q = at - 1; q >= 1 && after == 0; --q)
    after = FindPosition(order->entries.At(q));
  if (ReserveFor(rec) != ERR_NONE) return ERR_NO_MEMORY;
  entries.InsertAt(after + 1, rec);
  ++changeCounter;
  return ERR_NONE;
}

DSStatus DSIDXFILT::Build(DSIDX* source, const DSIDXDesc* newDesc) {
  DSStatus fitted = FitLayout();
  if (fitted != ERR_NONE) return fitted;
  // An order without key fields is an order of arrival that the record slots do not tell: the
  // filtered index takes it from the order it was made from, found by its name when not given.
  const uint32_t keyFields = newDesc != nullptr ? newDesc->fieldCount : desc.fieldCount;
  if (keyFields == 0) {
    DSIDX* order = source;
    if (order == nullptr || order->desc.fieldCount != 0)
      dataset->FindIndex(newDesc != nullptr ? newDesc->name : desc.name, &order);
    if (order != nullptr && order != this && order->desc.fieldCount == 0) {
      if (newDesc != nullptr) {
        DSStatus status = SetDesc(*newDesc);
        if (status != ERR_NONE) return status;
      }
      entries.Clear();
      ++changeCounter;
      DSStatus status = ERR_NONE;
      for (uint32_t p = 1; p <= order->entries.Count() && status == ERR_NONE; ++p)
        status = AddRecord(order->entries.At(p));
      SettlePlaces();
      return status;
    }
  }
  return DSIDX::Build(source, newDesc);
}

DSStatus DSIDXFILT::MakeList() {
  if (filters != nullptr) return ERR_NONE;
  filters = new (std::nothrow) DSCONSTR(dataset);
  return filters != nullptr ? ERR_NONE : ERR_NO_MEMORY;
}

DSStatus DSIDXFILT::AddExpressionFilter(uint32_t* id, uint32_t length, const void* expression) {
  DSStatus status = MakeList();
  if (status != ERR_NONE) return status;
  return filters->AddExpressionItem(id, DSCONSTR::kFilter, length, expression);
}

DSStatus DSIDXFILT::AddCallbackFilter(uint32_t* id, DSFilterCallBack callback,
                                      uintptr_t clientData) {
  DSStatus status = MakeList();
  if (status != ERR_NONE) return status;
  return filters->AddCallbackItem(id, callback, clientData);
}

DSStatus DSIDXFILT::RemoveFilter(uint32_t id) {
  if (filters == nullptr) return ERR_NOT_APPLICABLE;
  DSStatus status = filters->RemoveItem(id);
  if (status == ERR_NONE && filters->Count() == 0) {
    delete filters;
    filters = nullptr;
  }
  return status;
}
