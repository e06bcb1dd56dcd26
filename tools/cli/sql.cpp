// tabcore fetch, apply and demo: packets from a SQL database, deltas applied to it, and the whole
// round trip shown on a sample table.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include <fmt/format.h>

#include "commands.h"
#include "sql/provider.h"
#include "sql/resolver.h"
#include "text.h"

namespace cli {

namespace {

// Splits a [schema.]name at every dot, with no quoting: "main.items" gives {"main", "items"},
// "items" gives {"items"}, an empty name gives one empty part and "a..b" gives {"a", "", "b"}. The
// parts go as they are to QuoteTable and to the provider's table options.
std::vector<std::string> TableParts(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = name.find('.', start);
    parts.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Every message that names the database goes whole through tabsql::Redact with its URL.
std::unique_ptr<tabsql::SqlBackend> Open(const std::string& url) {
  tabsql::SqlError error;
  std::unique_ptr<tabsql::SqlBackend> db = tabsql::Connect(url, &error);
  // The message starts with the URL itself, so the whole text, driver error included, passes
  // through Redact with that URL before it is shown.
  if (!db) throw Failure(EXIT_INPUT, tabsql::Redact(fmt::format("{}: cannot open the database: {}", url, error.message), url));
  return db;
}

// Throws the failure of a provider or resolver call: EXIT_REFUSED when the database refused,
// else EXIT_INPUT; the message redacted by the URL of the database.
void CheckSql(const tabsql::SqlStatus& status, const std::string& what, const std::string& url, const std::string& hint = {}) {
  if (status.ok()) return;
  // An empty message falls back to the generic text of the status code.
  std::string text = status.message.empty() ? StatusText(status.status) : status.message;
  // Any error kind other than kNone means the database itself answered, which gives EXIT_REFUSED.
  // A failure with no error kind gives EXIT_INPUT. The hint is appended before redaction, so it is
  // redacted along with the rest.
  throw Failure(status.error.kind != tabsql::SqlErrorKind::kNone ? EXIT_REFUSED : EXIT_INPUT,
                tabsql::Redact(what + ": " + text + hint, url));
}


// Raw strings as CLI11 fills them for the fetch subcommand; key and target stay empty when not
// given.
struct FetchOptions {
  std::string db, sql, table, out, key, target;
};

int RunFetch(const FetchOptions& o) {
  // Comparing the two emptiness tests demands exactly one of them: both empty or both set is a
  // usage error.
  if (o.sql.empty() == o.table.empty()) throw Failure(EXIT_USAGE, "give one of --sql and --table");
  auto db = Open(o.db);
  tabsql::FetchOptions options;
  // The table that changes go back to comes from --target when given, else from --table, else it
  // stays empty.
  options.table = o.target.empty() ? (o.table.empty() ? std::vector<std::string>() : TableParts(o.table)) : TableParts(o.target);
  if (!o.key.empty()) options.key = SplitList(o.key);
  std::string query = o.sql;
  if (!o.table.empty()) {
    // With --table the query is built here from the quoted name and replaces --sql, which must be
    // empty at this point.
    query = "SELECT * FROM " + tabsql::QuoteTable(*db, TableParts(o.table));
    // An empty quoted name leaves just the bare prefix, which is how a name the backend cannot
    // quote is caught before any query runs.
    if (query == "SELECT * FROM ") throw Failure(EXIT_USAGE, "--table: the name cannot be quoted");
  }
  SAFEARRAY* packet = nullptr;
  // The URL is both the label of a failure and the text to redact, so the label itself goes
  // through Redact.
  CheckSql(tabsql::FetchPacket(*db, query, {}, options, &packet), o.db, o.db);
  // The packet passes to a unique_ptr whose deleter is SafeArrayDestroy, so it is freed even when
  // WriteFile throws.
  std::unique_ptr<SAFEARRAY, HRESULT(WINAPI*)(SAFEARRAY*)> owned(packet, SafeArrayDestroy);
  WriteFile(o.out, ArrayBytes(packet));
  return EXIT_OK;
}

// Any text other than these three exact words, "Key" included, is a usage error.
tabsql::UpdateMode ModeOf(const std::string& mode) {
  if (mode == "key") return tabsql::UpdateMode::kKey;
  if (mode == "changed") return tabsql::UpdateMode::kChanged;
  if (mode == "all") return tabsql::UpdateMode::kAll;
  throw Failure(EXIT_USAGE, "--mode: one of key, changed, all");
}

struct ApplyOptions {
  std::string db, delta, out, mode = "changed", table, columns;
  // -1 allows any number of refused changes without rolling back, as the --max-errors help says.
  int32_t maxErrors = -1;
  int32_t maxChanges = tabsql::kDefaultMaxChanges;
  int32_t maxDeletes = tabsql::kDefaultMaxDeletes;
  // Kept in seconds for the command line; RunApply turns it back into milliseconds.
  double timeout = tabsql::kDefaultTimeoutMs / 1000.0;
};

int RunApply(const ApplyOptions& o) {
  tabsql::ResolveOptions options;
  options.mode = ModeOf(o.mode);
  options.maxErrors = o.maxErrors;
  options.table = TableParts(o.table);
  if (!o.columns.empty()) options.columns = SplitList(o.columns);
  options.maxChanges = o.maxChanges;
  options.maxDeletes = o.maxDeletes;
  // Seconds become milliseconds rounded to the nearest: 10 gives 10000, and 1.2345 gives 1234.5 +
  // 0.5, which truncates to 1235.
  options.timeoutMs = static_cast<uint32_t>(o.timeout * 1000 + 0.5);
  // A positive time-out under half a millisecond would round to 0, which means no time-out, so it
  // is raised to 1 ms: 0.0004 s gives 1 ms.
  if (o.timeout > 0 && options.timeoutMs == 0) options.timeoutMs = 1;
  uint32_t records = 0;
  {
    Dataset check;  // a refused packet is named before the database is opened
    // The delta is loaded here only to check its kind and count its records. This Dataset is freed
    // at the closing brace, and the file is read again below as a packet.
    check.Load(o.delta);
    if (!check.IsDelta()) throw Failure(EXIT_INPUT, o.delta + ": not a delta packet (take one with tabcore delta)");
    records = check.Prop(DSPROP_RECORD_COUNT);
  }
  // A large delta shows on the terminal how far the apply has come.
  const bool progress = isatty(STDERR_FILENO) && records > 10000;
  // Progress is drawn only when stderr is a terminal and the delta holds more than 10000 records,
  // so piped output gets no carriage returns.
  if (progress) {
    options.progress = [](void*, uint32_t done, uint32_t total) {
      // Redraws at every 5000th change and at the last one, e.g. 5000, 10000, then 12345 of 12345.
      if (done % 5000 == 0 || done == total)
        fmt::print(stderr, "\rapplying: {} of {} changes", done, total);
    };
  }
  PacketArray delta(ReadFile(o.delta));
  auto db = Open(o.db);
  tabsql::ResolveResult result;
  tabsql::SqlStatus status = tabsql::Resolve(*db, delta.get(), options, &result);
  // A carriage return followed by the ANSI erase-to-end-of-line sequence wipes the progress line
  // before any message or the summary is printed.
  if (progress) fmt::print(stderr, "\r\033[K");
  // A refusal names the option that decided it; a system table is the operator's mistake.
  switch (result.refusal) {
    case tabsql::Refusal::kSystemTable:
      // A system table throws EXIT_USAGE with the resolver's message, whatever else the status
      // says, because the table came from the operator's --table.
      throw Failure(EXIT_USAGE, "--table " + o.table + ": " + status.message);
    case tabsql::Refusal::kTooManyChanges:
      // The hint names the option whose limit refused the delta, and -1 as the way to lift that
      // limit.
      CheckSql(status, o.delta + ": refused", o.db, " (--max-changes; -1: no limit)");
      break;
    case tabsql::Refusal::kTooManyDeletes:
      CheckSql(status, o.delta + ": refused", o.db, " (--max-deletes; -1: no limit)");
      break;
    case tabsql::Refusal::kNone:
      // With no refusal, a failure is an ordinary database error; a time-out gets the --timeout
      // hint.
      CheckSql(status, o.delta, o.db,
               status.error.kind == tabsql::SqlErrorKind::kTimeout ? " (--timeout)" : "");
      break;
    default:
      CheckSql(status, o.delta + ": refused", o.db);
  }
  // The error packet is written only when the resolver produced one.
  if (result.errorPacket != nullptr) WriteFile(o.out, ArrayBytes(result.errorPacket));
  // The file name goes through Escaped, so control characters in it cannot reach the terminal.
  fmt::print("{}: {} change{} applied, {} refused; {}\n", Escaped(o.delta), result.applied, result.applied == 1 ? "" : "s",
             result.errors, result.committed ? "committed" : "rolled back");
  // Refused changes give EXIT_CONFLICTS only after the error packet and summary are out, so the
  // packet is there to settle them.
  return result.errors == 0 ? EXIT_OK : EXIT_CONFLICTS;
}

// A validator of a whole number from -1 up (-1: no limit).
CLI::Validator CountOrNoLimit() {
  return CLI::Validator(
      [](std::string& s) {
        // Accepts "-1" or one to nine digits. Nine digits is at most 999999999, inside int32_t, so
        // a ten-digit "2147483648" is refused rather than overflowing. "-2", "+5", "" and "1.5"
        // are refused too.
        const bool number = s == "-1" || (!s.empty() && s.size() < 10 && s.find_first_not_of("0123456789") == std::string::npos);
        // CLI11 takes an empty string as valid and any other string as the error text.
        return number ? std::string() : std::string("give a whole number, 0 or more, or -1 for no limit");
      },
      "N");
}

// The demo ------------------------------------------------------------------------------------

struct DemoOptions {
  std::string db;
};

void Heading(const std::string& text) { fmt::print("\n== {}\n", text); }

// Every record the cursor shows, with its status.
void PrintDataset(const Dataset& data, TDSCursor* cursor) {
  // A status column comes first, then one column per field, with numeric fields right-aligned.
  Table table;
  table.headers.push_back("status");
  table.rightAligned.push_back(false);
  for (const DSFLDDesc& f : data.fields()) {
    table.headers.push_back(f.name);
    table.rightAligned.push_back(IsNumeric(f.fieldType));
  }
  // A zero-filled buffer one byte longer than a record, reused for every row.
  std::vector<unsigned char> record(data.RecordSize() + 1, 0);
  cursor->MoveToBOF();
  // Starting before the first record, each pass moves one record on and reads it. The loop ends at
  // the first move or read that fails, which is normally past the last record.
  while (cursor->MoveRelative(1) == ERR_NONE && cursor->GetCurrentRecord(record.data()) == ERR_NONE) {
    unsigned char attribute = 0;
    cursor->GetRecordAttribute(&attribute);
    std::vector<std::string> row{StatusWord(attribute)};
    for (std::string& c : RowCells(cursor, data.fields(), record.data())) row.push_back(std::move(c));
    table.rows.push_back(std::move(row));
  }
  PrintTable(stdout, table, TerminalWidth());
}

// Fetches the demo table afresh, so it shows what the database holds now, apart from the dataset
// being edited.
void PrintDatabase(tabsql::SqlBackend& db) {
  TDSBASE* made = nullptr;
  CheckSql(tabsql::FetchTable(db, {"tabcore_demo"}, &made), "reading the database", "");
  Dataset data;
  data.Adopt(made);
  Cursor cursor(data);
  PrintDataset(data, cursor.get());
}

void Exec(tabsql::SqlBackend& db, const std::string& sql) {
  tabsql::SqlError error;
  // Any failing statement ends the demo with EXIT_REFUSED. The statement is echoed only after it
  // succeeded.
  if (!db.Run(sql, {}, nullptr, &error)) throw Failure(EXIT_REFUSED, fmt::format("{}: {}", sql, error.message));
  fmt::print("  sql> {}\n", sql);
}

// Moves the cursor (on the default order, keyed on id) to the record with that id.
void GoTo(const Dataset& data, TDSCursor* cursor, int id) {
  // A record-shaped buffer with only id set serves as the search key.
  std::vector<unsigned char> key(data.RecordSize() + 1, 0);
  uint32_t field = data.RequireField("id");
  std::string error;
  PutText(cursor, data.fields()[field - 1], key.data(), field, std::to_string(id), &error);
  // Check throws EXIT_REFUSED, naming the record, when the lookup by that key fails.
  Check(cursor->GetRecordForKey(1, 0, key.data(), nullptr), EXIT_REFUSED, fmt::format("record {}", id), data.ds());
}

void Put(const Dataset& data, TDSCursor* cursor, unsigned char* record, const char* name, const std::string& text) {
  // RequireField gives a 1-based field number, hence the -1 when indexing fields().
  uint32_t field = data.RequireField(name);
  std::string error;
  if (!PutText(cursor, data.fields()[field - 1], record, field, text, &error))
    throw Failure(EXIT_REFUSED, fmt::format("{} = {}: {}", name, text, error));
}

// Reconcile callback: it is called for each refused change and answers what to do with it,
// printing the kind, code and escaped message.
uint32_t TABCORE_CALLBACK DemoAnswer(uintptr_t, uint32_t status, uint8_t kind, int32_t, uint32_t code, char* message,
                                     char*, unsigned char*, unsigned char*, unsigned char* server) {
  // A call whose status is not ERR_NONE is left pending, untouched.
  if (status != ERR_NONE) return RECONCILE_PENDING;
  fmt::print("  refused {} (code {}): {}\n", kind == RECSTAT_MODIFIED ? "modification" : kind == RECSTAT_INSERTED ? "insertion" : "deletion",
             code, Escaped(message ? message : ""));
  // Only a refused modification that comes with the database's current row is rebased. Insertions,
  // deletions and modifications without that row are undone.
  if (kind == RECSTAT_MODIFIED && server != nullptr) {
    fmt::print("  -> rebase: make our change again on top of the database's values\n");
    return RECONCILE_REBASE;
  }
  fmt::print("  -> undo\n");
  return RECONCILE_UNDO;
}

int RunDemo(const DemoOptions& o) {
  std::string dir;
  std::string url = o.db;
  // Without --db, a new directory from mkdtemp (which fills in the X's of pattern in place) holds
  // a SQLite file.
  if (url.empty()) {
    char pattern[] = "/tmp/tabcore-demo-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw Failure(EXIT_INPUT, "cannot make a temporary directory");
    dir = pattern;
    url = "sqlite:" + dir + "/demo.db";
  }
  // Cleanup is declared before db, so its destructor runs after db's, also when an exception
  // leaves the function. It removes only the file and directory made here, and nothing when --db
  // was given.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      if (dir.empty()) return;
      unlink((dir + "/demo.db").c_str());
      rmdir(dir.c_str());
    }
  } cleanup{dir};
  auto db = Open(url);
  fmt::print("Tabcore demo: a table in a {} database, fetched into a dataset, edited, and its changes\n"
             "applied back while another user changed the same row.\n", db->Name());

  Heading("1. A sample table in the database");
  // Dropping first lets the demo run again on the same database.
  Exec(*db, "DROP TABLE IF EXISTS tabcore_demo");
  Exec(*db, "CREATE TABLE tabcore_demo (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL, qty INTEGER NOT NULL,"
            " price NUMERIC(8,2))");
  Exec(*db, "INSERT INTO tabcore_demo VALUES (1, 'walnut', 12, 3.50), (2, 'almond', 40, 12.25),"
            " (3, 'hazelnut', 7, 0.99), (4, 'pecan', 25, 10.00)");
  PrintDatabase(*db);

  Heading("2. Fetched into a dataset (the key id becomes its unique default order)");
  TDSBASE* made = nullptr;
  // Fetched while the table holds the four original rows; these are the values the later delta
  // refers back to.
  CheckSql(tabsql::FetchTable(*db, {"tabcore_demo"}, &made), "fetch", url);
  Dataset data;
  data.Adopt(made);
  Cursor cursor(data);
  PrintDataset(data, cursor.get());

  Heading("3. Edited through a cursor: walnut's qty 12 -> 15, pecan deleted, pistachio inserted");
  std::vector<unsigned char> record(data.RecordSize() + 1, 0);
  GoTo(data, cursor.get(), 1);
  // The current walnut row is read into the buffer and only qty is changed, so the other fields
  // keep their values when it is written back.
  Check(cursor->GetCurrentRecord(record.data()), EXIT_REFUSED, "read walnut", data.ds());
  Put(data, cursor.get(), record.data(), "qty", "15");
  Check(cursor->ModifyRecord(record.data()), EXIT_REFUSED, "modify walnut", data.ds());
  GoTo(data, cursor.get(), 4);
  // DeleteRecord acts on the record GoTo made current, pecan.
  Check(cursor->DeleteRecord(), EXIT_REFUSED, "delete pecan", data.ds());
  // InitRecord resets the buffer so the insertion starts from a blank record rather than walnut's
  // values.
  cursor->InitRecord(record.data());
  Put(data, cursor.get(), record.data(), "id", "5");
  Put(data, cursor.get(), record.data(), "name", "pistachio");
  Put(data, cursor.get(), record.data(), "qty", "3");
  Put(data, cursor.get(), record.data(), "price", "21.00");
  Check(cursor->InsertRecord(record.data()), EXIT_REFUSED, "insert pistachio", data.ds());
  PrintDataset(data, cursor.get());

  Heading("4. Meanwhile another user changes walnut directly in the database");
  // qty no longer matches the 12 the dataset fetched, so under kChanged the walnut update finds no
  // row and is refused.
  Exec(*db, "UPDATE tabcore_demo SET qty = 30, price = 3.75 WHERE id = 1");
  PrintDatabase(*db);

  Heading("5. The delta (unchanged fields shown as ·) applied in one transaction");
  TDSBASE* pending = nullptr;
  // GetDelta yields the pending changes as a new dataset, which Adopt takes over.
  Check(data.ds()->GetDelta(&pending), EXIT_REFUSED, "delta", data.ds());
  Dataset delta;
  delta.Adopt(pending);
  {
    Cursor c(delta);
    PrintDataset(delta, c.get());
  }
  PacketArray deltaPacket(delta.Stream());
  tabsql::ResolveOptions options;
  // The same options serve both applies below. With maxErrors -1 the refused change does not roll
  // the others back. kChanged looks for a row by its key plus the original values of the changed
  // fields.
  options.table = {"tabcore_demo"};  // the demo's own table, never the delta's say
  options.maxErrors = -1;
  options.mode = tabsql::UpdateMode::kChanged;
  tabsql::ResolveResult result;
  // CheckSql throws only when the call itself fails; refused changes come back in result.errors
  // and in the error packet.
  CheckSql(tabsql::Resolve(*db, deltaPacket.get(), options, &result), "apply", url);
  fmt::print("  {} changes applied, {} refused, {}\n", result.applied, result.errors,
             result.committed ? "committed" : "rolled back");
  {
    Dataset errors;
    errors.LoadBytes(ArrayBytes(result.errorPacket), "the error packet");
    Cursor c(errors);
    fmt::print("  the error packet:\n");
    PrintDataset(errors, c.get());
  }
  PrintDatabase(*db);

  Heading("6. Reconciled: the refused change rebased on the database's values, the rest accepted");
  // Reconcile walks the refused changes of the error packet against the delta that was sent, and
  // DemoAnswer decides each one.
  Check(data.ds()->Reconcile(deltaPacket.get(), result.errorPacket, 0, DemoAnswer), EXIT_REFUSED, "reconcile", data.ds());
  PrintDataset(data, cursor.get());

  Heading("7. Applied again: nothing refused, and the dataset has nothing pending");
  TDSBASE* rest = nullptr;
  // Whatever is still pending after reconciling, the rebased change among it, becomes the second
  // delta.
  Check(data.ds()->GetDelta(&rest), EXIT_REFUSED, "delta", data.ds());
  Dataset second;
  second.Adopt(rest);
  PacketArray secondPacket(second.Stream());
  tabsql::ResolveResult again;
  CheckSql(tabsql::Resolve(*db, secondPacket.get(), options, &again), "apply", url);
  fmt::print("  {} change{} applied, {} refused, {}\n", again.applied, again.applied == 1 ? "" : "s", again.errors,
             again.committed ? "committed" : "rolled back");
  // Reconciling the second result settles the dataset's pending changes once nothing was refused.
  Check(data.ds()->Reconcile(secondPacket.get(), again.errorPacket, 0, DemoAnswer), EXIT_REFUSED, "reconcile", data.ds());
  fmt::print("  the database:\n");
  PrintDatabase(*db);
  fmt::print("  the dataset ({} change{} pending):\n", data.Prop(DSPROP_CHANGE_COUNT),
             data.Prop(DSPROP_CHANGE_COUNT) == 1 ? "" : "s");
  PrintDataset(data, cursor.get());
  // Success needs both: nothing refused and nothing left pending in the dataset.
  return again.errors == 0 && data.Prop(DSPROP_CHANGE_COUNT) == 0 ? EXIT_OK : EXIT_CONFLICTS;
}

}  // namespace

void AddFetch(CLI::App& app, Runner* run) {
  // The option values live in a shared_ptr that the callback captures, so the fields CLI11 writes
  // into outlive this function until the runner executes.
  auto o = std::make_shared<FetchOptions>();
  CLI::App* sub = app.add_subcommand("fetch", "Read a SQL query or a table into a data packet");
  sub->add_option("--db", o->db, "Database URL: sqlite:PATH, postgresql://..., or libpq keywords")->required();
  sub->add_option("--sql", o->sql, "The query");
  sub->add_option("--table", o->table, "A whole table ([schema.]name)");
  sub->add_option("--key", o->key, "FIELD[,FIELD...]: the key (default: the table's primary key)");
  sub->add_option("--target", o->target, "The table changes go back to, when the query does not say");
  sub->add_option("-o,--output", o->out, "Packet file to write")->required();
  // The callback only stores the work in *run. RunFetch runs later, when the caller invokes it
  // after parsing.
  sub->callback([run, o] { *run = [o] { return RunFetch(*o); }; });
}

void AddApply(CLI::App& app, Runner* run) {
  auto o = std::make_shared<ApplyOptions>();
  CLI::App* sub = app.add_subcommand("apply", "Apply a delta packet to the table --table names in one transaction; write the error packet");
  sub->add_option("--db", o->db, "Database URL: sqlite:PATH, postgresql://..., or libpq keywords")->required();
  sub->add_option("DELTA", o->delta, "Delta packet")->required();
  sub->add_option("-o,--output", o->out, "Error packet to write (zero rows when every change went in)")->required();
  sub->add_option("--table", o->table,
                  "[schema.]name: the one table the delta may write. A delta is outside input: one "
                  "that names another table is refused, and so is a system catalogue (sqlite_*, pg_catalog, "
                  "information_schema, pg_*)")
      ->required();
  sub->add_option("--columns", o->columns,
                  "COLUMN[,COLUMN...]: the only columns the delta may insert into or set (default: all); list "
                  "the key too if it may insert rows. A delta writing any other is refused whole");
  sub->add_option("--max-changes", o->maxChanges,
                  "Refuse a delta of more than N changes (insertions, modifications, deletions); default 10000, "
                  "-1: no limit")
      ->check(CountOrNoLimit());
  sub->add_option("--max-deletes", o->maxDeletes, "Refuse a delta of more than N deletions; default 1000, -1: no limit")
      ->check(CountOrNoLimit());
  sub->add_option("--timeout", o->timeout,
                  "How long the transaction may wait, in seconds; default 10, 0: no time-out. SQLite: the busy "
                  "time-out for the write lock; PostgreSQL: statement_timeout for each statement. Past it "
                  "everything is rolled back")
      ->check(CLI::Validator(
          [](std::string& s) {
            char* end = nullptr;
            const double seconds = strtod(s.c_str(), &end);
            // Accepts decimal text with nothing after the number, from 0 to 2000000 seconds.
            // 2000000 s is 2e9 ms, inside uint32_t, so the conversion in RunApply cannot overflow.
            // "nan" fails both comparisons and "inf" the upper one.
            return !s.empty() && *end == '\0' && seconds >= 0 && seconds <= 2000000
                       ? std::string()
                       : std::string("give the seconds, 0 or more (0: no time-out)");
          },
          "SECONDS"));
  // The text is checked only when RunApply calls ModeOf, not while parsing; capture_default_str
  // shows "changed" in the help.
  sub->add_option("--mode", o->mode,
                  "How an update or delete finds its row: key (the key alone), changed (and the original "
                  "values of the changed fields), all (and every original value)")
      ->capture_default_str();
  sub->add_option("--max-errors", o->maxErrors, "Refused changes allowed before everything is rolled back (-1: no limit)")
      ->capture_default_str();
  sub->footer(
      "Exit codes: 6 when some changes were refused (settle them with tabcore reconcile); 3 when the delta is "
      "refused whole before anything runs (another table, a column outside --columns, a key that is not the "
      "table's primary key, more than --max-changes or --max-deletes); 2 when --table names a system catalogue; "
      "4 when the database refused or the time-out passed.");
  sub->callback([run, o] { *run = [o] { return RunApply(*o); }; });
}

void AddDemo(CLI::App& app, Runner* run) {
  auto o = std::make_shared<DemoOptions>();
  CLI::App* sub = app.add_subcommand("demo", "The round trip on a sample table: fetch, edit, a conflict, reconcile, apply");
  sub->add_option("--db", o->db, "Database URL (default: a temporary SQLite file); the demo (re)makes its table tabcore_demo there");
  sub->callback([run, o] { *run = [o] { return RunDemo(*o); }; });
}

}  // namespace cli
