// DSBLOBS: the dataset's BLOB store. A handle is the 1-based number of an entry; 0 is the empty
// BLOB. Entries are only added or rewritten, never removed one by one, and handles are not reused
// while the store lives, so several record versions may share a handle.
#ifndef TABCORE_STORE_BLOBS_H
#define TABCORE_STORE_BLOBS_H

#include "store/block_alloc.h"
#include "tabcore/tabcore.h"

class DSBLOBS : public BlockAllocated {
 public:
  DSBLOBS() = default;
  ~DSBLOBS();
  DSBLOBS(const DSBLOBS&) = delete;
  DSBLOBS& operator=(const DSBLOBS&) = delete;

  // Copies data into a new entry and gives its handle. ERR_NO_MEMORY: nothing added.
  DSStatus Add(const void* data, uint32_t length, uint32_t* handle);
  // Writes data at offset. An offset beyond the BLOB's length: ERR_OUT_OF_RANGE. A write that
  // ends before the BLOB's end keeps its length; one that reaches the end makes offset + length
  // the new length, cutting off anything after it. offset + length past 32 bits: ERR_OUT_OF_RANGE.
  DSStatus Write(uint32_t handle, uint32_t offset, const void* data, uint32_t length);
  // Copies the bytes from offset on (none when offset is beyond the end), at most *length of them
  // when length is given, and reports the number copied through length.
  DSStatus Read(uint32_t handle, uint32_t offset, void* destination, uint32_t* length) const;
  DSStatus Length(uint32_t handle, uint32_t* length) const;
  // The entry's bytes and length; the pointer stays valid until the entry is written or cleared.
  DSStatus Get(uint32_t handle, const uint8_t** data, uint32_t* length) const;
  // Whether the entry holds exactly these bytes.
  DSStatus Equal(uint32_t handle, const void* data, uint32_t length, bool* equal) const;
  // Frees every entry's data; handles start again from 1. The capacity stays.
  void Clear();

  uint32_t blobCapacity = 0;
  uint32_t blobCount = 0;

 private:
  struct Entry {
    uint32_t length;
    uint8_t* data;
  };
  const Entry* Find(uint32_t handle) const;

  Entry* blobEntries = nullptr;
};

#endif  // TABCORE_STORE_BLOBS_H
