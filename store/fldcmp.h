// The raw comparison of two field values of one type, as stored in record buffers. It is the
// order the dataset's FldCmp operation answers, not the order of an index (indexes order values
// through their field handlers).
#ifndef TABCORE_STORE_FLDCMP_H
#define TABCORE_STORE_FLDCMP_H

#include <stdint.h>

#include "platform/types.h"

// Compares value1 with value2, both in the record-buffer form of fieldType; length is the field's
// length in bytes (for FLDTYPE_BCD: its precision). Answers < 0, 0 or > 0:
//  - null pointers: both null 0, only value2 null 1, only value1 null -1;
//  - FLDTYPE_STRING: the zero-terminated strings under the locale's case-sensitive collation,
//    -1, 0 or 1 (byte order when the locale cannot collate);
//  - DATE, INT32, TIME, UINT32, BOOL32: value1 - value2 as a wrapping 32-bit subtraction, so 1
//    against 0xFFFFFFFF answers 2;
//  - BOOL16, UINT16: the difference of the unsigned 16-bit values; INT16: of the signed ones;
//  - FLOAT, TIMESTAMP: 0 when the doubles are equal or unordered (a NaN), else 1 whichever is
//    larger;
//  - BCD: the first ceil(length / 2) + 2 bytes compared as bytes;
//  - INT8, UINT8, BOOL8: the difference of the first bytes taken unsigned;
//  - INT64, UINT64: the 8 bytes compared in memory order (not numerically);
//  - any other type: the first length bytes compared as bytes.
// Bytes compare unsigned and lexicographically, answering -1, 0 or 1. Values need no alignment.
int CompareFieldValues(LCID locale, uint32_t fieldType, const void* value1, const void* value2,
                       uint32_t length);

#endif  // TABCORE_STORE_FLDCMP_H
