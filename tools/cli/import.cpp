// tabcore import: a CSV file to a data packet, with the field types inferred from the values or
// given, and optionally a unique key that becomes the default order.
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>

#include <fmt/format.h>

#include "commands.h"
#include "guess.h"
#include "text.h"

namespace cli {

namespace {

// Filled in by the options AddImport registers; each entry of types is one "FIELD:TYPE" from a
// --type.
struct ImportOptions {
  std::string file;
  std::string out;
  std::vector<std::string> types;
  std::string key;
  std::string name;
  std::string delimiter = ",";
};

// Reads the whole CSV into memory and treats record 0 as the header. It names the fields, applies
// the given types and infers the rest, then creates the dataset, adds an optional key and inserts
// every row before saving. Any problem throws a Failure with an exit code, so nothing is written
// unless every row was inserted.
int RunImport(const ImportOptions& o) {
  if (o.delimiter.size() != 1)
    throw Failure(EXIT_USAGE, "--delimiter takes one character");
  std::vector<CsvRecord> records = ReadCsv(o.file, o.delimiter[0]);
  // A header with no data lines is accepted and gives an empty dataset whose inferred fields are
  // one-byte strings.
  if (records.empty()) throw Failure(EXIT_INPUT, o.file + ": no header line");
  const CsvRecord& header = records[0];
  const size_t n = header.cells.size();
  std::vector<DSFLDDesc> fields(n);
  std::map<std::string, size_t> seen;
  for (size_t c = 0; c < n; ++c) {
    // A NULL header cell counts as an empty name and is refused just below.
    const std::string name = header.cells[c].value_or("");
    if (name.empty())
      throw Failure(EXIT_INPUT, fmt::format("{}: line {}, column {}: the header names no field", o.file, header.line, c + 1));
    // The name must leave room for a terminating zero inside DS_NAME_LENGTH, so at most
    // DS_NAME_LENGTH - 1 characters are allowed.
    if (name.size() >= DS_NAME_LENGTH)
      throw Failure(EXIT_INPUT, fmt::format("{}: line {}, column {}: field name '{}' is longer than {} characters",
                                            o.file, header.line, c + 1, name, DS_NAME_LENGTH - 1));
    std::string lower;
    for (char ch : name) lower += static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    // Names clash regardless of case ("Price" and "PRICE"). seen maps each lowercased name to its
    // column, and the --type and key lookups reuse it.
    if (!seen.emplace(lower, c).second)
      throw Failure(EXIT_INPUT, fmt::format("{}: line {}, column {}: field '{}' named twice", o.file, header.line, c + 1, name));
    // No terminator is copied; the byte after the name is the zero left by the vector's
    // value-initialisation and the length check above.
    memcpy(fields[c].name, name.data(), name.size());
  }
  // Every row is checked against the header width before any inference, so later loops can index
  // cells[c] freely.
  for (size_t r = 1; r < records.size(); ++r)
    if (records[r].cells.size() != n)
      throw Failure(EXIT_INPUT, fmt::format("{}: line {}: {} value{}, the header has {}", o.file, records[r].line,
                                            records[r].cells.size(), records[r].cells.size() == 1 ? "" : "s", n));

  // Given types first; the rest inferred from the values.
  std::vector<bool> given(n, false);
  // The text is split at the first colon and the field is matched case-insensitively; a later
  // --type for the same field overwrites an earlier one.
  for (const std::string& t : o.types) {
    size_t colon = t.find(':');
    if (colon == std::string::npos)
      throw Failure(EXIT_USAGE, fmt::format("--type '{}': give FIELD:TYPE, e.g. Price:bcd(10,2)", t));
    std::string name = t.substr(0, colon);
    for (char& ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    auto it = seen.find(name);
    if (it == seen.end()) throw Failure(EXIT_USAGE, fmt::format("--type '{}': the CSV has no field '{}'", t, t.substr(0, colon)));
    std::string error;
    if (!ParseTypeSpec(t.substr(colon + 1), &fields[it->second], &error)) throw Failure(EXIT_USAGE, "--type: " + error);
    given[it->second] = true;
  }
  for (size_t c = 0; c < n; ++c) {
    // A given type that has no width after ParseTypeSpec still needs the values scanned to size
    // it; any other given type is left as it was.
    bool needWidth = given[c] && fields[c].width == 0 &&
                     (fields[c].fieldType == FLDTYPE_STRING || fields[c].fieldType == FLDTYPE_UNICODE ||
                      fields[c].fieldType == FLDTYPE_VARBYTES || fields[c].fieldType == FLDTYPE_BYTES ||
                      fields[c].fieldType == FLDTYPE_BCD);
    if (given[c] && !needWidth) continue;
    TypeGuess guess;
    for (size_t r = 1; r < records.size(); ++r)
      if (records[r].cells[c]) guess.Add(*records[r].cells[c]);
    if (!given[c]) {
      guess.Decide(&fields[c]);
    } else if (fields[c].fieldType == FLDTYPE_BCD) {
      // A BCD given without its size takes the one that holds every value.
      uint32_t precision = 18, scale = 0;
      guess.BcdSize(&precision, &scale);
      fields[c].width = precision;
      fields[c].decimals = scale;
    } else {
      size_t width = std::max<size_t>(guess.MaxLength(), 1);
      // A unicode field is given twice the longest value's byte length.
      if (fields[c].fieldType == FLDTYPE_UNICODE) width *= 2;
      if (fields[c].fieldType == FLDTYPE_VARBYTES || fields[c].fieldType == FLDTYPE_BYTES)
        width = guess.MaxLength() > 2 ? (guess.MaxLength() - 2) / 2 : 1;  // 0x and two digits a byte
      // These types hold at most 255 bytes, so wider values are refused rather than cut short.
      if (width > 255)
        throw Failure(EXIT_INPUT, fmt::format("{}: field '{}' has values of {} bytes, more than a {} field takes; use blob",
                                              o.file, fields[c].name, width, TypeName(fields[c])));
      fields[c].width = static_cast<uint32_t>(std::max<size_t>(width, 1));
    }
  }

  Dataset data;
  std::string name = o.name;
  // The default name is the file's last path part without its extension: "dir/prices.csv" gives
  // "prices" and "a.b.csv" gives "a.b". A leading dot (".data") is kept, because the dot must come
  // after position 0.
  if (name.empty()) {
    size_t slash = o.file.find_last_of('/');
    name = o.file.substr(slash == std::string::npos ? 0 : slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  }
  Check(data.ds()->Create(static_cast<uint32_t>(n), fields.data(), name.c_str()), EXIT_INPUT,
        o.file + ": cannot make the dataset", data.ds());
  data.RefreshFields();
  if (!o.key.empty()) {
    // The key value is a 4-byte count followed by each field number as two bytes, low byte first.
    // Fields 1 and 3 give 02 00 00 00 01 00 03 00 on a little-endian host, since the count is
    // copied in host order.
    std::vector<uint8_t> value(4, 0);
    std::vector<std::string> keys = SplitList(o.key);
    if (keys.size() > DS_MAX_KEY_FIELDS) throw Failure(EXIT_USAGE, "--key: at most 16 fields");
    uint32_t count = static_cast<uint32_t>(keys.size());
    memcpy(value.data(), &count, 4);
    for (const std::string& k : keys) {
      // RequireField gives a 1-based field number, hence the - 1 when indexing fields().
      uint32_t number = data.RequireField(k);
      if (data.fields()[number - 1].fieldType == FLDTYPE_BLOB)
        throw Failure(EXIT_USAGE, fmt::format("--key: field {} holds long text (a BLOB) and cannot be a key", k));
      value.push_back(static_cast<uint8_t>(number & 0xff));
      value.push_back(static_cast<uint8_t>(number >> 8));
    }
    // The same bytes go in under both parameter names, so the key and the default order always
    // list the same fields.
    for (const char* param : {"DEFAULT_ORDER", "UNIQUE_KEY"})
      Check(data.ds()->AddOptParameter(0, param, 0x00820002, static_cast<uint32_t>(value.size()), value.data()),
            EXIT_REFUSED, std::string("--key: ") + param, data.ds());
  }

  Cursor cursor(data);
  data.ds()->SetPropA(DSPROP_LOG_CHANGES, 0);  // imported rows are the data, not changes to it
  std::vector<unsigned char> record(data.RecordSize() + 1, 0);
  const bool progress = isatty(STDERR_FILENO) && records.size() > 100000;
  for (size_t r = 1; r < records.size(); ++r) {
    cursor->InitRecord(record.data());
    for (uint32_t c = 0; c < n; ++c) {
      const auto& cell = records[r].cells[c];
      std::string error;
      if (!cell) {
        // A NULL cell is stored by passing a null value pointer.
        cursor->PutField(record.data(), c + 1, nullptr);
      } else if (!PutText(cursor.get(), data.fields()[c], record.data(), c + 1, *cell, &error)) {
        throw Failure(EXIT_INPUT, fmt::format("{}: line {}, column {} ({}): '{}': {}", o.file, records[r].line, c + 1,
                                              data.fields()[c].name, *cell, error));
      }
    }
    DSStatus status = cursor->InsertRecord(record.data());
    // Running out of memory maps to EXIT_REFUSED; any other refusal is blamed on the input and
    // names the CSV line.
    if (status != ERR_NONE)
      throw Failure(status == ERR_NO_MEMORY ? EXIT_REFUSED : EXIT_INPUT,
                    fmt::format("{}: line {}: row refused: {}", o.file, records[r].line, StatusText(status, data.ds())));
    if (progress && r % 50000 == 0) fmt::print(stderr, "\rimporting: {} of {} rows", r, records.size() - 1);
  }
  if (progress) fmt::print(stderr, "\r\033[K");
  // Logging comes back on only after the last row, so none of the imported rows are recorded as
  // changes.
  data.ds()->SetPropA(DSPROP_LOG_CHANGES, 1);
  data.Save(o.out);
  return EXIT_OK;
}

}  // namespace

// The options object is shared by the parser and the callback. The callback only stores a closure
// in *run, so the import runs when main calls run() after parsing has succeeded.
void AddImport(CLI::App& app, Runner* run) {
  auto o = std::make_shared<ImportOptions>();
  CLI::App* sub = app.add_subcommand("import", "Turn a CSV file (with a header line) into a data packet");
  sub->add_option("FILE", o->file, "CSV file")->required();
  sub->add_option("-o,--output", o->out, "Packet file to write")->required();
  sub->add_option("--type", o->types,
                  "FIELD:TYPE, e.g. Price:bcd(10,2), Name:string(40), Born:date (repeatable); "
                  "the other types are inferred")
      ->allow_extra_args(false);
  sub->add_option("--key", o->key, "FIELD[,FIELD...]: a unique key, which becomes the default order");
  sub->add_option("--name", o->name, "Dataset name (default: the file name without its extension)");
  sub->add_option("--delimiter", o->delimiter, "Field delimiter (default ,)");
  sub->footer(
      "An empty unquoted value is NULL; \"\" is an empty string.\n"
      "Inferred types keep every digit: bool16 (true/false); int32, int64; bcd(p,0) for longer whole "
      "numbers of up to 64 digits; bcd(p,s) when every value has a point and the same s decimals; "
      "float when every number has at most 15 significant digits and lies within a double's range "
      "(a double gives those back digit for digit: 0.1 and 1e3 are floats); else bcd(p,s) holding "
      "them all (up to 64 digits, no exponent); else text. Then date (yyyy-mm-dd), timestamp "
      "(yyyy-mm-dd hh:mm:ss[.fff]), time (hh:mm:ss), string(width of the longest value), blob past "
      "255 characters. Numbers with a leading zero, nan, inf and infinity stay text; --type float "
      "takes nan and inf.");
  sub->callback([run, o] { *run = [o] { return RunImport(*o); }; });
}

}  // namespace cli
