/*
 * Turns the answer of a SQL query into an in-memory dataset. FetchQuery runs the query through the
 * backend and works out the one table changes go to, either given in the options or the single
 * table every sourced column comes from. It then reads that table's columns, key and
 * server-generated columns, names and types one field per result column, creates the dataset with
 * its key and an encoded TableContext, and loads the rows through a cursor with change logging
 * off. FetchTable and FetchPacket wrap FetchQuery; NewDataset and NewCursor hand back objects
 * holding a reference the caller must Release.
 */
#include "sql/provider.h"

#include <string.h>

#include <algorithm>
#include <cctype>

#include "sql/context.h"
#include "sql/fields.h"
#include "sql/values.h"

namespace tabsql {

namespace {

constexpr uint32_t kMaxStringWidth = 257;  // a field's length (width + 1) is at most 258

// A failure with the dataset library's status code and a message.
SqlStatus Failed(DSStatus status, const std::string& message) {
  SqlStatus out;
  out.status = status;
  out.message = message;
  return out;
}

// A backend failure, reported as ERR_NOT_APPLICABLE with the backend's error kept alongside its
// message.
SqlStatus Refused(const SqlError& error) {
  SqlStatus out;
  out.status = ERR_NOT_APPLICABLE;
  out.error = error;
  out.message = error.message;
  return out;
}

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// A field name from a column name: at most 31 bytes, cut where a UTF-8 character begins, and
// unlike every name taken before (compared without regard to case).
std::string FieldName(const std::string& column, size_t index, std::vector<std::string>* taken) {
  // Shortens name to at most limit bytes, stepping back over UTF-8 continuation bytes (10xxxxxx)
  // so no character is split.
  auto cut = [](std::string name, size_t limit) {
    if (name.size() <= limit) return name;
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
      --n;
    return name.substr(0, n);
  };
  std::string base = column;
  // An empty name or one holding a zero byte takes the column's 1-based number, e.g. COLUMN3 for
  // index 2.
  if (base.empty() || base.find('\0') != std::string::npos)
    base = "COLUMN" + std::to_string(index + 1);
  std::string name = cut(base, 31);
  // Tries _2, _3 and on until the lowered name is free, cutting the base so the suffix still fits
  // in 31 bytes: columns id, ID and id become id, ID_2 and id_3.
  for (int n = 2; std::find(taken->begin(), taken->end(), Lower(name)) != taken->end(); ++n) {
    const std::string suffix = "_" + std::to_string(n);
    name = cut(base, 31 - suffix.size()) + suffix;
  }
  taken->push_back(Lower(name));
  return name;
}

// Chooses the field type of one column from its SQL type and, where that leaves room, its values.
void PlanField(const SqlColumn& column, const std::vector<std::vector<SqlValue>>& rows, size_t c,
               DSFLDDesc* desc) {
  // One pass over the column gathers what the choice may need: the integer range, which kinds
  // occur, the longest text or BLOB in bytes, and the most whole and fraction digits. allDecimal
  // turns false for any non-null value with no decimal form.
  int64_t low = 0, high = 0;
  bool anyInt = false, anyFloat = false, anyText = false, anyBlob = false;
  size_t longest = 0;
  uint32_t maxWhole = 0, maxFraction = 0;
  bool allDecimal = true;
  for (const auto& row : rows) {
    const SqlValue& v = row[c];
    switch (v.kind) {
      case SqlValue::kInt:
        low = anyInt ? std::min(low, v.i) : v.i;
        high = anyInt ? std::max(high, v.i) : v.i;
        anyInt = true;
        break;
      case SqlValue::kFloat:
        anyFloat = true;
        break;
      case SqlValue::kText:
        anyText = true;
        break;
      case SqlValue::kBlob:
        anyBlob = true;
        break;
      default:
        break;
    }
    if (v.kind == SqlValue::kText || v.kind == SqlValue::kBlob)
      longest = std::max(longest, v.s.size());
    if (v.kind != SqlValue::kNull) {
      std::string text;
      uint32_t whole = 0, fraction = 0;
      if (DecimalText(v, &text) && DecimalShape(text, &whole, &fraction)) {
        maxWhole = std::max(maxWhole, whole);
        maxFraction = std::max(maxFraction, fraction);
      } else {
        allDecimal = false;
      }
    }
  }
  // Width is the largest of the declared length, the longest value and 1; past kMaxStringWidth the
  // field becomes a text BLOB. varchar(300) becomes a memo, while an unsized column whose longest
  // value is 12 bytes becomes a string of width 12.
  auto text = [&](uint32_t declared) {
    const size_t width = std::max<size_t>({declared, longest, 1});
    if (width > kMaxStringWidth) {
      desc->fieldType = FLDTYPE_BLOB;
      desc->subType = kSubTypeText;
    } else {
      desc->fieldType = FLDTYPE_STRING;
      desc->width = static_cast<uint32_t>(width);
    }
  };
  auto integer = [&](uint32_t type, int64_t min, int64_t max) {
    // Widens to INT64 when a fetched value falls outside the narrower type's range.
    desc->fieldType = (anyInt && (low < min || high > max)) ? FLDTYPE_INT64 : type;
  };
  switch (column.type) {
    case SqlType::kBool:
      desc->fieldType = FLDTYPE_BOOL16;
      break;
    case SqlType::kInt8:
      integer(FLDTYPE_INT8, INT8_MIN, INT8_MAX);
      break;
    case SqlType::kInt16:
      integer(FLDTYPE_INT16, INT16_MIN, INT16_MAX);
      break;
    case SqlType::kInt32:
      integer(FLDTYPE_INT32, INT32_MIN, INT32_MAX);
      break;
    case SqlType::kInt64:
      desc->fieldType = FLDTYPE_INT64;
      break;
    case SqlType::kUInt32:
      desc->fieldType = FLDTYPE_UINT32;
      break;
    case SqlType::kFloat:
      desc->fieldType = FLDTYPE_FLOAT;
      break;
    case SqlType::kNumeric: {
      uint32_t precision = column.precision, scale = column.scale;
      // Without a usable declared precision the values size the field: if DecimalShape gives 3
      // whole digits for 123.45 and 3 fraction digits for 7.125, precision is 6 and scale 3.
      // Values with no decimal form, or needing over 64 digits, fall back to text.
      if (precision == 0 || precision > 64 || scale > precision) {
        // Unconstrained: as wide as the values need.
        precision = std::max<uint32_t>(maxWhole + maxFraction, 1);
        scale = maxFraction;
        if (!allDecimal || precision > 64) {
          text(0);
          break;
        }
      }
      desc->fieldType = FLDTYPE_BCD;
      desc->width = precision;
      desc->decimals = scale;
      break;
    }
    case SqlType::kText:
      text(column.length);
      break;
    case SqlType::kDate:
      desc->fieldType = FLDTYPE_DATE;
      break;
    case SqlType::kTime:
      desc->fieldType = FLDTYPE_TIME;
      break;
    case SqlType::kTimestamp:
      desc->fieldType = FLDTYPE_TIMESTAMP;
      break;
    case SqlType::kBlob:
      desc->fieldType = FLDTYPE_BLOB;
      break;
    case SqlType::kUnknown:
      // Takes the broadest kind seen, BLOB first; a column holding only NULLs becomes a
      // one-character string.
      if (anyBlob) {
        desc->fieldType = FLDTYPE_BLOB;
      } else if (anyText) {
        text(0);
      } else if (anyFloat) {
        desc->fieldType = FLDTYPE_FLOAT;
      } else if (anyInt) {
        desc->fieldType = FLDTYPE_INT64;
      } else {
        text(0);
      }
      break;
  }
}

// The columns of a table, by the names a query on it answers.
bool TableColumns(SqlBackend& backend, const std::vector<std::string>& table,
                  std::vector<std::string>* columns, SqlError* error) {
  const std::string quoted = QuoteTable(backend, table);
  if (quoted.empty()) {
    error->kind = SqlErrorKind::kOther;
    error->message = "The table name cannot be quoted.";
    return false;
  }
  SqlResult result;
  // WHERE 1 = 0 answers the column names with no rows.
  if (!backend.Run("SELECT * FROM " + quoted + " WHERE 1 = 0", {}, &result, error)) return false;
  columns->clear();
  for (const auto& column : result.columns)
    columns->push_back(column.name);
  return true;
}

// Inserts the rows through a cursor, with change logging off so that they load unchanged.
SqlStatus FillRows(TDSBASE* ds, const std::vector<std::vector<SqlValue>>& rows) {
  DSProps props;
  DSStatus status = ds->GetProps(&props);
  if (status != ERR_NONE) return Failed(status, "The dataset has no properties.");
  std::vector<DSFLDDesc> descs(props.fieldCount);
  if (props.fieldCount > 0 && (status = ds->GetFieldDescs(descs.data())) != ERR_NONE)
    return Failed(status, "The dataset has no fields.");
  TDSCursor* cursor = NewCursor(ds);
  if (cursor == nullptr) return Failed(ERR_NO_MEMORY, "No cursor on the dataset.");
  std::vector<unsigned char> record(props.recordSize, 0);
  // Logging is turned back on below even when a row fails.
  ds->SetPropA(DSPROP_LOG_CHANGES, 0);
  SqlStatus out;
  for (size_t r = 0; r < rows.size() && out.ok(); ++r) {
    cursor->InitRecord(record.data());
    for (uint32_t k = 1; k <= props.fieldCount && out.ok(); ++k) {
      std::string why;
      // The first value that does not fit stops the load, naming its 1-based row.
      if (!SqlToField(cursor, descs[k - 1], k, rows[r][k - 1], record.data(), &why))
        out = Failed(ERR_TYPE_MISMATCH, "Row " + std::to_string(r + 1) + ": " + why);
    }
    if (out.ok() && (status = cursor->InsertRecord(record.data())) != ERR_NONE)
      out = Failed(status, "Row " + std::to_string(r + 1) + " cannot be added to the dataset.");
  }
  ds->SetPropA(DSPROP_LOG_CHANGES, 1);
  cursor->Release();
  return out;
}

// "DEFAULT_ORDER" and "UNIQUE_KEY" on the key fields (1-based field numbers).
DSStatus SetKey(TDSBASE* ds, const std::vector<uint16_t>& fields) {
  // A 4-byte count followed by each field number in 2 bytes, in the machine's byte order: fields 1
  // and 3 give 8 bytes. Both parameters carry the same value.
  std::vector<unsigned char> value(4 + 2 * fields.size());
  const uint32_t count = static_cast<uint32_t>(fields.size());
  memcpy(value.data(), &count, 4);
  for (size_t i = 0; i < fields.size(); ++i)
    memcpy(value.data() + 4 + 2 * i, &fields[i], 2);
  const uint32_t length = static_cast<uint32_t>(value.size());
  DSStatus status = ds->AddOptParameter(0, "DEFAULT_ORDER", 0x00820002, length, value.data());
  if (status == ERR_NONE)
    status = ds->AddOptParameter(0, "UNIQUE_KEY", 0x00820002, length, value.data());
  return status;
}

}  // namespace

// The factory is released before returning; AddRef gives the caller a reference it must Release.
// Null when the factory cannot start or makes no dataset.
TDSBASE* NewDataset() {
  TKestrel* kestrel = nullptr;
  if (InitKestrel(&kestrel) != ERR_NONE || kestrel == nullptr) return nullptr;
  TDSBASE* made = nullptr;
  kestrel->MakeDS(&made);
  ExitKestrel(&kestrel);
  if (made != nullptr) made->AddRef();
  return made;
}

TDSCursor* NewCursor(TDSBASE* dataset) {
  TKestrel* kestrel = nullptr;
  if (InitKestrel(&kestrel) != ERR_NONE || kestrel == nullptr) return nullptr;
  TDSCursor* cursor = nullptr;
  const DSStatus status = kestrel->MakeCursor(dataset, &cursor);
  ExitKestrel(&kestrel);
  if (cursor == nullptr) return nullptr;
  cursor->AddRef();
  // A cursor made despite an error status is released at once, so the caller only ever sees null
  // on failure.
  if (status != ERR_NONE) {
    cursor->Release();
    return nullptr;
  }
  return cursor;
}

SqlStatus FetchQuery(SqlBackend& backend, const std::string& query,
                     const std::vector<SqlValue>& params, const FetchOptions& options,
                     TDSBASE** dataset) {
  SqlResult result;
  SqlError error;
  if (!backend.Run(query, params, &result, &error)) return Refused(error);
  const size_t count = result.columns.size();
  if (count == 0) return Failed(ERR_INVALID_PARAMETER, "The query answers no columns.");
  // Key field numbers are kept in 16 bits, so more columns than that cannot be numbered.
  if (count > 65535) return Failed(ERR_INVALID_PARAMETER, "The query answers too many columns.");

  // The table changes go to.
  TableContext context;
  context.table = options.table;
  if (context.table.empty()) {
    // The one table every column with an origin comes from; computed columns have none.
    std::string origin;
    bool one = true;
    for (const SqlColumn& c : result.columns) {
      if (c.originTable.empty()) continue;
      if (!origin.empty() && c.originTable != origin) one = false;
      origin = c.originTable;
    }
    // Columns from two tables, or none with an origin, leave the table empty and the dataset
    // without a context.
    one = one && !origin.empty();
    if (one && !backend.OriginTable(origin, &context.table, &error)) return Refused(error);
  }
  if (!context.table.empty()) {
    std::vector<std::string> tableColumns;
    if (!TableColumns(backend, context.table, &tableColumns, &error)) return Refused(error);
    for (const auto& column : result.columns) {
      const std::string& name = column.originColumn.empty() ? column.name : column.originColumn;
      const bool inTable =
          std::find(tableColumns.begin(), tableColumns.end(), name) != tableColumns.end();
      // context.columns pairs one for one with the result columns: the table's column name, or
      // empty for a column the table lacks.
      context.columns.push_back(inTable ? name : std::string());
    }
    context.key = options.key;
    if (context.key.empty() && !backend.PrimaryKey(context.table, &context.key, &error))
      return Refused(error);
    if (!backend.GeneratedColumns(context.table, &context.generated, &error)) return Refused(error);
  }

  std::vector<DSFLDDesc> descs(count);
  std::vector<std::string> taken;
  for (size_t c = 0; c < count; ++c) {
    DSFLDDesc& desc = descs[c];
    // Zeroed so every descriptor member left unset, and every name byte after the copied ones, is
    // 0.
    memset(&desc, 0, sizeof desc);
    const std::string name = FieldName(result.columns[c].name, c, &taken);
    memcpy(desc.name, name.data(), name.size());
    PlanField(result.columns[c], result.rows, c, &desc);
  }

  // The key fields; a key column the query did not fetch leaves the dataset without a key.
  std::vector<uint16_t> keyFields;
  for (const auto& key : context.key) {
    auto at = std::find(context.columns.begin(), context.columns.end(), key);
    // The offset into context.columns is the field's index, as it holds one entry per field. A key
    // column the query did not fetch, or that became a BLOB, drops the whole key rather than part
    // of it.
    if (at == context.columns.end() || descs[at - context.columns.begin()].fieldType == FLDTYPE_BLOB) {
      keyFields.clear();
      context.key.clear();
      break;
    }
    keyFields.push_back(static_cast<uint16_t>(at - context.columns.begin() + 1));
  }
  if (keyFields.size() > DS_MAX_KEY_FIELDS) {
    keyFields.clear();
    context.key.clear();
  }

  std::string name = options.name;
  // QUERY when there is no table, else the table's name without its schema.
  if (name.empty()) name = context.table.empty() ? "QUERY" : context.table.back();
  TDSBASE* ds = NewDataset();
  if (ds == nullptr) return Failed(ERR_NO_MEMORY, "No dataset.");
  DSStatus status = ds->Create(static_cast<uint32_t>(count), descs.data(), name.c_str());
  if (status == ERR_NONE && !keyFields.empty()) status = SetKey(ds, keyFields);
  if (status == ERR_NONE && !context.table.empty()) {
    const std::string text = EncodeContext(context);
    // The context is stored as an optional parameter whose length must fit in 65535 bytes.
    if (text.size() > 65535) {
      ds->Release();
      return Failed(ERR_INVALID_PARAMETER, "The table's names are too long for the context.");
    }
    status = ds->AddOptParameter(0, kContextName, kContextTypeWord,
                                 static_cast<uint32_t>(text.size()),
                                 reinterpret_cast<const unsigned char*>(text.data()));
  }
  // Every failure after NewDataset releases the dataset; on success the caller owns its one
  // reference.
  if (status != ERR_NONE) {
    ds->Release();
    return Failed(status, "The dataset cannot be made with these fields.");
  }
  SqlStatus filled = FillRows(ds, result.rows);
  if (!filled.ok()) {
    ds->Release();
    return filled;
  }
  *dataset = ds;
  return SqlStatus();
}

SqlStatus FetchTable(SqlBackend& backend, const std::vector<std::string>& table,
                     TDSBASE** dataset) {
  const std::string quoted = QuoteTable(backend, table);
  // An empty name is refused whatever QuoteTable gives for it.
  if (table.empty() || quoted.empty())
    return Failed(ERR_INVALID_PARAMETER, "The table name cannot be quoted.");
  FetchOptions options;
  options.table = table;
  return FetchQuery(backend, "SELECT * FROM " + quoted, {}, options, dataset);
}

SqlStatus FetchPacket(SqlBackend& backend, const std::string& query,
                      const std::vector<SqlValue>& params, const FetchOptions& options,
                      SAFEARRAY** packet) {
  TDSBASE* ds = nullptr;
  SqlStatus out = FetchQuery(backend, query, params, options, &ds);
  if (!out.ok()) return out;
  // The dataset is released whether streaming works or not; only the packet outlives this call.
  const DSStatus status = ds->StreamDS(packet);
  ds->Release();
  if (status != ERR_NONE) return Failed(status, "The dataset cannot be saved as a packet.");
  return out;
}

}  // namespace tabsql
