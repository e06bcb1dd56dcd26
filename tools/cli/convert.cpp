// tabcore export, delta, diff and edit: a packet out as CSV or JSON, its pending changes as a
// delta packet, two packets compared record by record, and records changed from the command line.
#include <string.h>

#include <map>
#include <memory>

#include <fmt/format.h>

#include "commands.h"
#include "text.h"

namespace cli {

namespace {

// Where text output goes: standard output, or a file written whole at the end.
class Output {
 public:
  explicit Output(const std::string& path) : path_(path) {}
  // An empty path or "-" sends text straight to standard output. Any other path collects it in
  // text_ until Finish, so a failure before Finish leaves that file untouched.
  void Write(const std::string& s) {
    if (path_.empty() || path_ == "-") fwrite(s.data(), 1, s.size(), stdout);
    else text_ += s;
  }
  // Must follow the last Write: buffered text reaches the file only here, and nothing writes it on
  // destruction.
  void Finish() {
    if (!path_.empty() && path_ != "-") WriteFile(path_, std::vector<uint8_t>(text_.begin(), text_.end()));
  }

 private:
  std::string path_;
  std::string text_;
};

struct ExportOptions {
  std::string file;
  std::string out;
  bool csv = false;
  bool json = false;
};

// Values of these types are handed to CsvCell with true as the third argument, as the header names
// are; every other type gets false.
bool IsText(uint32_t type) {
  return type == FLDTYPE_STRING || type == FLDTYPE_UNICODE || type == FLDTYPE_BLOB;
}

int RunExport(const ExportOptions& o) {
  // Equal flags mean both or neither were given; exactly one is accepted.
  if (o.csv == o.json) throw Failure(EXIT_USAGE, "give one of --csv and --json");
  Dataset data;
  data.Load(o.file);
  const bool delta = data.IsDelta();
  Cursor cursor(data);
  Output out(o.out);
  std::vector<unsigned char> record(data.RecordSize() + 1, 0);
  const auto& fields = data.fields();
  if (o.csv) {
    // In a delta every field name follows a comma, after "$status". For fields ID and NAME the
    // header is "$status,ID,NAME"; in a data packet it is "ID,NAME".
    std::string line = delta ? "$status" : "";
    for (size_t i = 0; i < fields.size(); ++i)
      line += (i || delta ? "," : "") + CsvCell(fields[i].name, ',', true);
    out.Write(line + "\n");
  } else {
    out.Write("[");
  }
  size_t rows = 0;
  // Steps one record at a time; the first status other than ERR_NONE ends the loop.
  while (cursor->MoveRelative(1) == ERR_NONE) {
    Check(cursor->GetCurrentRecord(record.data()), EXIT_REFUSED, o.file + ": cannot read a record", data.ds());
    unsigned char attribute = 0;
    // The attribute is only used by StatusWord for a delta's $status column.
    cursor->GetRecordAttribute(&attribute);
    if (o.csv) {
      std::string line = delta ? StatusWord(attribute) : "";
      for (uint32_t f = 1; f <= fields.size(); ++f) {
        // Blank and unchanged fields still get their comma and leave the cell empty. A modified
        // delta record with ID 5 and a blank NAME gives "modified,5,".
        if (f > 1 || delta) line += ',';
        if (FieldPresence(cursor.get(), record.data(), f) == Presence::kValue)
          line += CsvCell(FormatValue(cursor.get(), fields[f - 1], record.data(), f), ',', IsText(fields[f - 1].fieldType));
      }
      out.Write(line + "\n");
    } else {
      // ordered_json keeps insertion order, so $status comes first and the fields follow in packet
      // order.
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      if (delta) object["$status"] = StatusWord(attribute);
      for (uint32_t f = 1; f <= fields.size(); ++f) {
        Presence p = FieldPresence(cursor.get(), record.data(), f);
        if (p == Presence::kUnchanged) continue;  // a delta's unchanged field carries no value
        object[fields[f - 1].name] =
            p == Presence::kBlank ? nlohmann::json() : JsonValue(cursor.get(), fields[f - 1], record.data(), f);
      }
      // Compact objects, one per line and indented two spaces, with a comma before all but the
      // first. The replace handler swaps invalid UTF-8 for the replacement character instead of
      // throwing.
      out.Write((rows ? ",\n  " : "\n  ") +
                object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    ++rows;
  }
  // Two rows give "[\n  {...},\n  {...}\n]\n"; none give "[]\n".
  if (o.json) out.Write(rows ? "\n]\n" : "]\n");
  out.Finish();
  return EXIT_OK;
}

struct DeltaOptions {
  std::string file;
  std::string out;
};

int RunDelta(const DeltaOptions& o) {
  Dataset data;
  data.Load(o.file);
  if (data.IsDelta()) throw Failure(EXIT_USAGE, o.file + ": is a delta packet already");
  // The library hands the delta out with one reference; Adopt takes it over so the changes Dataset
  // releases it.
  TDSBASE* delta = nullptr;
  DSStatus status = data.ds()->GetDelta(&delta);
  // Only this status means an empty delta and gives exit code 5; any other failure becomes
  // EXIT_REFUSED in Check.
  if (status == ERR_DELTA_EMPTY) throw Failure(EXIT_EMPTY, o.file + ": no pending changes");
  Check(status, EXIT_REFUSED, o.file + ": cannot take the delta", data.ds());
  Dataset changes;
  changes.Adopt(delta);
  changes.Save(o.out);
  // The count goes to standard error, so standard output stays free of it.
  fmt::print(stderr, "{}: {} delta records\n", o.out, changes.Prop(DSPROP_RECORD_COUNT));
  return EXIT_OK;
}

struct DiffOptions {
  std::string a, b;
  std::string key;
};

// The rows of a packet as text, paired by a key: the key fields' values, or the position.
struct Rows {
  // Lets the report follow the packet's record order; byKey alone would list keys sorted.
  std::vector<std::vector<std::string>> order;  // keys in the packet's order
  // Each key maps to the cells of the fields named in ReadRows' names, in that order.
  std::map<std::vector<std::string>, std::vector<std::string>> byKey;
};

// A key as diff shows it: "row N", or "NAME=VALUE, ..." (not yet escaped).
std::string KeyText(const std::vector<std::string>& keyNames, const std::vector<std::string>& key) {
  // Without key names the key is the single 1-based position, as in "row 3". With names it reads
  // "ID=7, REGION=north".
  if (keyNames.empty()) return "row " + key[0];
  std::string text;
  for (size_t i = 0; i < key.size(); ++i) text += (i ? ", " : "") + keyNames[i] + "=" + key[i];
  return text;
}

// One line of diff's report; names and values come from the packets, so it is printed escaped.
void Say(const std::string& line) { fmt::print("{}\n", Escaped(line)); }

// Field numbers of the dataset's default order, read from its "DEFAULT_ORDER" parameter.
std::vector<uint32_t> DefaultOrderFields(const Dataset& data) {
  // GetOptParameter takes the name through a char**, so it is kept in a writable array.
  char name[] = "DEFAULT_ORDER";
  char* namePtr = name;
  char* value = nullptr;
  uint32_t typeWord = 0, length = 0;
  std::vector<uint32_t> fields;
  // No parameter, or a value shorter than the 4-byte count, yields no fields; diff then pairs rows
  // by position.
  if (data.ds()->GetOptParameter(0, 0, &namePtr, &typeWord, &length, &value) != ERR_NONE || length < 4)
    return fields;
  // As read here, the first 4 bytes hold the entry count and the low 16 bits of typeWord the entry
  // width. Only widths 2 and 4 are accepted.
  uint32_t count = 0, width = typeWord & 0xffff;
  memcpy(&count, value, 4);
  if (width != 2 && width != 4) return fields;
  // Stops at the count or at the end of the value. With length 10 and width 2 only 3 entries fit
  // (4+3*2=10), even if the count says 5.
  for (uint32_t i = 0; i < count && 4 + (i + 1) * width <= length; ++i) {
    uint32_t f = 0;
    memcpy(&f, value + 4 + i * width, width);
    // Only the low 14 bits are kept; numbers outside 1..field count are dropped.
    f &= 0x3fff;
    if (f >= 1 && f <= data.fields().size()) fields.push_back(f);
  }
  return fields;
}

Rows ReadRows(const Dataset& data, const std::string& file, const std::vector<std::string>& names,
              const std::vector<std::string>& keyNames) {
  Rows rows;
  Cursor cursor(data);
  std::vector<uint32_t> numbers, keys;
  // names and keyNames must exist in this dataset: an unknown name gives 0, and n - 1 would
  // underflow the index into all.
  for (const std::string& n : names) numbers.push_back(data.FieldNumber(n));
  for (const std::string& n : keyNames) keys.push_back(data.FieldNumber(n));
  std::vector<unsigned char> record(data.RecordSize() + 1, 0);
  size_t position = 0;
  while (cursor->MoveRelative(1) == ERR_NONE) {
    Check(cursor->GetCurrentRecord(record.data()), EXIT_REFUSED, file + ": cannot read a record", data.ds());
    std::vector<std::string> all = RowCells(cursor.get(), data.fields(), record.data());
    std::vector<std::string> cells;
    for (uint32_t n : numbers) cells.push_back(all[n - 1]);
    std::vector<std::string> key;
    // Positional keys are distinct strings, so only key fields can collide below.
    if (keys.empty()) key.push_back(std::to_string(++position));
    for (uint32_t k : keys) key.push_back(all[k - 1]);
    // emplace keeps the first record and reports failure for a second one with the same key. Diff
    // then stops with EXIT_INPUT, since pairing would be ambiguous.
    if (!rows.byKey.emplace(key, std::move(cells)).second)
      throw Failure(EXIT_INPUT, fmt::format("{}: two records with {}; give a unique --key", file,
                                            KeyText(keyNames, key)));
    rows.order.push_back(std::move(key));
  }
  return rows;
}

int RunDiff(const DiffOptions& o) {
  Dataset a, b;
  a.Load(o.a);
  b.Load(o.b);
  bool different = false;
  std::vector<std::string> common;
  // Names are matched in any case. common follows A's field order and goes to both ReadRows calls,
  // so cell i means the same field in both.
  for (const DSFLDDesc& f : a.fields()) {
    uint32_t other = b.FieldNumber(f.name);
    if (other == 0) {
      Say(fmt::format("field {}: only in {}", f.name, o.a));
      different = true;
      continue;
    }
    // A type difference is reported, but the field stays in common and its values are still
    // compared as text.
    if (TypeName(f) != TypeName(b.fields()[other - 1])) {
      Say(fmt::format("field {}: {} in {}, {} in {}", f.name, TypeName(f), o.a, TypeName(b.fields()[other - 1]), o.b));
      different = true;
    }
    common.push_back(f.name);
  }
  // Reports fields only in B; fields in both were handled above.
  for (const DSFLDDesc& f : b.fields())
    if (a.FieldNumber(f.name) == 0) {
      Say(fmt::format("field {}: only in {}", f.name, o.b));
      different = true;
    }

  std::vector<std::string> keys;
  // Each --key field must exist in both packets, or RequireField fails with EXIT_USAGE and the
  // list of fields.
  if (!o.key.empty()) {
    keys = SplitList(o.key);
    for (const std::string& k : keys) {
      a.RequireField(k);
      b.RequireField(k);
    }
  } else {
    // Default-order fields that B lacks are dropped. If none remain, keys stays empty and rows
    // pair by position.
    for (uint32_t f : DefaultOrderFields(a))
      if (b.FieldNumber(a.fields()[f - 1].name) != 0) keys.push_back(a.fields()[f - 1].name);
  }
  Rows ra = ReadRows(a, o.a, common, keys), rb = ReadRows(b, o.b, common, keys);
  size_t added = 0, removed = 0, changed = 0;
  auto describe = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (size_t i = 0; i < common.size(); ++i) text += (i ? ", " : "") + common[i] + "=" + cells[i];
    return text;
  };
  // Removed and changed records are reported in A's order, then added ones in B's order.
  // ra.byKey[key] finds an existing entry and inserts nothing.
  for (const std::vector<std::string>& key : ra.order) {
    auto other = rb.byKey.find(key);
    const auto& cells = ra.byKey[key];
    if (other == rb.byKey.end()) {
      Say(fmt::format("- {}: {}", KeyText(keys, key), describe(cells)));
      ++removed;
      continue;
    }
    std::string changes;
    for (size_t i = 0; i < common.size(); ++i)
      if (cells[i] != other->second[i])
        changes += fmt::format("{}{}: {} -> {}", changes.empty() ? "" : "; ", common[i], cells[i], other->second[i]);
    if (!changes.empty()) {
      Say(fmt::format("~ {}: {}", KeyText(keys, key), changes));
      ++changed;
    }
  }
  for (const std::vector<std::string>& key : rb.order)
    if (ra.byKey.find(key) == ra.byKey.end()) {
      Say(fmt::format("+ {}: {}", KeyText(keys, key), describe(rb.byKey[key])));
      ++added;
    }
  // Field differences alone make the result different: the summary then reads "0 added, 0 removed,
  // 0 changed" and the exit code is 1.
  different = different || added || removed || changed;
  if (different) fmt::print("{} added, {} removed, {} changed\n", added, removed, changed);
  else fmt::print("no differences\n");
  return different ? EXIT_DIFFERENT : EXIT_OK;
}

struct EditOptions {
  std::string file;
  std::string out;
  std::string where;
  std::vector<std::string> set;
  std::vector<std::string> null;
  bool insert = false;
  bool remove = false;
};

int RunEdit(const EditOptions& o) {
  // The flags are counted as numbers: --insert alone gives 1 and is accepted, while no flag and no
  // --set or --null gives 0.
  if (o.insert + o.remove + (!o.set.empty() || !o.null.empty() ? 1 : 0) == 0)
    throw Failure(EXIT_USAGE, "say what to do: --set/--null to modify, --insert, or --delete");
  if (o.insert && o.remove) throw Failure(EXIT_USAGE, "--insert and --delete do not go together");
  if (o.remove && (!o.set.empty() || !o.null.empty()))
    throw Failure(EXIT_USAGE, "--delete takes no --set or --null");
  if (o.insert && !o.where.empty()) throw Failure(EXIT_USAGE, "--insert takes no --where");
  Dataset data;
  data.Load(o.file);
  Cursor cursor(data);
  struct Assignment {
    uint32_t field;
    bool blank;
    std::string text;
  };
  std::vector<Assignment> assignments;
  for (const std::string& s : o.set) {
    size_t eq = s.find('=');
    if (eq == std::string::npos) throw Failure(EXIT_USAGE, fmt::format("--set '{}': give FIELD=VALUE", s));
    // Split at the first '=', so the value may hold more: "NOTE=a=b" sets NOTE to "a=b".
    assignments.push_back({data.RequireField(s.substr(0, eq)), false, s.substr(eq + 1)});
  }
  // Nulls come after the sets, so apply makes a field given both --set A=1 and --null A NULL.
  for (const std::string& n : o.null) assignments.push_back({data.RequireField(n), true, ""});
  std::vector<unsigned char> record(data.RecordSize() + 1, 0);
  // Every value is checked before anything changes, matching records or not.
  for (const Assignment& a : assignments) {
    std::string error;
    // BLOB values skip this check and are only converted in apply. These trial writes land in
    // record, which InitRecord or GetCurrentRecord refills before each real use.
    if (!a.blank && data.fields()[a.field - 1].fieldType != FLDTYPE_BLOB &&
        !PutText(cursor.get(), data.fields()[a.field - 1], record.data(), a.field, a.text, &error))
      throw Failure(EXIT_USAGE, fmt::format("--set {}={}: {}", data.fields()[a.field - 1].name, a.text, error));
  }
  // Applies the assignments in order to the current record buffer. A failure here throws before
  // Save, so the packet file is not written.
  auto apply = [&] {
    for (const Assignment& a : assignments) {
      std::string error;
      if (a.blank) {
        cursor->PutField(record.data(), a.field, nullptr);
      } else if (!PutText(cursor.get(), data.fields()[a.field - 1], record.data(), a.field, a.text, &error)) {
        throw Failure(EXIT_USAGE, fmt::format("--set {}={}: {}", data.fields()[a.field - 1].name, a.text, error));
      }
    }
  };
  size_t count = 0;
  if (o.insert) {
    // Starts the new record from InitRecord; fields without a --set keep what it put there.
    cursor->InitRecord(record.data());
    apply();
    Check(cursor->InsertRecord(record.data()), EXIT_REFUSED, "--insert", data.ds());
    count = 1;
  } else {
    // The matching records first, then each changed: a change may move a record out of the filter.
    uint32_t filter = 0;
    if (!o.where.empty()) {
      // The expression is turned into a block for AddFilter; a parse error or a refused filter
      // gives EXIT_USAGE.
      tabcore::ParseResult parsed = tabcore::ParseExpression(o.where);
      if (!parsed.ok) throw Failure(EXIT_USAGE, "--where: " + parsed.error);
      Check(cursor->AddFilter(parsed.block.data(), static_cast<uint32_t>(parsed.block.size()), &filter),
            EXIT_USAGE, "--where '" + o.where + "'", data.ds());
    }
    // Bookmarks of every matching record, DS_BOOKMARK_SIZE bytes each, gathered before any change.
    std::vector<std::vector<unsigned char>> marks;
    while (cursor->MoveRelative(1) == ERR_NONE) {
      marks.emplace_back(DS_BOOKMARK_SIZE, 0);
      cursor->GetCurrentBookMark(marks.back().data());
    }
    // filter stays 0 without --where; then every record was marked.
    if (filter) cursor->DropFilter(filter);
    for (const auto& mark : marks) {
      Check(cursor->MoveToBookMark(mark.data()), EXIT_REFUSED, "cannot find a record again", data.ds());
      if (o.remove) {
        Check(cursor->DeleteRecord(), EXIT_REFUSED, "--delete", data.ds());
      } else {
        Check(cursor->GetCurrentRecord(record.data()), EXIT_REFUSED, "cannot read a record", data.ds());
        apply();
        Check(cursor->ModifyRecord(record.data()), EXIT_REFUSED, "--set", data.ds());
      }
      ++count;
    }
  }
  // Without -o the input file is replaced. Save runs only after every change succeeded, so any
  // failure above leaves the file as it was.
  data.Save(o.out.empty() ? o.file : o.out);
  // No match still saves and reports "modified 0 records".
  fmt::print(stderr, "{} {} record{}\n", o.insert ? "inserted" : o.remove ? "deleted" : "modified", count,
             count == 1 ? "" : "s");
  return EXIT_OK;
}

}  // namespace

void AddExport(CLI::App& app, Runner* run) {
  // The options live in a shared_ptr captured by both lambdas, since they are read after this
  // function returns.
  auto o = std::make_shared<ExportOptions>();
  CLI::App* sub = app.add_subcommand("export", "Write a packet's rows as CSV or JSON");
  sub->add_option("FILE", o->file, "Data or delta packet")->required();
  sub->add_flag("--csv", o->csv, "CSV with a header line; NULL is an empty value, an empty string \"\"");
  sub->add_flag("--json", o->json, "A JSON array of objects; NULL is null, BCD values are strings");
  sub->add_option("-o,--output", o->out, "File to write (default: standard output)");
  sub->footer("A delta gets a leading $status column; its unchanged fields are left out of JSON objects "
              "and empty in CSV.");
  // The subcommand's callback only stores the work in *run; RunExport runs when the caller invokes
  // it after parsing.
  sub->callback([run, o] { *run = [o] { return RunExport(*o); }; });
}

void AddDelta(CLI::App& app, Runner* run) {
  auto o = std::make_shared<DeltaOptions>();
  CLI::App* sub = app.add_subcommand("delta", "Write the pending changes of a packet as a delta packet");
  sub->add_option("FILE", o->file, "Data packet with pending changes")->required();
  sub->add_option("-o,--output", o->out, "Delta packet to write")->required();
  sub->footer("Exit code 5 when nothing is pending.");
  sub->callback([run, o] { *run = [o] { return RunDelta(*o); }; });
}

void AddDiff(CLI::App& app, Runner* run) {
  auto o = std::make_shared<DiffOptions>();
  CLI::App* sub = app.add_subcommand("diff", "Compare two packets: fields, and records added, removed and changed");
  sub->add_option("A", o->a, "First packet")->required();
  sub->add_option("B", o->b, "Second packet")->required();
  sub->add_option("--key", o->key,
                  "FIELD[,FIELD...] that pair the records (default: the default order's key, else the "
                  "row position)");
  sub->footer("Lines: '- KEY: ...' only in A, '+ KEY: ...' only in B, '~ KEY: FIELD: OLD -> NEW'. "
              "Exit code 0 when equal, 1 when different.");
  sub->callback([run, o] { *run = [o] { return RunDiff(*o); }; });
}

void AddEdit(CLI::App& app, Runner* run) {
  auto o = std::make_shared<EditOptions>();
  CLI::App* sub = app.add_subcommand("edit", "Change records of a packet; the changes stay pending, for a delta");
  sub->add_option("FILE", o->file, "Data packet")->required();
  sub->add_option("-o,--output", o->out, "Packet to write (default: FILE itself)");
  sub->add_option("--where", o->where, "Only the records for which the expression holds");
  // With extra arguments off each --set takes one value, so several values need the option
  // repeated.
  sub->add_option("--set", o->set, "FIELD=VALUE (repeatable)")->allow_extra_args(false);
  sub->add_option("--null", o->null, "FIELD to make NULL (repeatable)")->allow_extra_args(false);
  sub->add_flag("--insert", o->insert, "Insert one record made of the --set values");
  // --delete sets remove, which RunEdit checks against --insert, --set and --null.
  sub->add_flag("--delete", o->remove, "Delete the records");
  sub->callback([run, o] { *run = [o] { return RunEdit(*o); }; });
}

}  // namespace cli
