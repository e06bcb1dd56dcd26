// The slot store: record numbers, status bytes, growth, and assembling and scattering whole
// record buffers.
#include <string.h>

#include "store/block_alloc.h"
#include "store/dsbase.h"

namespace {

// GrowBlock and GrowDS are handed this step through GrownCapacity when EnsureSlotFree finds the
// slot store full.
constexpr uint32_t kSlotGrowthStep = 100;
// Any of these status bits hides a record outside delta mode, and IsValidRec then answers
// ERR_NOT_APPLICABLE; in delta mode every numbered record counts as valid.
constexpr uint8_t kInvisible = RECSTAT_SUPERSEDED | RECSTAT_DELETED | RECSTAT_UNUSED;

// Grows one store block from oldCount to newCount elements of size bytes each.
bool GrowBlock(uint8_t*& block, uint32_t oldCount, uint32_t newCount, size_t size) {
  // Refuses an element count whose byte size would overflow size_t before BlockGrow sees it; on
  // every failure the caller's block pointer is left as it was.
  if (size != 0 && newCount > SIZE_MAX / size) return false;
  void* grown = BlockGrow(block, size_t{oldCount} * size, size_t{newCount} * size);
  if (grown == nullptr) return false;
  block = static_cast<uint8_t*>(grown);
  return true;
}

}  // namespace

DSStatus DSBASE::IsValidRec(uint32_t rec) {
  platform::LockGuard guard(lock_);
  if (rec == 0 || rec >= nextRecordNumber) return ERR_OUT_OF_RANGE;
  if (!deltaMode && (recordStatus[rec - 1] & kInvisible) != 0) return ERR_NOT_APPLICABLE;
  return ERR_NONE;
}

DSStatus DSBASE::GrowDS(uint32_t n) {
  // Refuses growth that would take capacity past UINT32_MAX, so capacity + n below cannot wrap.
  if (n > UINT32_MAX - capacity) return ERR_NO_MEMORY;
  const uint32_t grown = capacity + n;
  if (!GrowBlock(recordStatus, capacity, grown, 1)) return ERR_NO_MEMORY;
  if (!GrowBlock(blankRows, capacity, grown, indicatorSize)) return ERR_NO_MEMORY;
  // Each field has a block of its own, one element of the field's length per record slot.
  for (uint32_t k = 0; k < fieldCount; ++k)
    if (!GrowBlock(columns[k], capacity, grown, fieldDescs[k].length)) return ERR_NO_MEMORY;
  // Capacity is raised only after every block has grown, so it never counts a slot that some block
  // lacks.
  capacity = grown;
  return ERR_NONE;
}

DSStatus DSBASE::GetRecord(uint32_t rec, unsigned char* record) {
  platform::LockGuard guard(lock_);
  if (rec == 0 || rec >= nextRecordNumber) return ERR_OUT_OF_RANGE;
  // With no buffer given, the record is assembled into the dataset's own work record.
  CopyRecord(rec, record != nullptr ? record : workRecord);
  return ERR_NONE;
}

// Puts each value at its field's offset and then the blank indicators after valuesSize, which is
// the buffer layout InitializeFields sets; destination must hold recordSize bytes.
void DSBASE::CopyRecord(uint32_t rec, unsigned char* destination) const {
  for (uint32_t k = 1; k <= fieldCount; ++k) {
    const DSFLDDesc& desc = fieldDescs[k - 1];
    memcpy(destination + desc.offset, StoredValue(rec, k), desc.length);
  }
  memcpy(destination + valuesSize, BlankRow(rec), indicatorSize);
}

// Unlike GetRecord, this checks no record number: rec must already be below nextRecordNumber, and
// record must hold recordSize bytes in the layout CopyRecord writes.
DSStatus DSBASE::PutRecord(uint32_t rec, const unsigned char* record) {
  platform::LockGuard guard(lock_);
  for (uint32_t k = 1; k <= fieldCount; ++k) {
    const DSFLDDesc& desc = fieldDescs[k - 1];
    memcpy(StoredValue(rec, k), record + desc.offset, desc.length);
  }
  memcpy(BlankRow(rec), record + valuesSize, indicatorSize);
  return ERR_NONE;
}

DSStatus DSBASE::EnsureSlotFree() {
  // Answers at once while the store still has a free slot at nextRecordNumber; otherwise the store
  // grows by the difference GrownCapacity reports, and a 0 from it means no memory.
  if (nextRecordNumber < capacity) return ERR_NONE;
  uint32_t grown = GrownCapacity(capacity, kSlotGrowthStep);
  if (grown == 0) return ERR_NO_MEMORY;
  return GrowDS(grown - capacity);
}

// Only sets the UNUSED bit and the blank indicators of the stored record to BLANK_NULL; the value
// bytes stay in place.
DSStatus DSBASE::MakeUnused(uint32_t rec) {
  if (rec == 0 || rec >= nextRecordNumber) return ERR_OUT_OF_RANGE;
  recordStatus[rec - 1] |= RECSTAT_UNUSED;
  for (uint32_t k = 1; k <= fieldCount; ++k)
    PutBlank(nullptr, rec, k, BLANK_NULL);
  return ERR_NONE;
}
