// Packed BCD values (FLDTYPE_BCD) and their conversion to a field's precision and scale.
//
// A packed BCD value of precision P takes BcdByteCount(P) = ceil(P / 2) + 2 bytes:
//
//   byte 0       precision P, the number of digits (its low 8 bits)
//   byte 1       bits 0-5: scale S, the digits after the decimal point
//                bit 6: a flag, carried unchanged
//                bit 7: sign, 1 = negative
//   byte 2 ...   the digits, most significant first, two per byte, the first digit in the high
//                nibble; with an odd P the low nibble of the last byte is a pad nibble
//
// Digits are not validated: a nibble above 9 is carried like any other.
#ifndef TABCORE_STORE_BCD_H
#define TABCORE_STORE_BCD_H

#include <stddef.h>
#include <stdint.h>

#include "tabcore/tabcore.h"

// Bytes taken by a packed BCD value of the given precision: ceil(precision / 2) + 2.
constexpr size_t BcdByteCount(uint32_t precision) {
  return static_cast<size_t>(precision / 2) + (precision % 2) + 2;
}

// Converts the packed BCD value at source to exactly the given precision and scale, writing
// BcdByteCount(precision) bytes at target.
//
// When the source already has this precision and scale its bytes are copied unchanged. Otherwise
// the decimal points are aligned; fraction digits beyond the target scale are dropped without
// rounding, and with an odd target precision the pad nibble receives the digit that follows the
// last kept one. An odd source's pad nibble counts as the digit after its last one (0 in a
// well-formed value). Byte 1 of the target carries the source's flag and sign bits.
//
// The source is untrusted: exactly BcdByteCount(source[0]) bytes of it are read. A source
// precision above 64 is not a value the store can hold and is refused unless it is copied
// unchanged; precision 0 has no digits and is the value 0.
//
// The target precision is a field width, which may exceed 255 (up to 512 digits); byte 0 of the
// target holds only its low 8 bits. A scale above 63 keeps only its low 6 bits in byte 1.
//
// Answers ERR_NONE, or ERR_OUT_OF_RANGE when a nonzero integer digit would be lost (or the source
// precision is above 64); on failure target is not written.
// REQUIRES: source and target do not overlap.
DSStatus BcdConvert(const uint8_t* source, uint8_t* target, uint32_t precision, uint32_t scale);

#endif  // TABCORE_STORE_BCD_H
