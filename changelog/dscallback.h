// DSCALLBACK: the dataset's notification list, the host callbacks told that its records changed,
// in registration order. Used under the dataset lock.
#ifndef TABCORE_CHANGELOG_DSCALLBACK_H
#define TABCORE_CHANGELOG_DSCALLBACK_H

#include "store/block_alloc.h"
#include "tabcore/tabcore.h"

class DSBASE;

struct DSCALLBACKEntry {
  uintptr_t clientData;
  DSNotifyCallBack callback;
};

class DSCALLBACK : public BlockAllocated {
 public:
  DSCALLBACK() = default;
  ~DSCALLBACK();
  DSCALLBACK(const DSCALLBACK&) = delete;
  DSCALLBACK& operator=(const DSCALLBACK&) = delete;

  // Appends an entry, growing by at least 2 entries when full. ERR_NO_MEMORY: nothing appended.
  DSStatus Add(uintptr_t clientData, DSNotifyCallBack callback);
  // Removes every entry with this client data, keeping the order of the others.
  void Remove(uintptr_t clientData);

  uint32_t notifyCapacity = 0;
  uint32_t notifyCount = 0;
  DSCALLBACKEntry* notifyEntries = nullptr;
};

// Keeps a dataset alive while one of its operations calls host callbacks. Releasing the dataset
// from inside a callback is the host's error; without the hold the dataset would be destroyed
// under the running operation, and the memory it left could belong to another dataset by the
// time the operation wrote to it. With the hold the destruction happens when the hold goes.
// Declare it before the operation's lock guard, so that it goes after the lock was left. A
// dataset the host holds no reference on (count 0) is not protected: its Release destroys it.
class CallbackHold {
 public:
  explicit CallbackHold(DSBASE* dataset);
  ~CallbackHold();
  CallbackHold(const CallbackHold&) = delete;
  CallbackHold& operator=(const CallbackHold&) = delete;

 private:
  DSBASE* dataset_;
  bool referenced_;
};

#endif  // TABCORE_CHANGELOG_DSCALLBACK_H
