// tabcore: look inside data packets, turn CSV into packets and back, take and check deltas, fetch
// from and apply to SQL databases, and settle the errors that come back.
#include <signal.h>

#include <fmt/format.h>

#include "commands.h"
#include "text.h"

int main(int argc, char** argv) {
  // A file size limit then fails the write (which leaves the old file whole) instead of ending
  // the program half way through it.
  signal(SIGXFSZ, SIG_IGN);
  CLI::App app{"tabcore: data packets from the command line", "tabcore"};
  app.require_subcommand(1);
  app.footer(
      "Exit codes: 0 done; 1 diff found differences; 2 bad arguments; 3 an input cannot be read or "
      "is refused (the message names it, with the line and column of a CSV); 4 the library or the "
      "database refused an operation; 5 delta, reconcile: nothing pending; 6 apply: some changes "
      "were refused.\nRun 'tabcore SUBCOMMAND --help' for its options.");
  cli::Runner run;
  cli::AddShow(app, &run);
  cli::AddImport(app, &run);
  cli::AddExport(app, &run);
  cli::AddDelta(app, &run);
  cli::AddDiff(app, &run);
  cli::AddEdit(app, &run);
  cli::AddReconcile(app, &run);
  cli::AddFetch(app, &run);
  cli::AddApply(app, &run);
  cli::AddDemo(app, &run);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? cli::EXIT_OK : cli::EXIT_USAGE;
  }
  try {
    return run();
  } catch (const cli::Failure& f) {
    fflush(stdout);
    // Messages quote names and values from packets and databases: printed escaped.
    fmt::print(stderr, "tabcore: {}\n", cli::Escaped(f.what()));
    return f.code();
  } catch (const std::bad_alloc&) {
    fflush(stdout);
    fmt::print(stderr, "tabcore: out of memory\n");
    return cli::EXIT_REFUSED;
  }
}
