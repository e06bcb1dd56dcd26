// Field values of record buffers to and from database values, through a cursor of the dataset
// that owns the buffer (BLOBs live in that dataset's BLOB store).
#ifndef TABCORE_SQL_FIELDS_H
#define TABCORE_SQL_FIELDS_H

#include <string>

#include "sql/backend.h"
#include "tabcore/tabcore.h"

namespace tabsql {

constexpr uint32_t kSubTypeText = 22;  // a BLOB field that holds text (a memo)

// Puts a database value into field fieldNo (1-based) of the record buffer: blank for NULL, else
// converted to the field's type. Strings go in as they are (trailing spaces kept). False with why
// filled when the value does not fit the field.
bool SqlToField(TDSCursor* cursor, const DSFLDDesc& desc, uint32_t fieldNo, const SqlValue& value,
                unsigned char* record, std::string* why);

// The value of field fieldNo of the record buffer as a database value (NULL when blank). A field
// marked unchanged answers false.
bool FieldToSql(TDSCursor* cursor, const DSFLDDesc& desc, uint32_t fieldNo,
                const unsigned char* record, SqlValue* value);

// Decimal text of an integer, float or text value; false when it is not a decimal number.
bool DecimalText(const SqlValue& value, std::string* text);

}  // namespace tabsql

#endif  // TABCORE_SQL_FIELDS_H
