// tabcore import: a CSV file to a data packet, with the field types inferred from the values or
// given, and optionally a unique key that becomes the default order.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>

#include <fmt/format.h>

#include "commands.h"
#include "text.h"

namespace cli {

namespace {

struct ImportOptions {
  std::string file;
  std::string out;
  std::vector<std::string> types;
  std::string key;
  std::string name;
  std::string delimiter = ",";
};

bool AllDigits(const std::string& s, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// What the values of one column have in common, gathered value by value.
struct Inference {
  bool any = false;
  bool boolean = true, integer = true, decimal = true, number = true;
  bool date = true, timestamp = true, time = true;
  size_t maxLength = 0;
  size_t intDigits = 0;  // the most digits before the point (integers and decimals)
  long scale = -1;       // the number of decimals all decimal values share; -2 when they differ
  bool fitsInt32 = true, fitsInt64 = true;

  void Add(const std::string& v) {
    any = true;
    maxLength = std::max(maxLength, v.size());
    std::string lower;
    for (char c : v) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (lower != "true" && lower != "false") boolean = false;
    size_t sign = (!v.empty() && v[0] == '-') ? 1 : 0;
    size_t point = v.find('.');
    size_t end = point == std::string::npos ? v.size() : point;
    // A leading zero ("007") is kept as text: such values are codes, not numbers.
    bool leadingZero = end - sign > 1 && v[sign] == '0';
    bool digits = AllDigits(v, sign, end) && !leadingZero;
    if (point != std::string::npos || !digits) {
      integer = false;
    } else {
      intDigits = std::max(intDigits, end - sign);
      errno = 0;
      long long x = strtoll(v.c_str(), nullptr, 10);
      if (errno) fitsInt64 = fitsInt32 = false;
      else if (x < INT32_MIN || x > INT32_MAX) fitsInt32 = false;
    }
    if (point == std::string::npos || !digits || !AllDigits(v, point + 1, v.size())) {
      decimal = false;
    } else {
      intDigits = std::max(intDigits, end - sign);
      long s = static_cast<long>(v.size() - point - 1);
      scale = (scale == -1 || scale == s) ? s : -2;
    }
    char* stop = nullptr;
    if (v.empty() || isspace(static_cast<unsigned char>(v[0])) || leadingZero) number = false;
    else {
      strtod(v.c_str(), &stop);
      if (*stop != 0) number = false;
    }
    if (date && !IsDateText(v)) date = false;
    if (time && !IsTimeText(v)) time = false;
    if (timestamp && !IsTimestampText(v)) timestamp = false;
  }

  // The field type the values call for.
  void Decide(DSFLDDesc* f) const {
    f->width = 0;
    f->decimals = 0;
    if (!any) {
      f->fieldType = FLDTYPE_STRING;
      f->width = 1;
    } else if (boolean) {
      f->fieldType = FLDTYPE_BOOL16;
    } else if (integer && fitsInt32) {
      f->fieldType = FLDTYPE_INT32;
    } else if (integer && fitsInt64) {
      f->fieldType = FLDTYPE_INT64;
    } else if (integer && intDigits <= 64) {
      f->fieldType = FLDTYPE_BCD;
      f->width = static_cast<uint32_t>(intDigits);
    } else if (decimal && scale >= 0 && intDigits + static_cast<size_t>(scale) <= 64) {
      f->fieldType = FLDTYPE_BCD;
      f->width = static_cast<uint32_t>(std::max<size_t>(intDigits + static_cast<size_t>(scale), 1));
      f->decimals = static_cast<uint32_t>(scale);
    } else if (number) {
      f->fieldType = FLDTYPE_FLOAT;
    } else if (date) {
      f->fieldType = FLDTYPE_DATE;
    } else if (timestamp) {
      f->fieldType = FLDTYPE_TIMESTAMP;
    } else if (time) {
      f->fieldType = FLDTYPE_TIME;
    } else if (maxLength <= 255) {
      f->fieldType = FLDTYPE_STRING;
      f->width = static_cast<uint32_t>(std::max<size_t>(maxLength, 1));
    } else {
      f->fieldType = FLDTYPE_BLOB;
    }
  }
};

int RunImport(const ImportOptions& o) {
  if (o.delimiter.size() != 1)
    throw Failure(EXIT_USAGE, "--delimiter takes one character");
  std::vector<CsvRecord> records = ReadCsv(o.file, o.delimiter[0]);
  if (records.empty()) throw Failure(EXIT_INPUT, o.file + ": no header line");
  const CsvRecord& header = records[0];
  const size_t n = header.cells.size();
  std::vector<DSFLDDesc> fields(n);
  std::map<std::string, size_t> seen;
  for (size_t c = 0; c < n; ++c) {
    const std::string name = header.cells[c].value_or("");
    if (name.empty())
      throw Failure(EXIT_INPUT, fmt::format("{}: line {}, column {}: the header names no field", o.file, header.line, c + 1));
    if (name.size() >= DS_NAME_LENGTH)
      throw Failure(EXIT_INPUT, fmt::format("{}: line {}, column {}: field name '{}' is longer than {} characters",
                                            o.file, header.line, c + 1, name, DS_NAME_LENGTH - 1));
    std::string lower;
    for (char ch : name) lower += static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    if (!seen.emplace(lower, c).second)
      throw Failure(EXIT_INPUT, fmt::format("{}: line {}, column {}: field '{}' named twice", o.file, header.line, c + 1, name));
    memcpy(fields[c].name, name.data(), name.size());
  }
  for (size_t r = 1; r < records.size(); ++r)
    if (records[r].cells.size() != n)
      throw Failure(EXIT_INPUT, fmt::format("{}: line {}: {} value{}, the header has {}", o.file, records[r].line,
                                            records[r].cells.size(), records[r].cells.size() == 1 ? "" : "s", n));

  // Given types first; the rest inferred from the values.
  std::vector<bool> given(n, false);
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
    bool needWidth = given[c] && fields[c].width == 0 &&
                     (fields[c].fieldType == FLDTYPE_STRING || fields[c].fieldType == FLDTYPE_UNICODE ||
                      fields[c].fieldType == FLDTYPE_VARBYTES || fields[c].fieldType == FLDTYPE_BYTES ||
                      fields[c].fieldType == FLDTYPE_BCD);
    if (given[c] && !needWidth) continue;
    Inference inference;
    for (size_t r = 1; r < records.size(); ++r)
      if (records[r].cells[c]) inference.Add(*records[r].cells[c]);
    if (!given[c]) {
      inference.Decide(&fields[c]);
    } else if (fields[c].fieldType == FLDTYPE_BCD) {
      DSFLDDesc guess;
      inference.Decide(&guess);
      fields[c].width = std::max<uint32_t>(guess.fieldType == FLDTYPE_BCD ? guess.width : 18, 1);
      fields[c].decimals = guess.fieldType == FLDTYPE_BCD ? guess.decimals : 0;
    } else {
      size_t width = std::max<size_t>(inference.maxLength, 1);
      if (fields[c].fieldType == FLDTYPE_UNICODE) width *= 2;
      if (fields[c].fieldType == FLDTYPE_VARBYTES || fields[c].fieldType == FLDTYPE_BYTES)
        width = inference.maxLength > 2 ? (inference.maxLength - 2) / 2 : 1;  // 0x and two digits a byte
      if (width > 255)
        throw Failure(EXIT_INPUT, fmt::format("{}: field '{}' has values of {} bytes, more than a {} field takes; use blob",
                                              o.file, fields[c].name, width, TypeName(fields[c])));
      fields[c].width = static_cast<uint32_t>(std::max<size_t>(width, 1));
    }
  }

  Dataset data;
  std::string name = o.name;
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
    std::vector<uint8_t> value(4, 0);
    std::vector<std::string> keys = SplitList(o.key);
    if (keys.size() > DS_MAX_KEY_FIELDS) throw Failure(EXIT_USAGE, "--key: at most 16 fields");
    uint32_t count = static_cast<uint32_t>(keys.size());
    memcpy(value.data(), &count, 4);
    for (const std::string& k : keys) {
      uint32_t number = data.RequireField(k);
      if (data.fields()[number - 1].fieldType == FLDTYPE_BLOB)
        throw Failure(EXIT_USAGE, fmt::format("--key: field {} holds long text (a BLOB) and cannot be a key", k));
      value.push_back(static_cast<uint8_t>(number & 0xff));
      value.push_back(static_cast<uint8_t>(number >> 8));
    }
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
        cursor->PutField(record.data(), c + 1, nullptr);
      } else if (!PutText(cursor.get(), data.fields()[c], record.data(), c + 1, *cell, &error)) {
        throw Failure(EXIT_INPUT, fmt::format("{}: line {}, column {} ({}): '{}': {}", o.file, records[r].line, c + 1,
                                              data.fields()[c].name, *cell, error));
      }
    }
    DSStatus status = cursor->InsertRecord(record.data());
    if (status != ERR_NONE)
      throw Failure(status == ERR_NO_MEMORY ? EXIT_REFUSED : EXIT_INPUT,
                    fmt::format("{}: line {}: row refused: {}", o.file, records[r].line, StatusText(status, data.ds())));
    if (progress && r % 50000 == 0) fmt::print(stderr, "\rimporting: {} of {} rows", r, records.size() - 1);
  }
  if (progress) fmt::print(stderr, "\r\033[K");
  data.ds()->SetPropA(DSPROP_LOG_CHANGES, 1);
  data.Save(o.out);
  return EXIT_OK;
}

}  // namespace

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
      "An empty unquoted value is NULL; \"\" is an empty string. Inferred types: bool16 (true/false), "
      "int32, int64, bcd(p,s) when every value has the same number of decimals, float, date "
      "(yyyy-mm-dd), timestamp (yyyy-mm-dd hh:mm:ss[.fff]), time (hh:mm:ss), string(width of the "
      "longest value), blob past 255 characters. Numbers with a leading zero stay text.");
  sub->callback([run, o] { *run = [o] { return RunImport(*o); }; });
}

}  // namespace cli
