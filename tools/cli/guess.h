// The field type of a CSV column, guessed from its values so that no value loses a digit.
//
// The rule, in order (the first that every value of the column meets wins):
//   bool16     true or false, any case
//   int32      whole numbers from -2^31 to 2^31-1; int64 likewise for 64 bits
//   bcd(p,0)   whole numbers of at most 64 digits
//   bcd(p,s)   decimals that all have a point and the same s digits after it (1.50, -0.25)
//   float      numbers of at most 15 significant digits (leading and trailing zeros do not count)
//              within the range of a double: a double gives every such number back with the
//              same digits, so 0.1 and 1e3 are floats, 0.1234567890123456789 and 1e400 are not
//   bcd(p,s)   numbers without an exponent, p the most digits before the point plus s, the most
//              after it, when p is at most 64 and s at most 63
//   date, timestamp, time, then string(the longest value's length), then blob past 255 bytes.
// A number is [+-]digits[.digits][e[+-]digits] (a point with digits on one side at least);
// numbers with a leading zero (007) are codes and stay text, and so do nan, inf, infinity and
// hexadecimal numbers: only --type float makes them floats.
#ifndef TABCORE_TOOLS_CLI_GUESS_H
#define TABCORE_TOOLS_CLI_GUESS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "tabcore/tabcore.h"

namespace cli {

// What the values of one column have in common, gathered value by value (NULLs left out).
class TypeGuess {
 public:
  void Add(const std::string& value);
  // Sets fieldType, width and decimals of *field to the type the values call for.
  void Decide(DSFLDDesc* field) const;
  // The precision and scale of a BCD that holds every value without losing a digit; false when
  // the values are not all numbers without an exponent, or need more than 64 digits (and then
  // *precision and *scale are left as they were).
  bool BcdSize(uint32_t* precision, uint32_t* scale) const;
  // The longest value, in bytes.
  size_t MaxLength() const { return maxLength_; }

 private:
  bool any_ = false;
  bool boolean_ = true;
  bool integer_ = true;   // whole numbers, no '+'
  bool decimal_ = true;   // digits, a point, digits; no '+'
  bool plain_ = true;     // numbers without an exponent
  bool floatSafe_ = true; // numbers a double gives back digit for digit
  bool date_ = true, timestamp_ = true, time_ = true;
  bool fitsInt32_ = true, fitsInt64_ = true;
  size_t maxLength_ = 0;
  size_t intDigits_ = 0;  // the most digits before the point
  size_t maxScale_ = 0;   // the most digits after the point
  long scale_ = -1;       // the number of decimals all decimal values share; -2 when they differ
};

}  // namespace cli

#endif  // TABCORE_TOOLS_CLI_GUESS_H
