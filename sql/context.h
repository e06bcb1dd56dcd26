// The dataset context a fetched dataset carries in its "DATASET_CONTEXT" parameter, and so in
// every delta made from it: the table changes go to, its key columns, and the column each field
// stands for.
//
// Text form, every name percent-encoded (bytes other than letters, digits, '_' and '-' as %XX):
//   tabsql 1;table=<part>.<part>;key=<column>,<column>;generated=<column>,...;columns=<column>,...
// A field whose column is empty is not a column of the table and is never written. The generated
// columns are those whose values the database makes for a new row ("generated=" may be missing).
#ifndef TABCORE_SQL_CONTEXT_H
#define TABCORE_SQL_CONTEXT_H

#include <string>
#include <vector>

#include "tabcore/tabcore.h"

namespace tabsql {

struct TableContext {
  std::vector<std::string> table;    // name parts, e.g. {schema, table}
  std::vector<std::string> key;        // key column names, in key order
  std::vector<std::string> generated;  // columns the database fills for a new row
  std::vector<std::string> columns;  // one per field, in field order
};

std::string EncodeContext(const TableContext& context);
bool DecodeContext(const std::string& text, TableContext* context);

// Type word of the parameter: a string with a 2-byte length prefix.
constexpr uint32_t kContextTypeWord = 0x00490002;
constexpr const char* kContextName = "DATASET_CONTEXT";

// Reads the context of a dataset (or of a delta loaded into one); false when it has none or the
// text is not one.
bool ReadContext(TDSBASE* dataset, TableContext* context);

}  // namespace tabsql

#endif  // TABCORE_SQL_CONTEXT_H
