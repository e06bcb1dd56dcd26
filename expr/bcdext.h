// Packed BCD values (layout in store/bcd.h) to and from extended precision, as expressions use
// them: BCD operands take part in arithmetic and comparison as doubles.
#ifndef TABCORE_EXPR_BCDEXT_H
#define TABCORE_EXPR_BCDEXT_H

#include <stddef.h>
#include <stdint.h>

// Bytes of the largest BCD value: 64 digits.
constexpr uint32_t kBcdMaxBytes = 34;

// The value of the packed BCD at source, of which at most size bytes are read. A value with the
// special bit, a precision or scale above 64, a precision below its scale, or more digits than
// size holds, is invalid and reads as the largest extended value below 2. Precision 0 is 0. The
// first 9 significant digits are summed as an integer, the next 10 in extended precision; each
// further digit only scales by 10.
long double BcdToExtended(const uint8_t* source, size_t size);

// Writes value as a packed BCD of the given precision and scale into target (kBcdMaxBytes bytes
// are cleared first). Precision 0 with scale 0 means 32 digits with 15 decimals; precision is
// capped at 64 and the scale at the precision and at 63 (six bits hold it). At most 18
// significant digits come from the value, rounded to nearest; an infinite or NaN value, or one
// that needs more digits than the precision, sets the special bit.
void ExtendedToBcd(long double value, uint32_t precision, uint32_t scale, uint8_t* target);

#endif  // TABCORE_EXPR_BCDEXT_H
