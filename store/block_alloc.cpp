/*
 * Wraps malloc, calloc and free with process-wide atomic counters. Each allocation first passes
 * MayAllocate, which records the largest size asked, numbers the request and fails the one Arm
 * chose. Each granted or freed block moves the live count.
 */
#include "store/block_alloc.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {

std::atomic<uint64_t> g_armedAt{0};
std::atomic<uint64_t> g_count{0};
std::atomic<bool> g_fired{false};
std::atomic<int64_t> g_live{0};
std::atomic<size_t> g_largest{0};

// Counts one allocation of size bytes; false when it is the one the injector makes fail.
bool MayAllocate(size_t size) {
  size_t largest = g_largest.load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads largest, so the loop ends once size no longer exceeds
  // the stored maximum.
  while (size > largest &&
         !g_largest.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
  }
  uint64_t armed = g_armedAt.load(std::memory_order_relaxed);
  uint64_t n = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
  if (armed != 0 && n == armed) {
    g_fired.store(true, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void* Counted(void* block) {
  if (block != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
  return block;
}

}  // namespace

void* BlockAlloc(size_t n) {
  if (!MayAllocate(n)) return nullptr;
  // Asking 1 byte for n = 0 keeps an empty request from answering null.
  return Counted(malloc(n == 0 ? 1 : n));
}

void* BlockAllocZero(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    // An overflowing product is still counted, as a request of SIZE_MAX, so it advances the count
    // and the largest request.
    MayAllocate(SIZE_MAX);
    return nullptr;
  }
  if (!MayAllocate(count * size)) return nullptr;
  size_t n = count * size;
  return Counted(calloc(n == 0 ? 1 : n, 1));
}

void BlockFree(void* block) {
  if (block == nullptr) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  free(block);
}

void* BlockGrow(void* block, size_t oldSize, size_t newSize) {
  if (!MayAllocate(newSize)) return nullptr;
  // A fresh block rather than realloc, so on failure block is untouched. Bytes past oldSize come
  // zeroed.
  void* grown = Counted(calloc(newSize == 0 ? 1 : newSize, 1));
  if (grown == nullptr) return nullptr;
  if (block != nullptr) {
    memcpy(grown, block, oldSize < newSize ? oldSize : newSize);
    BlockFree(block);
  }
  return grown;
}

uint32_t GrownCapacity(uint32_t current, uint32_t step) {
  // With step 16, current 10 gives 26 and current 100 gives 150.
  uint64_t growth = current / 2 > step ? current / 2 : step;
  uint64_t wanted = static_cast<uint64_t>(current) + growth;
  return wanted > UINT32_MAX ? 0 : static_cast<uint32_t>(wanted);
}

void BlockFaultInjector::Arm(uint64_t k) {
  g_count.store(0);
  g_fired.store(false);
  g_largest.store(0);
  g_armedAt.store(k);
}

uint64_t BlockFaultInjector::Count() {
  return g_count.load();
}
bool BlockFaultInjector::Fired() {
  return g_fired.load();
}
int64_t BlockFaultInjector::LiveBlocks() {
  return g_live.load();
}
size_t BlockFaultInjector::LargestRequest() {
  return g_largest.load();
}
