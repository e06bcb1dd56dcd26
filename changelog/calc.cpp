// Calculated fields: the host's callback fills them whenever a stored record comes back.
#include "store/block_alloc.h"
#include "store/dsbase.h"

DSStatus DSBASE::RecalcRec(uint32_t rec, unsigned char* record) {
  if (calcCallback == nullptr || rec == 0) return ERR_NONE;
  unsigned char* buffer = record;
  if (buffer == nullptr) {
    buffer = static_cast<unsigned char*>(BlockAlloc(recordSize));
    if (buffer == nullptr) return ERR_NO_MEMORY;
    DSStatus status = GetRecord(rec, buffer);
    if (status != ERR_NONE) {
      BlockFree(buffer);
      return status;
    }
  }
  DSStatus status = calcCallback(calcClientData, buffer);
  if (status == ERR_NONE) {
    for (uint32_t k = 1; k <= fieldCount; ++k) {
      const DSFLDDesc& desc = fieldDescs[k - 1];
      if (desc.calculated == 0) continue;
      PutField(rec, k, buffer[desc.nullOffset] != BLANK_NONE ? nullptr : buffer + desc.offset);
    }
  }
  if (buffer != record) BlockFree(buffer);
  return status;
}
