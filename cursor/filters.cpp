// Filters, locate, clone and notification of a cursor.
//
// A cursor's first filter replaces its index by a filtered index of its own, built in the same
// order; further filters and drops rebuild that index in place. Filters cost nothing while the
// cursor moves: records are tested when they change and when the index is rebuilt.
#include <string.h>

#include <new>

#include "cursor/dscursor.h"
#include "expr/dsconstr.h"
#include "index/dsidxfilt.h"
#include "store/block_alloc.h"
#include "store/dsbase.h"

namespace {

void TABCORE_CALLBACK Relay(uintptr_t clientData) {
  const DSCursor* cursor = reinterpret_cast<const DSCursor*>(clientData);
  if (cursor->notifyCallBack != nullptr) cursor->notifyCallBack(cursor->notifyClientData);
}

}  // namespace

DSStatus DSCursor::AddAnyFilter(uint32_t* id, bool byCallback, const void* expression,
                                uint32_t length, DSFilterCallBack callback, uintptr_t clientData) {
  unsigned char bookmark[DS_BOOKMARK_SIZE];
  GetCurrentBookMark(bookmark);
  auto add = [&](DSIDXFILT* to) {
    return byCallback ? to->AddCallbackFilter(id, callback, clientData)
                      : to->AddExpressionFilter(id, length, expression);
  };
  DSStatus status;
  if (index->kind == IDXKIND_FILTER) {
    DSIDXFILT* filtered = static_cast<DSIDXFILT*>(index);
    status = add(filtered);
    if (status == ERR_NONE) status = filtered->Build(nullptr, nullptr);
    if (status != ERR_NONE) {
      MarkOutOfStep();
      return status;
    }
  } else {
    DSIDXFILT* filtered = new (std::nothrow) DSIDXFILT(dataset);
    if (filtered == nullptr) return ERR_NO_MEMORY;
    status = add(filtered);
    if (status == ERR_NONE) status = filtered->Build(index, &index->desc);
    if (status != ERR_NONE) {
      delete filtered;
      return status;
    }
    LeaveIndex();
    dataset->AddIndex(filtered);
    TakeIndex(filtered);  // the cursor holds the birth reference
  }
  ++filterCount;
  MarkOutOfStep();
  MoveToBookMark(bookmark);
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::AddFilter(const void* expression, uint32_t length,
                                               uint32_t* id) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  return AddAnyFilter(id, false, expression, length, nullptr, 0);
}

DSStatus STDMETHODCALLTYPE DSCursor::AddFilterCallBack(uintptr_t clientData,
                                                       DSFilterCallBack callback, uint32_t* id) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  return AddAnyFilter(id, true, nullptr, 0, callback, clientData);
}

DSStatus STDMETHODCALLTYPE DSCursor::DropFilter(uint32_t id) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  if (id == 0 || index->kind != IDXKIND_FILTER) return ERR_NOT_APPLICABLE;
  DSIDXFILT* filtered = static_cast<DSIDXFILT*>(index);
  DSStatus status = filtered->RemoveFilter(id);
  if (status != ERR_NONE) return status;
  DSIDX* source = nullptr;
  dataset->FindEqIndex(filtered->desc, &source);
  status = filtered->Build(source, nullptr);
  if (status == ERR_NONE && filterCount > 0) --filterCount;
  MarkOutOfStep();
  return status;
}

DSStatus STDMETHODCALLTYPE DSCursor::LocateWithFilter(const void* expression, uint32_t length) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  if (locateFilters == nullptr) {
    locateFilters = new (std::nothrow) DSCONSTR(dataset);
    if (locateFilters == nullptr) return ERR_NO_MEMORY;
    locateFilterId = 0;
  }
  DSCONSTR* list = static_cast<DSCONSTR*>(locateFilters);
  if (expression != nullptr) {
    if (locateFilterId != 0) list->RemoveItem(locateFilterId);
    locateFilterId = 0;
    DSStatus status = list->AddExpressionItem(&locateFilterId, DSCONSTR::kFilter, length,
                                              expression);
    if (status != ERR_NONE) return status;
  }
  unsigned char* record = static_cast<unsigned char*>(BlockAlloc(dataset->recordSize));
  if (record == nullptr) return ERR_NO_MEMORY;
  DSStatus status;
  for (;;) {
    status = MoveRelative(1);
    if (status != ERR_NONE) break;
    status = dataset->GetRecord(CurrentRecord(), record);
    if (status != ERR_NONE || list->CheckRecord(record) != 0) break;
  }
  BlockFree(record);
  return status == ERR_AT_EOF ? ERR_RECORD_NOT_FOUND : status;
}

DSStatus STDMETHODCALLTYPE DSCursor::CloneCursor(TDSCursor* from) {
  if (from == nullptr) return ERR_INVALID_PARAMETER;
  DSCursor* source = static_cast<DSCursor*>(from);
  if (source->dataset == nullptr) return ERR_INVALID_PARAMETER;
  if (dataset != nullptr && dataset != source->dataset) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(source->dataset->Lock());
  DSStatus status = ERR_NONE;
  if (dataset == nullptr) status = InitCursor(source->dataset);
  if (status != ERR_NONE) return status;
  unsigned char bookmark[DS_BOOKMARK_SIZE];
  source->GetCurrentBookMark(bookmark);
  // A clone that fails part-way (memory, or a filter that does not compile here) goes back to
  // the order it had, when it had no filters or range of its own: nothing it took for the clone
  // stays behind, such as a sorted order made for it.
  DSIDX* previous = index->kind != IDXKIND_FILTER && rangeActive == 0 ? index : nullptr;
  auto release = [this](DSIDX* held) {
    if (held->hidden != 0) {
      dataset->DropIndex(held);
    } else {
      held->Release();
    }
  };
  if (previous != nullptr) previous->AddRef();
  status = CloneFrom(source);
  if (previous != nullptr) {
    if (status != ERR_NONE && index != previous) {
      DropRange();
      LeaveIndex();
      TakeIndex(previous);  // with the reference taken above
      filterCount = 0;
      bookmarkSize = DS_BOOKMARK_SIZE;
      MoveToBOF();
    } else {
      if (status != ERR_NONE) DropRange();
      release(previous);
    }
  }
  if (status == ERR_NONE) MoveToBookMark(bookmark);
  return status;
}

DSStatus DSCursor::CloneFrom(DSCursor* source) {
  DSStatus status = ERR_NONE;
  // The order: a temporary sort is sorted again; a named order is taken by its name.
  const DSIDXDesc& order = source->index->desc;
  auto sortLikeSource = [&] {
    uint32_t fields[DS_MAX_KEY_FIELDS];
    int32_t descending[DS_MAX_KEY_FIELDS], caseInsensitive[DS_MAX_KEY_FIELDS];
    const uint32_t k = order.fieldCount;
    for (uint32_t i = 0; i < k; ++i) {
      fields[i] = order.fields[i];
      descending[i] = static_cast<int32_t>(order.descending[i]);
      caseInsensitive[i] = static_cast<int32_t>(order.caseInsensitive[i]);
    }
    return SortOnFields(k, fields, descending, caseInsensitive);
  };
  if (source->index->hidden != 0) {
    status = sortLikeSource();
  } else {
    status = UseIndexOrder(order.name);
    if (status == ERR_NO_SUCH_INDEX && source->index->kind == IDXKIND_FILTER)
      status = order.fieldCount > 0 ? sortLikeSource() : UseIndexOrder(nullptr);
  }
  // The filters, compiled anew, in the source's order.
  if (status == ERR_NONE && source->filterCount != 0 && source->index->kind == IDXKIND_FILTER) {
    const DSCONSTR* list = static_cast<DSIDXFILT*>(source->index)->filters;
    for (uint32_t i = 0; list != nullptr && i < list->Count() && status == ERR_NONE; ++i) {
      const DSCONSTR::Entry& entry = list->At(i);
      // Only expression entries keep a block; a callback entry's callback may be null.
      status = entry.block == nullptr
                   ? AddFilterCallBack(entry.clientData, entry.callback, nullptr)
                   : AddFilter(entry.block, entry.length, nullptr);
    }
  }
  if (status == ERR_NONE && source->rangeActive != 0) {
    // The source's keys are laid out for its own fields: they are taken over into this cursor's.
    auto take = [&](const unsigned char* key, unsigned char** copy) {
      if (key == nullptr) return true;
      *copy = static_cast<unsigned char*>(BlockAlloc(recordSize));
      if (*copy != nullptr) CopyFields(source->Layout(), key, Layout(), *copy);
      return *copy != nullptr;
    };
    const uint32_t k = source->lowKey != nullptr ? source->lowFieldCount : source->highFieldCount;
    unsigned char *low = nullptr, *high = nullptr;
    status = take(source->lowKey, &low) && take(source->highKey, &high)
                 ? SetRange(k, low, static_cast<int>(source->lowInclusive), high,
                            static_cast<int>(source->highInclusive))
                 : ERR_NO_MEMORY;
    BlockFree(low);
    BlockFree(high);
  }
  return status;
}

DSStatus STDMETHODCALLTYPE DSCursor::SetNotifyCallBack(uintptr_t clientData,
                                                       DSNotifyCallBack callback) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  const uintptr_t self = reinterpret_cast<uintptr_t>(this);
  if (notifyCallBack != nullptr) {
    notifyClientData = 0;
    notifyCallBack = nullptr;
    dataset->SetNotifyCallBack(self, nullptr);
  }
  if (callback == nullptr) return ERR_NONE;
  DSStatus status = dataset->SetNotifyCallBack(self, Relay);
  if (status == ERR_NONE) {
    notifyClientData = clientData;
    notifyCallBack = callback;
  }
  return status;
}
