#include "sql/resolver.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "sql/context.h"
#include "sql/fields.h"

namespace tabsql {

namespace {

constexpr uint32_t kMessageWidth = 257;

SqlStatus Failed(DSStatus status, const std::string& message, const SqlError* error = nullptr) {
  SqlStatus out;
  out.status = status;
  out.message = message;
  if (error != nullptr) out.error = *error;
  return out;
}

// Text cut to a string field's width where a UTF-8 character begins.
std::string Cut(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  size_t n = width;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
    --n;
  return text.substr(0, n);
}

// A name for a message: control bytes (a delta's names are its sender's) as \xNN.
std::string Printable(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '\\') {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string ShowTable(const std::vector<std::string>& table) {
  std::string out;
  for (size_t i = 0; i < table.size(); ++i)
    out += (i > 0 ? "." : "") + Printable(table[i]);
  return out;
}

std::string ShowList(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i)
    out += (i > 0 ? ", " : "") + Printable(names[i]);
  return out;
}

// "1 row", "2 rows".
std::string Count(size_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// "the time-out of 0.25 s" for a message.
std::string TimeoutText(uint32_t timeoutMs) {
  char text[64];
  snprintf(text, sizeof text, "the time-out of %g s", timeoutMs / 1000.0);
  return text;
}

// "The transaction cannot <step>[ within the time-out of N s]: <the database's message>".
std::string StepFailed(const char* step, const SqlError& error, uint32_t timeoutMs) {
  return std::string("The transaction cannot ") + step +
         (error.kind == SqlErrorKind::kTimeout ? " within " + TimeoutText(timeoutMs) : "") + ": " +
         error.message;
}

// Holds a dataset or cursor reference and releases it.
template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p != nullptr) p->Release();
  }
};

enum class Kind { kInsert, kModify, kDelete };

struct Change {
  Kind kind;
  uint32_t row;       // the delta row the error names (the new version for a modification)
  uint32_t original;  // the delta row with the original values (0 for an insert)
};

struct ErrorRow {
  SqlError cause;  // the database's refusal, if it was one; a time-out ends the whole apply
  uint32_t recordNo;
  int32_t code;
  int32_t category;
  std::string message;
  std::string context;
  std::vector<SqlValue> current;  // one per field; empty when the row is gone
};

struct RefreshRow {
  uint32_t recordNo;
  std::vector<SqlValue> values;  // one per field
};

// The delta loaded into a dataset, its fields, context and rows.
struct DeltaView {
  Ref<TDSBASE> ds;
  Ref<TDSCursor> cursor;
  std::vector<DSFLDDesc> descs;
  TableContext context;
  std::vector<uint8_t> statuses;
  std::vector<std::vector<unsigned char>> records;
};

SqlStatus LoadDelta(SAFEARRAY* packet, DeltaView* view) {
  if (packet == nullptr) return Failed(ERR_INVALID_PARAMETER, "No delta packet.");
  view->ds.p = NewDataset();
  if (view->ds.p == nullptr) return Failed(ERR_NO_MEMORY, "No dataset.");
  DSStatus status = view->ds.p->AppendData(packet, 1);
  if (status != ERR_NONE) return Failed(status, "The delta packet cannot be loaded.");
  DSProps props;
  if ((status = view->ds.p->GetProps(&props)) != ERR_NONE)
    return Failed(status, "The delta has no properties.");
  if (props.isDelta == 0) return Failed(ERR_PACKET_MISMATCH, "The packet is not a delta packet.");
  view->descs.resize(props.fieldCount);
  if (props.fieldCount > 0 && (status = view->ds.p->GetFieldDescs(view->descs.data())) != ERR_NONE)
    return Failed(status, "The delta has no fields.");
  if (!ReadContext(view->ds.p, &view->context) ||
      view->context.columns.size() != props.fieldCount)
    return Failed(ERR_PACKET_MISMATCH, "The delta carries no table context that fits its fields.");
  view->cursor.p = NewCursor(view->ds.p);
  if (view->cursor.p == nullptr) return Failed(ERR_NO_MEMORY, "No cursor on the delta.");
  TDSCursor* cursor = view->cursor.p;
  cursor->MoveToBOF();
  while (cursor->MoveRelative(1) == ERR_NONE) {
    std::vector<unsigned char> record(props.recordSize, 0);
    unsigned char attribute = 0;
    if ((status = cursor->GetCurrentRecord(record.data())) != ERR_NONE ||
        (status = cursor->GetRecordAttribute(&attribute)) != ERR_NONE)
      return Failed(status, "A delta row cannot be read.");
    view->statuses.push_back(attribute);
    view->records.push_back(std::move(record));
  }
  return SqlStatus();
}

// The changes in delta row order; a version before a modification must be followed by its new
// version.
bool ListChanges(const DeltaView& view, std::vector<Change>* changes) {
  const auto& s = view.statuses;
  for (uint32_t i = 0; i < s.size(); ++i) {
    const uint32_t row = i + 1;
    if (s[i] & RECSTAT_SUPERSEDED) {
      if (i + 1 >= s.size() || (s[i + 1] & RECSTAT_MODIFIED) == 0) return false;
      changes->push_back({Kind::kModify, row + 1, row});
      ++i;
    } else if (s[i] & RECSTAT_DELETED) {
      changes->push_back({Kind::kDelete, row, row});
    } else if (s[i] & RECSTAT_INSERTED) {
      changes->push_back({Kind::kInsert, row, 0});
    } else {
      return false;
    }
  }
  return true;
}

class Applier {
 public:
  // table: the table to write, as the backend located it.
  Applier(SqlBackend& backend, const DeltaView& view, const ResolveOptions& options,
          const std::vector<std::string>& table)
      : backend_(backend), view_(view), options_(options) {
    table_ = QuoteTable(backend, table);
    for (size_t k = 0; k < view.descs.size(); ++k) {
      const std::string& column = view.context.columns[k];
      mapped_.push_back(!column.empty() && view.descs[k].calculated == 0);
      quoted_.push_back(column.empty() ? std::string() : backend.QuoteIdentifier(column));
      isKey_.push_back(std::find(view.context.key.begin(), view.context.key.end(), column) !=
                           view.context.key.end() &&
                       !column.empty());
      generated_.push_back(!column.empty() &&
                           std::find(view.context.generated.begin(), view.context.generated.end(),
                                     column) != view.context.generated.end());
    }
  }

  bool Ready(std::string* why) const {
    if (table_.empty()) {
      *why = "The table name cannot be quoted.";
      return false;
    }
    for (size_t k = 0; k < quoted_.size(); ++k)
      if (mapped_[k] && quoted_[k].empty()) {
        *why = "A column name cannot be quoted.";
        return false;
      }
    return true;
  }

  // The fields whose columns a change writes: an insert's values (but a generated column's
  // provisional number), a modification's changed fields.
  std::vector<bool> Written(const Change& change) const {
    std::vector<bool> written(mapped_.size(), false);
    if (change.kind == Kind::kDelete) return written;
    for (size_t k = 0; k < mapped_.size(); ++k) {
      SqlValue value;
      if (!mapped_[k] || !Value(change.row, k, &value)) continue;
      if (change.kind == Kind::kInsert &&
          (value.kind == SqlValue::kNull ||
           (generated_[k] && value.kind == SqlValue::kInt && value.i <= 0)))
        continue;
      written[k] = true;
    }
    return written;
  }

  // Runs one change. True when the database took it; else err is filled.
  bool Apply(const Change& change, RefreshRow* refresh, ErrorRow* err) {
    std::string sql;
    std::vector<SqlValue> params;
    if (!Build(change, &sql, &params)) {
      refresh->recordNo = 0;  // nothing to set: the change touches no column of the table
      return true;
    }
    SqlError error;
    if (!backend_.Run("SAVEPOINT tabsql_change", {}, nullptr, &error)) return Database(change, error, err);
    SqlResult result;
    const bool ran = backend_.Run(sql, params, &result, &error);
    if (ran && (change.kind == Kind::kInsert || result.affected == 1)) {
      backend_.Run("RELEASE SAVEPOINT tabsql_change", {}, nullptr, nullptr);
      refresh->recordNo = change.kind == Kind::kDelete ? 0 : change.row;
      if (!result.rows.empty()) Spread(result.rows[0], &refresh->values);
      return true;
    }
    SqlError ignored;
    backend_.Run("ROLLBACK TO SAVEPOINT tabsql_change", {}, nullptr, &ignored);
    backend_.Run("RELEASE SAVEPOINT tabsql_change", {}, nullptr, &ignored);
    if (!ran) return Database(change, error, err);
    err->recordNo = change.row;
    err->code = ERR_RECORD_NOT_FOUND;
    ReadBack(change, &err->current);
    if (result.affected > 1) {
      err->category = kCategoryDatabase;
      err->message = "More than one record matches the change";
    } else if (err->current.empty() && HasKey()) {
      err->category = kCategoryRecordDeleted;
      err->message = "Record deleted by another user";
    } else {
      err->category = kCategoryRecordChanged;
      err->message = "Record changed by another user";
    }
    err->context = KindName(change.kind);
    return false;
  }

 private:
  static const char* KindName(Kind kind) {
    switch (kind) {
      case Kind::kInsert:
        return "insert";
      case Kind::kModify:
        return "update";
      default:
        return "delete";
    }
  }

  bool Database(const Change& change, const SqlError& error, ErrorRow* err) {
    err->cause = error;
    err->recordNo = change.row;
    err->message = error.message;
    err->context = KindName(change.kind);
    if (!error.state.empty()) err->context += " " + error.state;
    switch (error.kind) {
      case SqlErrorKind::kUniqueViolation:
        err->code = ERR_KEY_VIOLATION;
        err->category = kCategoryKeyViolation;
        break;
      case SqlErrorKind::kConstraintViolation:
        err->code = ERR_CONSTRAINT_FAILED;
        err->category = kCategoryConstraint;
        break;
      default:
        err->code = error.code;
        err->category = kCategoryDatabase;
    }
    if (error.kind != SqlErrorKind::kTimeout) ReadBack(change, &err->current);
    return false;
  }

  const unsigned char* Record(uint32_t row) const { return view_.records[row - 1].data(); }

  // The value of field k of a delta row; false when it is marked unchanged.
  bool Value(uint32_t row, size_t k, SqlValue* value) const {
    return FieldToSql(view_.cursor.p, view_.descs[k], static_cast<uint32_t>(k + 1), Record(row),
                      value);
  }

  std::string Columns() const {
    std::string out;
    for (size_t k = 0; k < mapped_.size(); ++k) {
      if (!mapped_[k]) continue;
      if (!out.empty()) out += ", ";
      out += quoted_[k];
    }
    return out;
  }

  // A returned row (mapped columns only) spread over one value per field.
  void Spread(const std::vector<SqlValue>& row, std::vector<SqlValue>* values) const {
    values->assign(mapped_.size(), SqlValue::Null());
    size_t c = 0;
    for (size_t k = 0; k < mapped_.size() && c < row.size(); ++k)
      if (mapped_[k]) (*values)[k] = row[c++];
  }

  // Appends "col = ?" (key) or the NULL-safe comparison to the WHERE clause.
  void Compare(size_t k, const SqlValue& value, std::string* where, std::vector<SqlValue>* params) {
    *where += where->empty() ? " WHERE " : " AND ";
    params->push_back(value);
    const std::string placeholder = backend_.Placeholder(static_cast<int>(params->size()));
    const uint32_t type = view_.descs[k].fieldType;
    const SqlType comparable = type == FLDTYPE_TIMESTAMP ? SqlType::kTimestamp :
                               type == FLDTYPE_TIME      ? SqlType::kTime :
                                                           SqlType::kUnknown;
    if (isKey_[k] && value.kind != SqlValue::kNull)
      *where += quoted_[k] + " = " + placeholder;  // the key as it is, so that its index serves
    else
      *where += backend_.Comparable(quoted_[k], comparable) + " " + backend_.NullSafeEqual() +
                " " + backend_.Comparable(placeholder, comparable);
  }

  bool HasKey() const { return std::find(isKey_.begin(), isKey_.end(), true) != isKey_.end(); }

  // The WHERE clause that finds the original row of a change: its key, and by the mode the
  // original values of the fields set (given) or of every field.
  void Where(uint32_t original, const std::vector<bool>& set, bool all, std::string* where,
             std::vector<SqlValue>* params) {
    const bool keyed = HasKey();
    for (size_t k = 0; k < mapped_.size(); ++k) {
      if (!mapped_[k] || view_.descs[k].fieldType == FLDTYPE_BLOB) continue;
      const bool wanted = isKey_[k] || !keyed || all || (set.size() > k && set[k]);
      SqlValue value;
      if (wanted && Value(original, k, &value)) Compare(k, value, where, params);
    }
  }

  bool Build(const Change& change, std::string* sql, std::vector<SqlValue>* params) {
    const std::string returning = " RETURNING " + Columns();
    if (change.kind == Kind::kDelete) {
      std::string where;
      Where(change.original, {}, options_.mode == UpdateMode::kAll, &where, params);
      *sql = "DELETE FROM " + table_ + where;
      return true;
    }
    const std::vector<bool> written = Written(change);
    std::string columns, values, sets;
    for (size_t k = 0; k < mapped_.size(); ++k) {
      SqlValue value;
      if (!written[k] || !Value(change.row, k, &value)) continue;
      params->push_back(value);
      const std::string placeholder = backend_.Placeholder(static_cast<int>(params->size()));
      if (!columns.empty()) {
        columns += ", ";
        values += ", ";
      }
      columns += quoted_[k];
      values += placeholder;
      sets += (sets.empty() ? "" : ", ") + quoted_[k] + " = " + placeholder;
    }
    if (change.kind == Kind::kInsert) {
      *sql = "INSERT INTO " + table_ +
             (columns.empty() ? " DEFAULT VALUES" : " (" + columns + ") VALUES (" + values + ")") +
             returning;
      return true;
    }
    if (sets.empty()) return false;
    std::vector<bool> set = written;
    if (options_.mode == UpdateMode::kKey) std::fill(set.begin(), set.end(), false);
    std::string where;
    Where(change.original, set, options_.mode == UpdateMode::kAll, &where, params);
    *sql = "UPDATE " + table_ + " SET " + sets + where + returning;
    return true;
  }

  // The row as the database holds it now, found by the key of the change's original (the new
  // row's key for an insert); empty when it is gone or the table has no key.
  void ReadBack(const Change& change, std::vector<SqlValue>* values) {
    values->clear();
    if (!HasKey()) return;
    const uint32_t source = change.kind == Kind::kInsert ? change.row : change.original;
    std::string where;
    std::vector<SqlValue> params;
    for (size_t k = 0; k < mapped_.size(); ++k) {
      SqlValue value;
      if (isKey_[k] && mapped_[k] && Value(source, k, &value)) Compare(k, value, &where, &params);
    }
    SqlResult result;
    SqlError error;
    if (!backend_.Run("SELECT " + Columns() + " FROM " + table_ + where, params, &result, &error) ||
        result.rows.size() != 1)
      return;
    Spread(result.rows[0], values);
  }

  SqlBackend& backend_;
  const DeltaView& view_;
  const ResolveOptions& options_;
  std::string table_;
  std::vector<bool> mapped_;
  std::vector<std::string> quoted_;
  std::vector<bool> isKey_;
  std::vector<bool> generated_;
};

// The fields of the error or refresh packet: the leading fields, then the delta's.
std::vector<DSFLDDesc> PacketFields(const std::vector<DSFLDDesc>& lead,
                                    const std::vector<DSFLDDesc>& data) {
  std::vector<DSFLDDesc> fields = lead;
  for (DSFLDDesc desc : data) {
    desc.length = desc.offset = desc.nullOffset = 0;
    desc.attributes &= ~(FLDATTR_READONLY | FLDATTR_REQUIRED);
    if (desc.subType == FLDSUBTYPE_AUTOINC) desc.subType = 0;
    desc.calculated = 0;
    fields.push_back(desc);
  }
  return fields;
}

DSFLDDesc Field(const char* name, uint32_t type, uint32_t width = 0) {
  DSFLDDesc desc;
  memset(&desc, 0, sizeof desc);
  strncpy(desc.name, name, sizeof desc.name - 1);
  desc.fieldType = type;
  desc.width = width;
  return desc;
}

// Makes a dataset of these fields and rows (each row one value per field) and saves it.
SqlStatus MakePacket(const std::vector<DSFLDDesc>& fields, const char* name,
                     const std::vector<std::vector<SqlValue>>& rows, SAFEARRAY** packet) {
  Ref<TDSBASE> ds;
  ds.p = NewDataset();
  if (ds.p == nullptr) return Failed(ERR_NO_MEMORY, "No dataset.");
  std::vector<DSFLDDesc> descs = fields;
  DSStatus status = ds.p->Create(static_cast<uint32_t>(descs.size()), descs.data(), name);
  if (status != ERR_NONE) return Failed(status, "The packet's dataset cannot be made.");
  DSProps props;
  ds.p->GetProps(&props);
  ds.p->GetFieldDescs(descs.data());
  Ref<TDSCursor> cursor;
  cursor.p = NewCursor(ds.p);
  if (cursor.p == nullptr) return Failed(ERR_NO_MEMORY, "No cursor.");
  ds.p->SetPropA(DSPROP_LOG_CHANGES, 0);
  std::vector<unsigned char> record(props.recordSize, 0);
  for (const auto& row : rows) {
    cursor.p->InitRecord(record.data());
    for (uint32_t k = 1; k <= descs.size(); ++k) {
      // A value the field cannot hold stays blank: the row still reports the error.
      if (!SqlToField(cursor.p, descs[k - 1], k, row[k - 1], record.data(), nullptr))
        cursor.p->PutField(record.data(), k, nullptr);
    }
    if ((status = cursor.p->InsertRecord(record.data())) != ERR_NONE)
      return Failed(status, "A row of the packet cannot be added.");
  }
  if ((status = ds.p->StreamDS(packet)) != ERR_NONE)
    return Failed(status, "The packet cannot be saved.");
  return SqlStatus();
}

}  // namespace

ResolveResult::~ResolveResult() {
  SafeArrayDestroy(errorPacket);
  SafeArrayDestroy(refreshPacket);
}

SqlStatus Resolve(SqlBackend& backend, SAFEARRAY* delta, const ResolveOptions& options,
                  ResolveResult* result) {
  SafeArrayDestroy(result->errorPacket);
  SafeArrayDestroy(result->refreshPacket);
  result->errorPacket = result->refreshPacket = nullptr;
  result->committed = false;
  result->applied = result->errors = 0;
  result->refusal = Refusal::kNone;
  auto refuse = [&](Refusal why, const std::string& message) {
    result->refusal = why;
    return Failed(ERR_INVALID_PARAMETER, message);
  };
  if (options.table.empty())
    return refuse(Refusal::kNoTable,
                  "No table is given that the delta may write: the table a delta names is its "
                  "sender's claim, so only the table the host names is written.");
  DeltaView view;
  SqlStatus out = LoadDelta(delta, &view);
  if (!out.ok()) return out;
  std::vector<Change> changes;
  if (!ListChanges(view, &changes))
    return Failed(ERR_PACKET_MISMATCH, "The delta's rows are not a list of changes.");

  SqlError error;
  TableLocation location;
  if (!backend.LocateTable(options.table, &location, &error))
    return Failed(ERR_NOT_APPLICABLE,
                  "The table " + ShowTable(options.table) + " cannot be written: " + error.message,
                  &error);
  if (location.system)
    return refuse(
        Refusal::kSystemTable,
        "The table " + ShowTable(options.table) +
            (location.table != options.table ? " (" + ShowTable(location.table) + ")" : "") +
            " is a system catalogue of the database; no delta may write it.");
  if (view.context.table != options.table)
    return refuse(Refusal::kOtherTable, "The delta names the table " +
                                            ShowTable(view.context.table) + ", not " +
                                            ShowTable(options.table) + ", the one it may write.");
  const size_t deletes = static_cast<size_t>(std::count_if(
      changes.begin(), changes.end(), [](const Change& c) { return c.kind == Kind::kDelete; }));
  if (options.maxChanges >= 0 && changes.size() > static_cast<size_t>(options.maxChanges))
    return refuse(Refusal::kTooManyChanges,
                  "The delta holds " + Count(changes.size(), "change") + ", more than the " +
                      std::to_string(options.maxChanges) + " a delta may hold.");
  if (options.maxDeletes >= 0 && deletes > static_cast<size_t>(options.maxDeletes))
    return refuse(Refusal::kTooManyDeletes,
                  "The delta deletes " + Count(deletes, "row") + ", more than the " +
                      std::to_string(options.maxDeletes) + " a delta may delete.");
  std::vector<std::string> key;
  if (!backend.PrimaryKey(location.table, &key, &error))
    return Failed(ERR_NOT_APPLICABLE, error.message, &error);
  if (!key.empty() && key != view.context.key)
    return refuse(Refusal::kKey, "The delta's key (" + ShowList(view.context.key) +
                                     ") is not the table's primary key (" + ShowList(key) + ").");
  Applier applier(backend, view, options, location.table);
  std::string why;
  if (!applier.Ready(&why)) return Failed(ERR_INVALID_PARAMETER, why);
  if (!options.columns.empty()) {
    for (const Change& change : changes) {
      const std::vector<bool> written = applier.Written(change);
      for (size_t k = 0; k < written.size(); ++k) {
        const std::string& column = view.context.columns[k];
        if (written[k] && std::find(options.columns.begin(), options.columns.end(), column) ==
                              options.columns.end())
          return refuse(Refusal::kColumn, "The delta writes the column " + Printable(column) +
                                              " (delta row " + std::to_string(change.row) +
                                              "), which is not among those it may write: " +
                                              ShowList(options.columns) + ".");
      }
    }
  }

  if (!backend.BeginWrite(options.timeoutMs, &error))
    return Failed(ERR_NOT_APPLICABLE, StepFailed("begin", error, options.timeoutMs), &error);
  std::vector<ErrorRow> errors;
  std::vector<RefreshRow> refreshed;
  uint32_t tried = 0;
  for (const Change& change : changes) {
    RefreshRow refresh{0, {}};
    ErrorRow err{{}, 0, 0, 0, {}, {}, {}};
    const bool applied = applier.Apply(change, &refresh, &err);
    if (options.progress != nullptr)
      options.progress(options.progressData, ++tried, static_cast<uint32_t>(changes.size()));
    if (applied) {
      ++result->applied;
      if (refresh.recordNo != 0 && !refresh.values.empty()) refreshed.push_back(refresh);
      continue;
    }
    if (err.cause.kind == SqlErrorKind::kTimeout) {
      // The database was busy, not refusing the change: nothing of the delta is kept.
      SqlError ignored;
      backend.Run("ROLLBACK", {}, nullptr, &ignored);
      result->applied = 0;
      return Failed(ERR_NOT_APPLICABLE,
                    "Delta row " + std::to_string(change.row) + " was not applied within " +
                        TimeoutText(options.timeoutMs) + ", so nothing was: " + err.message,
                    &err.cause);
    }
    errors.push_back(err);
    if (options.maxErrors >= 0 && errors.size() > static_cast<size_t>(options.maxErrors)) break;
  }
  result->errors = static_cast<uint32_t>(errors.size());
  const bool commit = options.maxErrors < 0 || errors.size() <= static_cast<size_t>(options.maxErrors);
  if (commit) {
    if (options.commitHook != nullptr) options.commitHook(options.commitHookData, true);
    const bool committed = backend.Run("COMMIT", {}, nullptr, &error);
    if (options.commitHook != nullptr) options.commitHook(options.commitHookData, false);
    if (!committed) {
      SqlError ignored;
      backend.Run("ROLLBACK", {}, nullptr, &ignored);
      return Failed(ERR_NOT_APPLICABLE, StepFailed("commit", error, options.timeoutMs), &error);
    }
    result->committed = true;
  } else {
    backend.Run("ROLLBACK", {}, nullptr, &error);
    refreshed.clear();
  }

  // The error packet.
  std::vector<DSFLDDesc> lead = {Field("ERROR_RECORDNO", FLDTYPE_INT32),
                                 Field("ERROR_MESSAGE", FLDTYPE_STRING, kMessageWidth),
                                 Field("ERROR_RESPONSE", FLDTYPE_INT32),
                                 Field("ERROR_CONTEXT", FLDTYPE_STRING, kMessageWidth),
                                 Field("ERROR_CATEGORY", FLDTYPE_INT32),
                                 Field("ERROR_CODE", FLDTYPE_INT32)};
  const size_t fieldCount = view.descs.size();
  std::vector<std::vector<SqlValue>> rows;
  for (const ErrorRow& err : errors) {
    std::vector<SqlValue> row = {
        SqlValue::Int(err.recordNo),
        SqlValue::Text(Cut(err.message, kMessageWidth)),
        SqlValue::Int(result->committed ? kResponseCommitted : kResponseRolledBack),
        SqlValue::Text(Cut(err.context, kMessageWidth)),
        SqlValue::Int(err.category),
        SqlValue::Int(err.code)};
    for (size_t k = 0; k < fieldCount; ++k)
      row.push_back(err.current.empty() ? SqlValue::Null() : err.current[k]);
    rows.push_back(std::move(row));
  }
  out = MakePacket(PacketFields(lead, view.descs), "ERRORS", rows, &result->errorPacket);
  if (!out.ok()) return out;

  rows.clear();
  for (const RefreshRow& r : refreshed) {
    std::vector<SqlValue> row = {SqlValue::Int(r.recordNo)};
    row.insert(row.end(), r.values.begin(), r.values.end());
    rows.push_back(std::move(row));
  }
  return MakePacket(PacketFields({Field("DELTA_RECORDNO", FLDTYPE_INT32)}, view.descs), "REFRESH",
                    rows, &result->refreshPacket);
}

}  // namespace tabsql
