/*
 * Keeps BLOBs as a growable array of length-and-block entries, where handle h names entry h - 1.
 * Find, Write and the readers refuse 0 and anything above blobCount. Add appends an entry, Write
 * may swap an entry's block for a new one, and Clear frees the blocks but keeps the entry array,
 * which only the destructor frees.
 */
#include "store/blobs.h"

#include <string.h>

namespace {
constexpr uint32_t kEntryGrowthStep = 16;
}

DSBLOBS::~DSBLOBS() {
  Clear();
  BlockFree(blobEntries);
}

const DSBLOBS::Entry* DSBLOBS::Find(uint32_t handle) const {
  if (handle == 0 || handle > blobCount) return nullptr;
  return &blobEntries[handle - 1];
}

DSStatus DSBLOBS::Add(const void* data, uint32_t length, uint32_t* handle) {
  if (blobCount == blobCapacity) {
    // Growth is half the capacity, at least 16: 0 gives 16, 32 gives 48, 64 gives 96. A capacity
    // past 32 bits gives 0, which is refused here.
    uint32_t grown = GrownCapacity(blobCapacity, kEntryGrowthStep);
    if (grown == 0) return ERR_NO_MEMORY;
    void* entries =
        BlockGrow(blobEntries, size_t{blobCapacity} * sizeof(Entry), size_t{grown} * sizeof(Entry));
    if (entries == nullptr) return ERR_NO_MEMORY;
    blobEntries = static_cast<Entry*>(entries);
    blobCapacity = grown;
  }
  // If this fails, the entry array may already have grown, but blobCount is unchanged, so no entry
  // is added.
  uint8_t* block = static_cast<uint8_t*>(BlockAlloc(length));
  if (block == nullptr) return ERR_NO_MEMORY;
  if (length > 0) memcpy(block, data, length);
  blobEntries[blobCount] = Entry{length, block};
  ++blobCount;
  // The new count is the handle, so the first entry added gets 1.
  if (handle != nullptr) *handle = blobCount;
  return ERR_NONE;
}

DSStatus DSBLOBS::Write(uint32_t handle, uint32_t offset, const void* data, uint32_t length) {
  if (handle == 0 || handle > blobCount) return ERR_INVALID_BLOB_HANDLE;
  Entry& entry = blobEntries[handle - 1];
  // An offset equal to the length is allowed and appends.
  if (entry.length < offset) return ERR_OUT_OF_RANGE;
  uint64_t end = uint64_t{offset} + length;
  if (end > UINT32_MAX) return ERR_OUT_OF_RANGE;
  // Only a write ending strictly before the end is done in place. One ending exactly at the end
  // also takes a new block.
  if (end < entry.length) {
    if (length > 0) memcpy(entry.data + offset, data, length);
    return ERR_NONE;
  }
  // The new block is filled before the old one is freed, so a shortage leaves the entry as it was.
  // Example: length 10, offset 8, length 5 gives a 13-byte block with bytes 0 to 7 kept.
  uint8_t* block = static_cast<uint8_t*>(BlockAlloc(static_cast<size_t>(end)));
  if (block == nullptr) return ERR_NO_MEMORY;
  if (offset > 0) memcpy(block, entry.data, offset);
  if (length > 0) memcpy(block + offset, data, length);
  BlockFree(entry.data);
  entry.data = block;
  entry.length = static_cast<uint32_t>(end);
  return ERR_NONE;
}

DSStatus DSBLOBS::Read(uint32_t handle, uint32_t offset, void* destination,
                       uint32_t* length) const {
  const Entry* entry = Find(handle);
  if (entry == nullptr) return ERR_INVALID_BLOB_HANDLE;
  uint32_t available = offset < entry->length ? entry->length - offset : 0;
  if (length != nullptr && *length < available) available = *length;
  if (available > 0 && destination != nullptr) memcpy(destination, entry->data + offset, available);
  if (length != nullptr) *length = available;
  return ERR_NONE;
}

DSStatus DSBLOBS::Length(uint32_t handle, uint32_t* length) const {
  const Entry* entry = Find(handle);
  if (entry == nullptr) return ERR_INVALID_BLOB_HANDLE;
  if (length != nullptr) *length = entry->length;
  return ERR_NONE;
}

DSStatus DSBLOBS::Get(uint32_t handle, const uint8_t** data, uint32_t* length) const {
  const Entry* entry = Find(handle);
  if (entry == nullptr) return ERR_INVALID_BLOB_HANDLE;
  if (data != nullptr) *data = entry->data;
  if (length != nullptr) *length = entry->length;
  return ERR_NONE;
}

DSStatus DSBLOBS::Equal(uint32_t handle, const void* data, uint32_t length, bool* equal) const {
  const Entry* entry = Find(handle);
  if (entry == nullptr) return ERR_INVALID_BLOB_HANDLE;
  *equal = entry->length == length && (length == 0 || memcmp(entry->data, data, length) == 0);
  return ERR_NONE;
}

void DSBLOBS::Clear() {
  for (uint32_t i = 0; i < blobCount; ++i)
    BlockFree(blobEntries[i].data);
  // Zeroes every slot up to capacity, so no pointer to a freed block stays behind.
  if (blobEntries != nullptr) memset(blobEntries, 0, size_t{blobCapacity} * sizeof(Entry));
  blobCount = 0;
}
