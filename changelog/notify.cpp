// Change notifications to the callbacks registered with the dataset.
#include <new>

#include "changelog/dscallback.h"
#include "store/dsbase.h"

namespace {
constexpr uint32_t kNotifyGrowthStep = 2;
}

DSCALLBACK::~DSCALLBACK() {
  BlockFree(notifyEntries);
}

DSStatus DSCALLBACK::Add(uintptr_t clientData, DSNotifyCallBack callback) {
  if (notifyCount == notifyCapacity) {
    const uint32_t grown = GrownCapacity(notifyCapacity, kNotifyGrowthStep);
    void* entries = grown == 0 ? nullptr
                               : BlockGrow(notifyEntries, notifyCapacity * sizeof(DSCALLBACKEntry),
                                           size_t{grown} * sizeof(DSCALLBACKEntry));
    if (entries == nullptr) return ERR_NO_MEMORY;
    notifyEntries = static_cast<DSCALLBACKEntry*>(entries);
    notifyCapacity = grown;
  }
  notifyEntries[notifyCount++] = DSCALLBACKEntry{clientData, callback};
  return ERR_NONE;
}

void DSCALLBACK::Remove(uintptr_t clientData) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < notifyCount; ++i)
    if (notifyEntries[i].clientData != clientData) notifyEntries[kept++] = notifyEntries[i];
  notifyCount = kept;
}

CallbackHold::CallbackHold(DSBASE* dataset)
    : dataset_(dataset), referenced_(dataset->refCount > 0) {
  ++dataset_->refCount;
}

CallbackHold::~CallbackHold() {
  if (referenced_) {
    dataset_->Release();  // destroys the dataset when a callback gave up the host's last reference
  } else {
    --dataset_->refCount;
  }
}

DSStatus DSBASE::SetNotifyCallBack(uintptr_t clientData, DSNotifyCallBack callback) {
  platform::LockGuard guard(lock_);
  if (notifyList == nullptr) {
    notifyList = new (std::nothrow) DSCALLBACK();
    if (notifyList == nullptr) return ERR_NO_MEMORY;
  }
  if (callback == nullptr) {
    notifyList->Remove(clientData);
    return ERR_NONE;
  }
  return notifyList->Add(clientData, callback);
}

void DSBASE::Notify() {
  // A callback may register or remove callbacks, or empty the dataset, while the list is walked:
  // the list and its count are read afresh for every entry, and each entry is copied before its
  // callback runs.
  for (uint32_t i = 0; notifyList != nullptr && i < notifyList->notifyCount; ++i) {
    const DSCALLBACKEntry entry = notifyList->notifyEntries[i];
    if (entry.callback != nullptr) entry.callback(entry.clientData);
  }
}
