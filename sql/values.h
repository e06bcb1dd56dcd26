// Conversions between field values of a record buffer and values as the database holds them:
// dates, times and timestamps as ISO text, packed BCD as decimal text.
#ifndef TABCORE_SQL_VALUES_H
#define TABCORE_SQL_VALUES_H

#include <stdint.h>

#include <string>

#include "tabcore/tabcore.h"

namespace tabsql {

// "YYYY-MM-DD" to a date number; false when the text is no date of years 1 to 9999.
bool ParseDate(const std::string& text, int32_t* date);
// "HH:MM[:SS[.fff...]]" to milliseconds since midnight; a finer fraction is rounded to the nearest
// millisecond, as the databases round it (a time that would round to midnight stays at
// 23:59:59.999).
bool ParseTime(const std::string& text, int32_t* time);
// "YYYY-MM-DD[ T]HH:MM[:SS[.fff...]]" with an optional zone suffix ("+00", "Z"), which is ignored;
// the fraction rounded to the nearest millisecond.
bool ParseTimestamp(const std::string& text, double* timestamp);

std::string FormatDate(int32_t date);
// "HH:MM:SS", with ".fff" only when the milliseconds are not 0.
std::string FormatTime(int32_t time);
std::string FormatTimestamp(double timestamp);

// Decimal text ("-12.50", "3", "1e3" is refused) to a packed BCD value of exactly this precision
// and scale; fraction digits beyond the scale are dropped. False when the text is no decimal
// number or its integer part does not fit.
bool ParseDecimal(const std::string& text, uint32_t precision, uint32_t scale, uint8_t* bcd);
// A packed BCD value as decimal text with exactly its scale's fraction digits.
std::string FormatDecimal(const uint8_t* bcd);
// Digits before and after the decimal point of a decimal text; false when it is not one.
bool DecimalShape(const std::string& text, uint32_t* integerDigits, uint32_t* fractionDigits);

// Text of a double that reads back as the same double.
std::string FormatDouble(double value);

}  // namespace tabsql

#endif  // TABCORE_SQL_VALUES_H
