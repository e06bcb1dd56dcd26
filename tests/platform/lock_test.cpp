/*
 * Tests a recursive lock, first through the CRITICAL_SECTION calls directly and then through
 * RecursiveLock with nested LockGuard objects. Every probe runs on a new thread, because the
 * owning thread would simply enter again. The lock must stay held until each enter has been
 * matched by a leave.
 */
#include "platform/lock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Whether a thread other than the caller can take the lock right now; it leaves at once if so.
bool OtherThreadCanEnter(CRITICAL_SECTION* cs) {
  bool entered = false;
  std::thread other([&] {
    entered = TryEnterCriticalSection(cs) != FALSE;
    if (entered) LeaveCriticalSection(cs);
  });
  other.join();
  return entered;
}

TEST(LockTest, OwnerReentersAndOthersWaitForTheLastLeave) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EXPECT_TRUE(OtherThreadCanEnter(&cs));

  EnterCriticalSection(&cs);
  EXPECT_NE(TryEnterCriticalSection(&cs), FALSE);  // the owner enters again without blocking
  EnterCriticalSection(&cs);
  // There have been three enters (Enter, TryEnter, Enter), so the lock is free again only after
  // the third leave.
  EXPECT_FALSE(OtherThreadCanEnter(&cs));
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(OtherThreadCanEnter(&cs));
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(OtherThreadCanEnter(&cs));
  LeaveCriticalSection(&cs);
  EXPECT_TRUE(OtherThreadCanEnter(&cs));
  DeleteCriticalSection(&cs);
}

TEST(LockTest, NestedGuardsHoldUntilTheOuterOneEnds) {
  platform::RecursiveLock lock;
  auto otherThreadCanEnter = [&lock] {
    bool entered = false;
    std::thread other([&] {
      entered = lock.TryEnter();
      if (entered) lock.Leave();
    });
    other.join();
    return entered;
  };
  {
    platform::LockGuard outer(lock);
    {
      platform::LockGuard inner(lock);
      EXPECT_FALSE(otherThreadCanEnter());
    }
    // Ending the inner guard removes one level of entry, and the outer guard still holds the lock.
    EXPECT_FALSE(otherThreadCanEnter());
  }
  EXPECT_TRUE(otherThreadCanEnter());
}

}  // namespace
