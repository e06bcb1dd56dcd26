// Reference counts and module counters shared by objects that hosts use from several threads: a
// COM host with several apartments creates, passes and releases the library's objects on any of
// them, so every count is atomic. The values and their rules are those of plain counters.
#ifndef TABCORE_FRAME_REFCOUNT_H
#define TABCORE_FRAME_REFCOUNT_H

#include <atomic>

#include "tabcore/tabcore.h"

// Count + 1; answers the new count.
inline ULONG CountUp(std::atomic<ULONG>& count) {
  return count.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Count - 1 when above 0; answers the new count (0 also when it already was 0). The caller
// destroys its object when the answer is 0; the acquire-release exchange makes every write another
// thread made before its own release visible to the destructor.
inline ULONG CountDown(std::atomic<ULONG>& count) {
  ULONG n = count.load(std::memory_order_relaxed);
  while (n > 0 && !count.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel,
                                               std::memory_order_relaxed)) {
  }
  return n > 0 ? n - 1 : 0;
}

#endif  // TABCORE_FRAME_REFCOUNT_H
