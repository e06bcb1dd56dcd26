// The recursive lock every dataset owns, with the critical-section interface the rest of the
// library is written against, and an RAII guard so that every return path leaves the lock.
#ifndef TABCORE_PLATFORM_LOCK_H
#define TABCORE_PLATFORM_LOCK_H

#include "platform/types.h"

#ifndef _WIN32
#include <pthread.h>

// The owning thread may enter again; every enter is matched by one leave.
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
};

void InitializeCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
// Takes the lock only when no other thread holds it; TRUE when taken.
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
#endif

namespace platform {

// Owns one critical section for its whole life.
class RecursiveLock {
 public:
  RecursiveLock() { InitializeCriticalSection(&cs_); }
  ~RecursiveLock() { DeleteCriticalSection(&cs_); }
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void Enter() { EnterCriticalSection(&cs_); }
  void Leave() { LeaveCriticalSection(&cs_); }
  bool TryEnter() { return TryEnterCriticalSection(&cs_) != 0; }

 private:
  CRITICAL_SECTION cs_;
};

// Enters the lock on construction and leaves it on destruction.
class LockGuard {
 public:
  explicit LockGuard(RecursiveLock& lock) : lock_(lock) { lock_.Enter(); }
  ~LockGuard() { lock_.Leave(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  RecursiveLock& lock_;
};

}  // namespace platform

#endif  // TABCORE_PLATFORM_LOCK_H
