// The allocation-failure sweep shared by the out-of-memory tests.
#ifndef TABCORE_TESTS_SUPPORT_SWEEP_H
#define TABCORE_TESTS_SUPPORT_SWEEP_H

#include <gtest/gtest.h>

#include <functional>

#include "store/block_alloc.h"
#include "support/dataset.h"

namespace testsupport {

// Runs operation on a fresh dataset (after setup) with allocation k failing, for k = 1, 2, ...
// until it runs without failing. A failed allocation must answer ERR_NO_MEMORY and leak nothing;
// check sees the dataset and the status after each run. Answers how many runs failed.
inline uint64_t Sweep(const std::function<void(Dataset&)>& setup,
                      const std::function<DSStatus(Dataset&)>& operation,
                      const std::function<void(Dataset&, DSStatus)>& check) {
  for (uint64_t k = 1;; ++k) {
    const int64_t liveBefore = BlockFaultInjector::LiveBlocks();
    bool fired = false;
    {
      Dataset ds;
      setup(ds);
      BlockFaultInjector::Arm(k);
      DSStatus status = operation(ds);
      fired = BlockFaultInjector::Fired();
      BlockFaultInjector::Disarm();
      if (fired) {
        EXPECT_EQ(status, ERR_NO_MEMORY) << "allocation " << k;
      }
      check(ds, status);
    }
    EXPECT_EQ(BlockFaultInjector::LiveBlocks(), liveBefore) << "allocation " << k << " leaked";
    if (!fired || ::testing::Test::HasFailure()) return k - 1;
  }
}

}  // namespace testsupport

#endif  // TABCORE_TESTS_SUPPORT_SWEEP_H
