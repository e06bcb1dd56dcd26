// tabcore show: what a packet holds (fields, parameters, counts, pending changes) and its rows.
#include <string.h>

#include <memory>

#include <fmt/format.h>

#include "commands.h"
#include "text.h"

namespace cli {

// Decides right alignment for a field's column in the printed tables.
bool IsNumeric(uint32_t t) {
  switch (t) {
    case FLDTYPE_INT8: case FLDTYPE_UINT8: case FLDTYPE_INT16: case FLDTYPE_UINT16:
    case FLDTYPE_INT32: case FLDTYPE_UINT32: case FLDTYPE_INT64: case FLDTYPE_UINT64:
    case FLDTYPE_FLOAT: case FLDTYPE_BCD:
      return true;
    default:
      return false;
  }
}

// Returns one cell per field, with field numbers counted from 1. Blank fields print as "NULL" and
// unchanged ones as a middle dot, so the two can be told apart in a row.
std::vector<std::string> RowCells(TDSCursor* cursor, const std::vector<DSFLDDesc>& fields,
                                  const unsigned char* record) {
  std::vector<std::string> cells;
  for (uint32_t f = 1; f <= fields.size(); ++f) {
    switch (FieldPresence(cursor, record, f)) {
      case Presence::kBlank: cells.push_back("NULL"); break;
      case Presence::kUnchanged: cells.push_back("·"); break;
      case Presence::kValue: cells.push_back(FormatValue(cursor, fields[f - 1], record, f)); break;
    }
  }
  return cells;
}

namespace {

// A limit of -1 means no limit; the --limit validator accepts only digits, so -1 can only come
// from this default.
struct ShowOptions {
  std::string file;
  std::string order;
  std::string sort;
  bool desc = false;
  std::string filter;
  std::string range;
  long limit = -1;
  bool changes = false;
  bool rowsOnly = false;
  bool noRows = false;
};

// Joins the words with commas and gives an empty string when the field has none of these
// attributes.
std::string Attributes(const DSFLDDesc& f) {
  std::vector<std::string> words;
  if (f.subType == FLDSUBTYPE_AUTOINC) words.push_back("autoinc");
  else if (f.subType != 0) words.push_back(fmt::format("subtype {}", f.subType));
  if (f.attributes & FLDATTR_READONLY) words.push_back("read-only");
  if (f.attributes & FLDATTR_REQUIRED) words.push_back("required");
  if (f.calculated) words.push_back("calculated");
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : ", ") + w;
  return text;
}

// A parameter value by its type word: class in bits 16..21, width in bits 0..15, bit 22 a
// variable-length value, bit 23 an array (a 32-bit count, then the elements).
std::string ParamValue(uint32_t typeWord, uint32_t length, const unsigned char* v) {
  const uint32_t width = typeWord & 0xffff, kind = (typeWord >> 16) & 0x3f;
  // Copies w bytes into a zeroed 64-bit value in host byte order. Class 3 prints as true or false,
  // and class 1 is sign-extended by shifting left and back: with w = 2 and bytes ff ff, x =
  // 0xffff, the shift is 48, and the result is -1.
  auto number = [&](const unsigned char* p, uint32_t w) -> std::string {
    uint64_t x = 0;
    memcpy(&x, p, w);
    if (kind == 3) return x ? "true" : "false";
    if (kind == 1) {
      int shift = static_cast<int>(64 - 8 * w);
      return fmt::format("{}", static_cast<int64_t>(x << shift) >> shift);
    }
    return fmt::format("{}", x);
  };
  // Only widths of 1, 2, 4 and 8 bytes are read as numbers; any other width is shown as a byte
  // count or as hex.
  bool integer = (kind == 1 || kind == 2 || kind == 3) && (width == 1 || width == 2 || width == 4 || width == 8);
  if (typeWord & 0x00800000) {
    if (length < 4) return "[]";
    uint32_t count = 0;
    memcpy(&count, v, 4);
    std::string text = "[";
    // Elements are read only while they lie wholly inside length. After 16 of them the list stops,
    // so a count of 20 prints 16 values and then ", … 20 in all".
    for (uint32_t i = 0; i < count && 4 + (i + 1) * static_cast<uint64_t>(width) <= length; ++i) {
      if (i) text += ", ";
      text += integer ? number(v + 4 + i * width, width) : fmt::format("{} bytes", width);
      if (i == 15 && count > 16) {
        text += fmt::format(", … {} in all", count);
        break;
      }
    }
    return text + "]";
  }
  // Classes 9 and 10 print as text, with trailing zero bytes dropped.
  if (kind == 9 || kind == 10) {
    std::string s(reinterpret_cast<const char*>(v), length);
    while (!s.empty() && s.back() == 0) s.pop_back();
    return s;
  }
  // A scalar prints as a number only when its length is exactly its width; anything else is shown
  // as hex of at most 32 bytes, with "…" when longer.
  if (integer && length == width) return number(v, width);
  std::string hex = "0x";
  for (uint32_t i = 0; i < length && i < 32; ++i) hex += fmt::format("{:02x}", v[i]);
  return length > 32 ? hex + "…" : hex;
}

// Prints, in order: the title line, the row count, the pending changes (data packets only, not
// deltas), the field table, and the parameter table (only when there are parameters).
void PrintInfo(const Dataset& data, const ShowOptions& o) {
  DSProps props;
  memset(&props, 0, sizeof props);
  data.ds()->GetProps(&props);
  const bool delta = data.IsDelta();
  fmt::print("{}: {}dataset{}\n", Escaped(o.file), delta ? "delta " : "",
             props.name[0] ? fmt::format(" \"{}\"", Escaped(props.name)) : "");
  fmt::print("rows: {}", data.Prop(DSPROP_RECORD_COUNT));
  if (props.readOnly) fmt::print(", read-only");
  fmt::print("\n");

  // Pending changes, net, as a delta would carry them.
  if (!delta) {
    TDSBASE* pending = nullptr;
    // ERR_DELTA_EMPTY is the normal answer when nothing is pending, not an error.
    DSStatus status = data.ds()->GetDelta(&pending);
    if (status == ERR_DELTA_EMPTY) {
      fmt::print("pending changes: none\n");
    } else if (status == ERR_NONE) {
      Dataset changes;
      changes.Adopt(pending);
      Cursor c(changes);
      unsigned counts[3] = {0, 0, 0};
      while (c->MoveRelative(1) == ERR_NONE) {
        unsigned char s = 0;
        c->GetRecordAttribute(&s);
        // Inserted is tested first, so a record with more than one of these bits is counted once,
        // and as an insertion.
        if (s & RECSTAT_INSERTED) ++counts[0];
        else if (s & RECSTAT_MODIFIED) ++counts[1];
        else if (s & RECSTAT_DELETED) ++counts[2];
      }
      fmt::print("pending changes: {} ({} inserted, {} modified, {} deleted)\n",
                 counts[0] + counts[1] + counts[2], counts[0], counts[1], counts[2]);
    } else {
      fmt::print("pending changes: cannot be read: {}\n", Escaped(StatusText(status, data.ds())));
    }
  }

  Table fields;
  fields.headers = {"#", "field", "type", "attributes"};
  fields.rightAligned = {true, false, false, false};
  for (size_t i = 0; i < data.fields().size(); ++i) {
    const DSFLDDesc& f = data.fields()[i];
    fields.rows.push_back({std::to_string(i + 1), f.name, TypeName(f), Attributes(f)});
  }
  fmt::print("\n");
  PrintTable(stdout, fields, TerminalWidth());

  Table params;
  params.headers = {"parameter", "field", "value"};
  // Field 0 holds the dataset's own parameters and 1..n each field's. Each field's indexes run
  // from 1 until GetOptParameter reports an error.
  for (uint32_t field = 0; field <= data.fields().size(); ++field) {
    for (uint32_t index = 1;; ++index) {
      char* name = nullptr;
      char* value = nullptr;
      uint32_t typeWord = 0, length = 0;
      if (data.ds()->GetOptParameter(index, field, &name, &typeWord, &length, &value) != ERR_NONE)
        break;
      params.rows.push_back({name ? name : "", field ? data.fields()[field - 1].name : "",
                             ParamValue(typeWord, length, reinterpret_cast<unsigned char*>(value))});
    }
  }
  if (!params.rows.empty()) {
    fmt::print("\n");
    PrintTable(stdout, params, TerminalWidth());
  }
}

// Puts the bounds of --range LOW..HIGH on the first key field of the cursor's order.
void ApplyRange(const Dataset& data, TDSCursor* cursor, const std::string& range) {
  size_t dots = range.find("..");
  if (dots == std::string::npos)
    throw Failure(EXIT_USAGE, fmt::format("--range '{}': give LOW..HIGH (either may be left out)", range));
  DSIDXDesc index;
  memset(&index, 0, sizeof index);
  cursor->GetIndexDescs(1, &index);
  // Without an order there is no key field for the bounds to apply to.
  if (index.fieldCount == 0)
    throw Failure(EXIT_USAGE, "--range needs an order on a field: give --sort FIELD");
  const uint32_t number = index.fields[0];
  const DSFLDDesc& field = data.fields()[number - 1];
  std::vector<unsigned char> low(data.RecordSize(), 0), high(data.RecordSize(), 0);
  std::string bounds[2] = {range.substr(0, dots), range.substr(dots + 2)};
  unsigned char* keys[2] = {low.data(), high.data()};
  for (int i = 0; i < 2; ++i) {
    std::string error;
    if (!bounds[i].empty() && !PutText(cursor, field, keys[i], number, bounds[i], &error))
      throw Failure(EXIT_USAGE, fmt::format("--range: '{}' for field {}: {}", bounds[i], field.name, error));
  }
  Check(cursor->SetRange(1, bounds[0].empty() ? nullptr : low.data(), 1,
                         bounds[1].empty() ? nullptr : high.data(), 1),
        EXIT_REFUSED, "--range", data.ds());
}

// The order of setup matters. The named order or the sort comes first, and the range after them,
// because ApplyRange reads its key field from the cursor's current order. The filter comes last,
// and then the walk.
int RunShow(const ShowOptions& o) {
  Dataset data;
  data.Load(o.file);
  if (!o.rowsOnly) PrintInfo(data, o);
  if (o.noRows) return EXIT_OK;

  Cursor cursor(data);
  if (o.changes && !o.order.empty())
    throw Failure(EXIT_USAGE, "--changes is the order \"CHANGEINDEX\": give it or --order, not both");
  std::string order = o.changes ? "CHANGEINDEX" : o.order;
  if (!order.empty()) {
    DSStatus status = cursor->UseIndexOrder(order.c_str());
    // When the order is not found, the message lists the dataset's index names so the right one
    // can be picked.
    if (status != ERR_NONE) {
      DSProps props;
      data.ds()->GetProps(&props);
      std::vector<DSIDXDesc> indexes(props.indexCount);
      std::string names;
      if (!indexes.empty() && data.ds()->GetIndexDescs(indexes.data()) == ERR_NONE)
        for (const DSIDXDesc& d : indexes) names += (names.empty() ? "" : ", ") + std::string(d.name);
      throw Failure(EXIT_USAGE, fmt::format("--order {}: {} (orders: {})", order,
                                            StatusText(status, data.ds()), names));
    }
  }
  if (!o.sort.empty()) {
    std::vector<uint32_t> numbers;
    for (const std::string& name : SplitList(o.sort)) numbers.push_back(data.RequireField(name));
    // --desc applies to every sort field, and none of the sort fields ignore case.
    std::vector<int32_t> desc(numbers.size(), o.desc ? 1 : 0), nocase(numbers.size(), 0);
    Check(cursor->SortOnFields(static_cast<uint32_t>(numbers.size()), numbers.data(), desc.data(),
                               nocase.data()),
          EXIT_REFUSED, "--sort " + o.sort, data.ds());
  } else if (o.desc) {
    throw Failure(EXIT_USAGE, "--desc goes with --sort");
  }
  if (!o.range.empty()) ApplyRange(data, cursor.get(), o.range);
  if (!o.filter.empty()) {
    tabcore::ParseResult parsed = tabcore::ParseExpression(o.filter);
    if (!parsed.ok) throw Failure(EXIT_USAGE, "--filter: " + parsed.error);
    uint32_t id = 0;
    Check(cursor->AddFilter(parsed.block.data(), static_cast<uint32_t>(parsed.block.size()), &id),
          EXIT_USAGE, "--filter '" + o.filter + "'", data.ds());
  }

  Table table;
  table.headers.push_back("status");
  table.rightAligned.push_back(false);
  for (const DSFLDDesc& f : data.fields()) {
    table.headers.push_back(f.name);
    table.rightAligned.push_back(IsNumeric(f.fieldType));
  }
  std::vector<unsigned char> record(data.RecordSize() + 1, 0);
  size_t shown = 0, total = 0;
  // Rows are walked from the start until MoveRelative stops; ERR_AT_EOF is the normal end, and any
  // other status is reported as an error.
  cursor->MoveToBOF();
  DSStatus status;
  while ((status = cursor->MoveRelative(1)) == ERR_NONE) {
    ++total;
    // Past the limit, rows are still counted but not read, so the footer can say "(5 of 120
    // rows)". A limit of 0 gives an empty table with the full count.
    if (o.limit >= 0 && shown >= static_cast<size_t>(o.limit)) continue;
    Check(cursor->GetCurrentRecord(record.data()), EXIT_REFUSED, "cannot read a record", data.ds());
    unsigned char attribute = 0;
    cursor->GetRecordAttribute(&attribute);
    std::vector<std::string> row{StatusWord(attribute)};
    for (std::string& cell : RowCells(cursor.get(), data.fields(), record.data())) row.push_back(std::move(cell));
    table.rows.push_back(std::move(row));
    ++shown;
  }
  if (status != ERR_AT_EOF) Check(status, EXIT_REFUSED, "cannot walk the records", data.ds());
  if (!o.rowsOnly) fmt::print("\n");
  PrintTable(stdout, table, TerminalWidth());
  if (shown < total) fmt::print("({} of {} rows)\n", shown, total);
  else fmt::print("({} row{})\n", total, total == 1 ? "" : "s");
  return EXIT_OK;
}

}  // namespace

void AddShow(CLI::App& app, Runner* run) {
  auto o = std::make_shared<ShowOptions>();
  CLI::App* sub = app.add_subcommand("show", "Show a packet: fields, parameters, counts, pending changes and rows");
  sub->add_option("FILE", o->file, "Data or delta packet")->required();
  sub->add_option("--order", o->order, "Walk a named order of the dataset (DEFAULT_ORDER, CHANGEINDEX, ...)");
  sub->add_option("--sort", o->sort, "Sort on fields: FIELD[,FIELD...]");
  sub->add_flag("--desc", o->desc, "Sort descending");
  sub->add_option("--filter", o->filter, "Only rows for which the expression holds, e.g. \"qty > 5 AND name LIKE 'A%'\"");
  sub->add_option("--range", o->range, "LOW..HIGH on the first sort field, inclusive; either end may be left out");
  sub->add_option("--limit", o->limit, "Show at most N rows")
      ->check(CLI::Validator(
          [](std::string& s) {
            // Accepts only digits, fewer than 10 of them so the value fits a long; an empty
            // string, a sign or anything else is refused.
            return !s.empty() && s.size() < 10 && s.find_first_not_of("0123456789") == std::string::npos
                       ? std::string()
                       : std::string("give a whole number, 0 or more");
          },
          "N"));
  sub->add_flag("--changes", o->changes, "Show the pending changes (the order CHANGEINDEX), old versions too");
  sub->add_flag("--rows-only", o->rowsOnly, "Only the rows");
  sub->add_flag("--no-rows", o->noRows, "Everything but the rows");
  sub->callback([run, o] { *run = [o] { return RunShow(*o); }; });
}

}  // namespace cli
