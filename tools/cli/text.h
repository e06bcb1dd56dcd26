// Text in and out: aligned tables for the terminal, CSV reading (with line numbers for errors)
// and CSV writing.
#ifndef TABCORE_TOOLS_CLI_TEXT_H
#define TABCORE_TOOLS_CLI_TEXT_H

#include <stdio.h>

#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Table {
  std::vector<std::string> headers;
  std::vector<bool> rightAligned;  // per column; numbers line up on the right
  std::vector<std::vector<std::string>> rows;
};

// Prints the table with every header and cell Escaped, columns padded to their widest escaped
// cell (counted in characters). When maxWidth is not 0 the widest columns are cut, with "…",
// until a line fits.
void PrintTable(FILE* out, const Table& table, size_t maxWidth);

// Text from a packet, a database or a file, made safe to print on a terminal: nothing in it can
// move the cursor, set the title or hide what was printed before, and a value stays on its line.
// Well-formed UTF-8 text prints as itself. A backslash becomes \\, so that every escape reads
// one way; line feed, carriage return and tab become \n, \r, \t; the other C0 controls, DEL and
// every byte that is not part of well-formed UTF-8 become \xNN; the C1 controls U+0080 to U+009F
// written in UTF-8 become \u0080 to \u009f. Everything the program prints that it did not write
// itself goes through here: cells, names, parameter values and messages.
std::string Escaped(const std::string& text);

// The width of the terminal on standard output, or 0 when it is not a terminal.
size_t TerminalWidth();

// One CSV record: the line it starts on, and its cells; an empty unquoted cell is absent
// (nullopt), a quoted empty cell is an empty string.
struct CsvRecord {
  size_t line = 0;
  std::vector<std::optional<std::string>> cells;
};

// Reads a whole CSV file (RFC 4180: quotes, doubled quotes, line breaks inside quotes; CRLF or LF).
// Malformed quoting fails with the file, line and column. Blank lines are skipped.
std::vector<CsvRecord> ReadCsv(const std::string& path, char delimiter);

// A cell for a CSV file: quoted when it holds the delimiter, a quote, a line break, or leading or
// trailing spaces, or when it is empty and `quoteEmpty` is set (so that an empty string differs
// from an absent value, which is written as nothing).
std::string CsvCell(const std::string& text, char delimiter, bool quoteEmpty);

}  // namespace cli

#endif  // TABCORE_TOOLS_CLI_TEXT_H
