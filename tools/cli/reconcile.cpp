// tabcore reconcile: the error packet that came back for a delta, settled against the packet the
// delta was taken from; each refused change resolved by one action or, with --interactive, by a
// prompt per error row.
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "commands.h"
#include "text.h"

namespace cli {

namespace {

// action holds an --action word that RunReconcile looks up in Actions(); it defaults to keep.
struct ReconcileOptions {
  std::string file, delta, errors, out;
  std::string action = "keep";
  bool interactive = false;
};

// Built once on first use. It maps the --action words to library codes, and its names also label
// the summary counts.
const std::map<std::string, uint32_t>& Actions() {
  static const std::map<std::string, uint32_t> actions = {
      {"keep", RECONCILE_PENDING},   {"undo", RECONCILE_UNDO},     {"server", RECONCILE_TAKE_SERVER},
      {"reapply", RECONCILE_REAPPLY}, {"rebase", RECONCILE_REBASE},
  };
  return actions;
}

std::string ActionName(uint32_t action) {
  // Only Prompt produces RECONCILE_PENDING_ALL; it has no --action word of its own.
  if (action == RECONCILE_PENDING_ALL) return "keep all (this and every later row)";
  for (const auto& [name, code] : Actions())
    if (code == action) return name;
  // Codes with no name here are reported as keep.
  return "keep";
}

// Shared state for one Reconcile call. Its address travels through the library as the uintptr_t
// context and is cast back in OnError, so it must outlive the call. lastAnswer lets a failure
// report name the action that failed.
struct Session {
  const Dataset* data = nullptr;
  TDSCursor* cursor = nullptr;
  uint32_t action = RECONCILE_PENDING;
  bool interactive = false;
  size_t rows = 0;
  std::map<std::string, size_t> outcomes;  // action name -> error rows settled by it
  uint32_t lastAnswer = 0;
};

std::string KindWord(uint8_t kind) {
  if (kind == RECSTAT_INSERTED) return "insertion";
  if (kind == RECSTAT_DELETED) return "deletion";
  if (kind == RECSTAT_MODIFIED) return "modification";
  return fmt::format("change of kind {}", kind);
}

// Asks on the terminal what to do; end of input keeps this change and every later one.
uint32_t Prompt(bool offerRebase) {
  // Loops until the first non-space character is a known letter. Only that letter counts, so
  // "undo" and "u" are the same; an empty line prints the help and asks again.
  while (true) {
    // Rebase is offered only when the error row carries a server version.
    fmt::print("action? [k]eep, keep [a]ll, [u]ndo, take [s]erver, [r]eapply{}: ", offerRebase ? ", re[b]ase" : "");
    fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) {
      fmt::print("\n");
      return RECONCILE_PENDING_ALL;
    }
    answer.erase(0, answer.find_first_not_of(' '));
    char c = answer.empty() ? '?' : static_cast<char>(tolower(static_cast<unsigned char>(answer[0])));
    switch (c) {
      case 'k': return RECONCILE_PENDING;
      case 'a': return RECONCILE_PENDING_ALL;
      case 'u': return RECONCILE_UNDO;
      case 's': return RECONCILE_TAKE_SERVER;
      case 'r': return RECONCILE_REAPPLY;
      case 'b': return RECONCILE_REBASE;
      default:
        fmt::print("  keep: leave the change pending; all: keep this and every later one; undo: drop the "
                   "change; server: take the other side's values; reapply: send the change again; rebase: "
                   "make the change again on the other side's values\n");
    }
  }
}

// Called by Reconcile for each error row, and again for the same row when the answer just given
// failed. A failure (status set) takes back the count of the failed action. Without --interactive
// the change is then kept pending and the prompt is skipped; with it, the row falls through to a
// new prompt. For example, when undo fails in batch mode, outcomes["undo"] drops by one and
// outcomes["keep"] rises by one.
uint32_t TABCORE_CALLBACK OnError(uintptr_t context, uint32_t status, uint8_t kind, int32_t response,
                                  uint32_t errorCode, char* message, char* errorContext,
                                  unsigned char* current, unsigned char* previous, unsigned char* server) {
  Session& s = *reinterpret_cast<Session*>(context);
  const auto& fields = s.data->fields();
  if (status != ERR_NONE) {
    fmt::print("  {} failed: {}\n", ActionName(s.lastAnswer),
               Escaped(StatusText(static_cast<DSStatus>(status), s.data->ds())));
    --s.outcomes[ActionName(s.lastAnswer)];
    if (!s.interactive) {
      fmt::print("  the change is kept pending\n");
      s.lastAnswer = RECONCILE_PENDING;
      ++s.outcomes["keep"];
      return RECONCILE_PENDING;
    }
  } else {
    // Rows are numbered only on their first call, so a retry after a failure does not get a new
    // number.
    ++s.rows;
    fmt::print("error {}: {} refused", s.rows, KindWord(kind));
    if (errorCode) fmt::print(", code {}", errorCode);
    if (response) fmt::print(", response {}", response);
    fmt::print("\n");
    // The error packet's texts come from the other side: printed escaped.
    if (message) fmt::print("  message: {}\n", Escaped(message));
    if (errorContext) fmt::print("  context: {}\n", Escaped(errorContext));
    Table table;
    table.headers.push_back("version");
    table.rightAligned.push_back(false);
    for (const DSFLDDesc& f : fields) {
      table.headers.push_back(f.name);
      table.rightAligned.push_back(IsNumeric(f.fieldType));
    }
    // A missing version (null record) is simply left out of the table.
    auto add = [&](const char* what, unsigned char* record) {
      if (record == nullptr) return;
      std::vector<std::string> row{what};
      for (std::string& c : RowCells(s.cursor, fields, record)) row.push_back(std::move(c));
      table.rows.push_back(std::move(row));
    };
    add("before", previous);
    add("yours", current);
    add("server", server);
    PrintTable(stdout, table, TerminalWidth());
  }
  // Without --interactive, every row gets the same --action code.
  uint32_t answer = s.interactive ? Prompt(server != nullptr) : s.action;
  s.lastAnswer = answer;
  ++s.outcomes[ActionName(answer)];
  if (!s.interactive) fmt::print("  -> {}\n", ActionName(answer));
  return answer;
}

// The bytes of a packet file, refused when it is empty.
std::vector<uint8_t> PacketFile(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFile(path);
  if (bytes.empty()) throw Failure(EXIT_INPUT, path + ": empty file, not a data packet");
  return bytes;
}

int RunReconcile(const ReconcileOptions& o) {
  Session session;
  auto action = Actions().find(o.action);
  if (action == Actions().end()) throw Failure(EXIT_USAGE, "--action: one of keep, undo, server, reapply, rebase");
  session.action = action->second;
  session.interactive = o.interactive;
  Dataset data;
  data.Load(o.file);
  // The delta and error packets are checked on their own first, so that a refusal names the file.
  for (const std::string& path : {o.delta, o.errors}) {
    Dataset check;
    check.Load(path);
  }
  Cursor cursor(data);
  session.data = &data;
  session.cursor = cursor.get();
  PacketArray delta(PacketFile(o.delta));
  PacketArray errors(PacketFile(o.errors));
  // Passes the session's address as the callback context.
  DSStatus status = data.ds()->Reconcile(delta.get(), errors.get(), reinterpret_cast<uintptr_t>(&session), OnError);
  // Refusals are sorted out in this order: packets that do not match the pending changes are an
  // input error, nothing pending gives EXIT_EMPTY, and anything else gives EXIT_REFUSED. The
  // packet is saved only after all three checks pass.
  if (status == ERR_PACKET_MISMATCH)
    throw Failure(EXIT_INPUT, fmt::format("{} and {} do not match the pending changes of {}: {}", o.delta, o.errors,
                                          o.file, StatusText(status, data.ds())));
  if (status == ERR_DELTA_EMPTY) throw Failure(EXIT_EMPTY, o.file + ": no pending changes to reconcile");
  Check(status, EXIT_REFUSED, "reconcile", data.ds());
  data.Save(o.out.empty() ? o.file : o.out);
  std::string summary;
  // Names come in the map's alphabetical order and zero counts are skipped, because a failed
  // action's count can drop back to 0. The result reads like "2 keep, 1 undo".
  for (const auto& [name, count] : session.outcomes)
    if (count) summary += fmt::format("{}{} {}", summary.empty() ? "" : ", ", count, name);
  const uint32_t pending = data.Prop(DSPROP_CHANGE_COUNT);
  fmt::print("error rows answered: {}; every other change accepted; {} change{} still pending\n",
             summary.empty() ? "none" : summary, pending, pending == 1 ? "" : "s");
  return EXIT_OK;
}

}  // namespace

// capture_default_str makes the help show keep as the default action.
void AddReconcile(CLI::App& app, Runner* run) {
  auto o = std::make_shared<ReconcileOptions>();
  CLI::App* sub = app.add_subcommand("reconcile", "Settle the errors returned for a delta against its packet");
  sub->add_option("FILE", o->file, "Data packet the delta was taken from")->required();
  sub->add_option("DELTA", o->delta, "The delta packet that was sent")->required();
  sub->add_option("ERRORS", o->errors, "The error packet that came back")->required();
  sub->add_option("--action", o->action,
                  "What to do with each refused change: keep (leave it pending), undo, server (take "
                  "the other side's values), reapply, rebase (make it again on the other side's values)")
      ->capture_default_str();
  sub->add_flag("--interactive", o->interactive, "Ask for each error row");
  sub->add_option("-o,--output", o->out, "Packet to write (default: FILE itself)");
  sub->footer("Changes without an error row are accepted. An action that fails keeps the change pending "
              "(with --interactive, you are asked again).");
  sub->callback([run, o] { *run = [o] { return RunReconcile(*o); }; });
}

}  // namespace cli
