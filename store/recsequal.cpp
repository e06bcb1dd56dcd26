// RecsEqual: whether two stored records hold the same values, field by field.
#include <string.h>

#include "store/blobs.h"
#include "store/dsbase.h"
#include "store/fldcmp.h"

namespace {

constexpr uint32_t kMaxTextLength = 258;  // the longest field a layout allows

uint32_t LoadWord(const uint8_t* value) {
  uint32_t word = 0;
  memcpy(&word, value, sizeof word);
  return word;
}

// Two counted values (a 16-bit byte count, then the bytes; FLDTYPE_VARBYTES, FLDTYPE_UNICODE):
// equal when they hold the same bytes. Bytes past the count are not part of the value.
bool CountedEqual(const uint8_t* a, const uint8_t* b, uint32_t length) {
  const uint32_t room = length >= 2 ? length - 2 : 0;
  uint32_t na = static_cast<uint32_t>(a[0] | a[1] << 8),
           nb = static_cast<uint32_t>(b[0] | b[1] << 8);
  if (na > room) na = room;
  if (nb > room) nb = room;
  return na == nb && memcmp(a + 2, b + 2, na) == 0;
}

}  // namespace

int DSBASE::RecsEqual(uint32_t rec1, uint32_t rec2, int compareBlobs, int* flags) {
  const bool inUse = rec1 != 0 && rec1 < nextRecordNumber && rec2 != 0 && rec2 < nextRecordNumber;
  int equal = inUse ? 1 : 0;
  for (uint32_t k = 1; k <= fieldCount; ++k) {
    const DSFLDDesc& desc = fieldDescs[k - 1];
    bool same = false;
    if (!inUse) {
      same = false;
    } else if (desc.calculated != 0 || BlankRow(rec2)[k - 1] == BLANK_UNCHANGED) {
      same = true;
    } else {
      const uint8_t* a = BlankRow(rec1)[k - 1] == BLANK_NONE ? StoredValue(rec1, k) : nullptr;
      const uint8_t* b = BlankRow(rec2)[k - 1] == BLANK_NONE ? StoredValue(rec2, k) : nullptr;
      if (desc.fieldType == FLDTYPE_BLOB) {
        const uint32_t ha = a != nullptr ? LoadWord(a) : 0, hb = b != nullptr ? LoadWord(b) : 0;
        if (compareBlobs == 0 || ha == hb) {
          same = true;
        } else if (ha != 0 && hb != 0 && blobStore != nullptr) {
          const uint8_t* data = nullptr;
          uint32_t length = 0;
          bool bytesEqual = false;
          same = blobStore->Get(ha, &data, &length) == ERR_NONE &&
                 blobStore->Equal(hb, data, length, &bytesEqual) == ERR_NONE && bytesEqual;
        }
      } else if (a == nullptr || b == nullptr) {
        same = a == b;
      } else if (desc.fieldType == FLDTYPE_VARBYTES || desc.fieldType == FLDTYPE_UNICODE) {
        same = CountedEqual(a, b, desc.length);
      } else if (desc.fieldType == FLDTYPE_STRING) {
        // A stored text need not end within its field: compare terminated copies.
        char x[kMaxTextLength + 1] = {}, y[kMaxTextLength + 1] = {};
        const uint32_t n = desc.length < kMaxTextLength ? desc.length : kMaxTextLength;
        memcpy(x, a, n);
        memcpy(y, b, n);
        same = CompareFieldValues(locale, FLDTYPE_STRING, x, y, n) == 0;
      } else if (desc.fieldType == FLDTYPE_FLOAT || desc.fieldType == FLDTYPE_TIMESTAMP) {
        // A change is told by the value: the same bits, or the same number; a NaN equals only
        // the same NaN (ordering treats it as equal to everything, a change to it is a change).
        double x, y;
        memcpy(&x, a, sizeof x);
        memcpy(&y, b, sizeof y);
        same = memcmp(a, b, sizeof x) == 0 || (x == y && x == x);
      } else {
        // A BCD value is compared at the field's precision; every other value over its length,
        // so that a change in any of its bytes counts.
        const uint32_t length = desc.fieldType == FLDTYPE_BCD ? desc.width : desc.length;
        same = CompareFieldValues(locale, desc.fieldType, a, b, length) == 0;
      }
    }
    if (flags != nullptr) flags[k - 1] = same ? 1 : 0;
    if (!same) equal = 0;
  }
  return equal;
}
