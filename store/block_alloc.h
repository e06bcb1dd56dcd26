// The block allocator behind every array the dataset store owns: status bytes, value columns,
// blank-indicator rows, BLOB data, index entries, log entries.
//
// Every allocation can be made to fail from a test (BlockFaultInjector), so that each caller's
// shortage-of-memory path can be proven to answer ERR_NO_MEMORY and leave its dataset usable.
#ifndef TABCORE_STORE_BLOCK_ALLOC_H
#define TABCORE_STORE_BLOCK_ALLOC_H

#include <stddef.h>
#include <stdint.h>

#include <new>

// A block of n bytes, uninitialised; null when memory is short. n = 0 gives a valid empty block.
void* BlockAlloc(size_t n);
// A zero-filled block of count * size bytes; null when memory is short or the product overflows.
void* BlockAllocZero(size_t count, size_t size);
// Frees a block from this allocator; null is allowed.
void BlockFree(void* block);
// A zero-filled block of newSize bytes that starts with the first min(oldSize, newSize) bytes of
// block; block is freed. On failure answers null and block is left as it was. A null block with
// oldSize 0 is allowed.
void* BlockGrow(void* block, size_t oldSize, size_t newSize);

// Capacity after growth by a documented fixed step: the step is the minimum, and growth is at
// least half the current capacity, so that n appends cost O(n) copying in all. Answers 0 when the
// result would not fit in uint32_t.
uint32_t GrownCapacity(uint32_t current, uint32_t step);

// Base of the objects the store owns (logs, BLOB stores, indexes, ...): they come from the block
// allocator too, so the fault hook reaches their construction. Only nothrow new is offered.
struct BlockAllocated {
  static void* operator new(size_t n, const std::nothrow_t&) noexcept { return BlockAlloc(n); }
  static void operator delete(void* block) noexcept { BlockFree(block); }
  static void operator delete(void* block, const std::nothrow_t&) noexcept { BlockFree(block); }
  static void* operator new(size_t n) = delete;
};

// Test hook: counts allocations (BlockAlloc, BlockAllocZero, BlockGrow) process-wide and makes the
// k-th one from Arm() on fail. Only one injector is armed at a time.
class BlockFaultInjector {
 public:
  // Allocation number k (1-based) after this call fails; 0 disarms.
  static void Arm(uint64_t k);
  static void Disarm() { Arm(0); }
  // Allocations counted since the last Arm().
  static uint64_t Count();
  // Whether the armed failure has happened.
  static bool Fired();
  // Blocks allocated and not yet freed, process-wide.
  static int64_t LiveBlocks();
  // The largest single block asked for since the last Arm(), granted or not.
  static size_t LargestRequest();
};

#endif  // TABCORE_STORE_BLOCK_ALLOC_H
