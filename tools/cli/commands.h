// The subcommands of the tabcore program. Each registers its options on the application and,
// when it was chosen, runs and answers an exit code (failures are thrown as cli::Failure).
#ifndef TABCORE_TOOLS_CLI_COMMANDS_H
#define TABCORE_TOOLS_CLI_COMMANDS_H

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "common.h"

namespace cli {

using Runner = std::function<int()>;

// Each adds its subcommand to app and stores, in *run, what runs when it is chosen.
void AddShow(CLI::App& app, Runner* run);
void AddImport(CLI::App& app, Runner* run);
void AddExport(CLI::App& app, Runner* run);
void AddDelta(CLI::App& app, Runner* run);
void AddDiff(CLI::App& app, Runner* run);
void AddEdit(CLI::App& app, Runner* run);
void AddReconcile(CLI::App& app, Runner* run);
void AddFetch(CLI::App& app, Runner* run);
void AddApply(CLI::App& app, Runner* run);
void AddDemo(CLI::App& app, Runner* run);

// The cells of the current record for a table: NULL for a blank, "·" for a field a delta marks
// unchanged, else the value as text.
std::vector<std::string> RowCells(TDSCursor* cursor, const std::vector<DSFLDDesc>& fields,
                                  const unsigned char* record);
// Whether a field's values line up on the right (numbers).
bool IsNumeric(uint32_t fieldType);

}  // namespace cli

#endif  // TABCORE_TOOLS_CLI_COMMANDS_H
