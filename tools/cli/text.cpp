/*
 * Makes text fit for the terminal and reads and writes CSV. Escaped turns control characters and
 * bytes outside well-formed UTF-8 into visible escapes, using Utf8Sequence to judge each
 * multi-byte sequence. PrintTable escapes every cell first, measures it with Width, narrows
 * columns to a limit such as TerminalWidth gives, and cuts long cells with Cut. ReadCsv feeds a
 * file to libcsv line by line; the OnField and OnRecord callbacks build records in a CsvState that
 * also tracks line numbers for error messages. CsvCell quotes a value so that such a reader gets
 * it back as written.
 */
#include "text.h"

#include <csv.h>
#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "common.h"

namespace cli {

namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes at p (no overlong forms, no
// surrogates, nothing past U+10FFFF), with its code point; 0 when there is none.
size_t Utf8Sequence(const unsigned char* p, size_t n, uint32_t* cp) {
  const unsigned char c = p[0];
  size_t length;
  // By default the second byte must be a continuation byte, 0x80 to 0xbf; some lead bytes narrow
  // this range.
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    length = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    length = 3;
    // E0 needs a second byte of at least A0, which rules out overlong three-byte forms.
    if (c == 0xe0) low = 0xa0;
    // ED stops at 9F, which rules out the surrogates U+D800 to U+DFFF.
    if (c == 0xed) high = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    length = 4;
    // F0 needs at least 90, which rules out overlong four-byte forms.
    if (c == 0xf0) low = 0x90;
    // F4 stops at 8F, so nothing past U+10FFFF gets through.
    if (c == 0xf4) high = 0x8f;
  } else {
    // C0, C1, F5 to FF and lone continuation bytes are not lead bytes.
    return 0;
  }
  if (n < length || p[1] < low || p[1] > high) return 0;
  // The mask keeps the lead byte's payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for
  // four.
  uint32_t value = c & (0x7f >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((p[k] & 0xc0) != 0x80) return 0;
    value = (value << 6) | (p[k] & 0x3f);
  }
  *cp = value;
  return length;
}

// Characters in UTF-8 text (continuation bytes do not count).
size_t Width(const std::string& s) {
  // Counts code points, not terminal columns.
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  return n;
}

// The first `width` characters of s, the last of them "…" when s is longer.
std::string Cut(const std::string& s, size_t width) {
  if (Width(s) <= width) return s;
  std::string out;
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) {
      // Keeps width-1 characters and then appends "…", so "abcdef" at width 4 becomes "abc…". The
      // break comes at a lead byte, so no sequence is split.
      if (n + 1 == width) break;
      ++n;
    }
    out += s[i];
  }
  return out + "…";
}

}  // namespace

std::string Escaped(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    uint32_t cp = 0;
    // ASCII is one byte; anything else gets the length of a valid sequence, or 0.
    size_t length = c < 0x80 ? 1 : Utf8Sequence(p + i, n - i, &cp);
    // The backslash is doubled first, so an escape in the output cannot be confused with a
    // backslash in the text.
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (length == 1 || length == 0) {
      // The other C0 controls (ESC among them), DEL, and bytes that are not part of UTF-8 text
      // (which some terminals take for C1 controls).
      out += fmt::format("\\x{:02x}", c);
      // Invalid bytes had length 0; moving on by one byte escapes each byte of a broken sequence
      // separately.
      length = 1;
    } else if (cp < 0xa0) {  // a C1 control written in UTF-8 (U+0080 to U+009F)
      out += fmt::format("\\u{:04x}", cp);
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

size_t TerminalWidth() {
  struct winsize size;
  // Returns 0 when stdout is not a terminal, when the ioctl fails or when it reports 0 columns;
  // PrintTable takes 0 as no limit.
  if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
    return 0;
  return size.ws_col;
}

void PrintTable(FILE* out, const Table& table, size_t maxWidth) {
  const size_t columns = table.headers.size();
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  std::vector<size_t> widths(columns, 0);
  for (size_t c = 0; c < columns; ++c) {
    headers.push_back(Escaped(table.headers[c]));
    widths[c] = Width(headers[c]);
  }
  for (const auto& row : table.rows) {
    rows.emplace_back();
    for (size_t c = 0; c < columns; ++c) {
      // Cells are escaped before they are measured. Short rows are padded with empty cells, and
      // cells beyond the header count are dropped.
      rows.back().push_back(Escaped(c < row.size() ? row[c] : ""));
      widths[c] = std::max(widths[c], Width(rows.back()[c]));
    }
  }
  if (maxWidth > 0) {
    auto total = [&] {
      size_t t = 0;
      // Widths 10 and 20 give 13 + 23 - 1 = 35. With a limit of 30, the 20 shrinks one step at a
      // time to 15, giving 30.
      for (size_t w : widths) t += w + 3;
      return t > 0 ? t - 1 : 0;
    };
    while (total() > maxWidth) {
      auto widest = std::max_element(widths.begin(), widths.end());
      // Stops once the widest column is 4 or narrower, so a table can stay wider than the limit.
      if (*widest <= 4) break;
      --*widest;
    }
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (size_t c = 0; c < columns; ++c) {
      std::string cell = Cut(cells[c], widths[c]);
      std::string pad(widths[c] - Width(cell), ' ');
      bool right = c < table.rightAligned.size() && table.rightAligned[c];
      // The cell is cut to its column's width, then padded on the left when right-aligned and on
      // the right otherwise.
      text += (c ? " | " : " ") + (right ? pad + cell : cell + pad);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    fmt::print(out, "{}\n", text);
  };
  line(headers);
  std::string rule;
  for (size_t c = 0; c < columns; ++c) rule += (c ? "-+-" : "-") + std::string(widths[c], '-');
  fmt::print(out, "{}\n", rule);
  for (const auto& row : rows) line(row);
}

namespace {

struct CsvState {
  std::vector<CsvRecord> records;
  CsvRecord current;
  size_t line = 1;          // the line being fed to the parser
  bool rowOpen = false;     // a record has begun and not yet ended
};

void OnField(void* data, size_t length, void* state) {
  CsvState* s = static_cast<CsvState*>(state);
  // Under CSV_EMPTY_IS_NULL, libcsv passes null data for an empty unquoted field. This is kept as
  // nullopt, apart from a quoted empty string.
  if (data == nullptr) s->current.cells.emplace_back(std::nullopt);
  else s->current.cells.emplace_back(std::string(static_cast<const char*>(data), length));
}

void OnRecord(int, void* state) {
  CsvState* s = static_cast<CsvState*>(state);
  s->records.push_back(std::move(s->current));
  s->current = CsvRecord();
  s->rowOpen = false;
}

int NeverSpace(unsigned char) { return 0; }

}  // namespace

std::vector<CsvRecord> ReadCsv(const std::string& path, char delimiter) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(EXIT_INPUT, fmt::format("{}: cannot open: {}", path, strerror(errno)));
  struct csv_parser parser;
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL | CSV_APPEND_NULL) != 0)
    throw Failure(EXIT_INPUT, path + ": out of memory");
  csv_set_delim(&parser, static_cast<unsigned char>(delimiter));
  // Spaces around unquoted values are part of them.
  csv_set_space_func(&parser, NeverSpace);
  CsvState state;
  std::string text;
  // Frees the parser before throwing. The column is one past the cells already finished in the
  // current record.
  auto fail = [&](const std::string& what) {
    size_t column = state.current.cells.size() + 1;
    csv_free(&parser);
    throw Failure(EXIT_INPUT, fmt::format("{}: line {}, column {}: {}", path, state.line, column, what));
  };
  while (std::getline(in, text)) {
    // getline strips the newline; it is put back, except on a last line without one, so the parser
    // sees records end where the file ends them.
    if (!in.eof()) text += '\n';
    bool blank = text == "\n" || text == "\r\n";
    // Blank lines do not open a record, so a record's line number is the line where its first
    // field starts.
    if (!state.rowOpen && !blank) {
      state.rowOpen = true;
      state.current.line = state.line;
    }
    // The parser must take the whole chunk; a shorter count means it stopped at an error.
    if (csv_parse(&parser, text.data(), text.size(), OnField, OnRecord, &state) != text.size())
      fail(std::string(csv_strerror(csv_error(&parser))) + " (a quote out of place?)");
    if (!in.eof()) ++state.line;
  }
  if (in.bad()) fail("cannot read");
  if (csv_fini(&parser, OnField, OnRecord, &state) != 0) {
    // An unclosed quote is reported at the line where its record began, not at the end of the
    // file.
    state.line = state.current.line;
    fail("a quoted value is not closed before the end of the file");
  }
  csv_free(&parser);
  return std::move(state.records);
}

std::string CsvCell(const std::string& text, char delimiter, bool quoteEmpty) {
  // quoteEmpty writes an empty string as "", so ReadCsv reads it back as empty rather than null. A
  // value with the delimiter, a quote, a line break, or a space or tab at either end is quoted as
  // well.
  bool quote = (text.empty() && quoteEmpty) || text.find(delimiter) != std::string::npos ||
               text.find_first_of("\"\r\n") != std::string::npos ||
               (!text.empty() && (text.front() == ' ' || text.back() == ' ' || text.front() == '\t' ||
                                  text.back() == '\t'));
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace cli
