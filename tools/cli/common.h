// Shared pieces of the tabcore program: failures with their exit codes, the library session
// (datasets and cursors that release themselves), packet files, and field values as text.
#ifndef TABCORE_TOOLS_CLI_COMMON_H
#define TABCORE_TOOLS_CLI_COMMON_H

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tabcore/tabcore.h"

namespace cli {

// Exit codes; the README lists them for scripts.
enum ExitCode : int {
  EXIT_OK = 0,
  EXIT_DIFFERENT = 1,  // diff: the packets differ
  EXIT_USAGE = 2,      // bad arguments
  EXIT_INPUT = 3,      // a file cannot be read or written, or its content is refused
  EXIT_REFUSED = 4,    // the library or the database refused an operation on sound input
  EXIT_EMPTY = 5,      // delta, reconcile: nothing pending
  EXIT_CONFLICTS = 6,  // apply: some changes were refused (the error packet holds them)
};

// A failure of a subcommand: the message names the input and what was wrong with it.
class Failure : public std::runtime_error {
 public:
  Failure(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The library's English text of a status code, with the number; a dataset that just refused an
// operation may carry a message of its own for it (a failed constraint), so it is asked first.
std::string StatusText(DSStatus status, TDSBASE* ds = nullptr);
// Throws Failure(code, what + ": " + status text) unless status is ERR_NONE.
void Check(DSStatus status, int code, const std::string& what, TDSBASE* ds = nullptr);

// A dataset and the packet it was loaded from; releases both, cursors first.
class Dataset {
 public:
  Dataset();
  ~Dataset();
  Dataset(const Dataset&) = delete;
  Dataset& operator=(const Dataset&) = delete;

  TDSBASE* ds() const { return ds_; }
  // Loads a packet file; a refused packet names the file and the status.
  void Load(const std::string& path);
  // Loads the bytes of a packet; `what` names their origin in errors.
  void LoadBytes(const std::vector<uint8_t>& bytes, const std::string& what);
  // Takes over a dataset the library handed out with one reference (a delta).
  void Adopt(TDSBASE* ds);
  // The packet of the dataset as it is now.
  std::vector<uint8_t> Stream() const;
  // Writes the packet to a file, as WriteFile does.
  void Save(const std::string& path) const;

  const std::vector<DSFLDDesc>& fields() const { return fields_; }
  void RefreshFields();
  // 1-based number of the field of that name (any case), or 0.
  uint32_t FieldNumber(const std::string& name) const;
  // As FieldNumber, failing with EXIT_USAGE and the list of fields when there is none.
  uint32_t RequireField(const std::string& name) const;
  uint32_t RecordSize() const { return recordSize_; }
  bool IsDelta() const;
  uint32_t Prop(DSProp prop) const;

 private:
  TKestrel* kestrel_ = nullptr;
  TDSBASE* ds_ = nullptr;
  SAFEARRAY* packet_ = nullptr;
  std::vector<DSFLDDesc> fields_;
  uint32_t recordSize_ = 0;
  friend class Cursor;
};

// A cursor on a Dataset, released before it.
class Cursor {
 public:
  explicit Cursor(const Dataset& data);
  ~Cursor();
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  TDSCursor* operator->() const { return cursor_; }
  TDSCursor* get() const { return cursor_; }

 private:
  TDSCursor* cursor_ = nullptr;
};

// A byte array (the library's packet container) holding a copy of bytes, destroyed with its
// holder. Failure(EXIT_REFUSED) when memory is short.
class PacketArray {
 public:
  explicit PacketArray(const std::vector<uint8_t>& bytes);
  ~PacketArray();
  PacketArray(const PacketArray&) = delete;
  PacketArray& operator=(const PacketArray&) = delete;
  SAFEARRAY* get() const { return array_; }
  // Hands the array over to the caller, who destroys it.
  SAFEARRAY* Release();

 private:
  SAFEARRAY* array_;
};

// The bytes of a byte array the caller still owns.
std::vector<uint8_t> ArrayBytes(SAFEARRAY* array);

std::vector<uint8_t> ReadFile(const std::string& path);
// Writes a whole file by hostio::WriteFileSafely: a regular file is replaced whole or not at all
// and keeps its mode, a FIFO or device is written directly. Failure(EXIT_INPUT) names the path
// and the reason.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Field types by name: the names `show` prints and `import --type` takes.
std::string TypeName(const DSFLDDesc& field);
// Parses "int32", "string(20)", "bcd(10,2)" ... into fieldType, width and decimals.
bool ParseTypeSpec(const std::string& spec, DSFLDDesc* field, std::string* error);

// How a field's value is read from a record buffer.
enum class Presence { kValue, kBlank, kUnchanged };
Presence FieldPresence(TDSCursor* cursor, const unsigned char* record, uint32_t field);

// A field's value as text: numbers in full, dates as yyyy-mm-dd, times hh:mm:ss[.fff],
// booleans true/false, byte values in hex, BLOBs as text when they are printable.
// REQUIRES: the field has a value (FieldPresence is kValue).
std::string FormatValue(TDSCursor* cursor, const DSFLDDesc& field, const unsigned char* record,
                        uint32_t number);
// The same value for JSON: numbers as numbers (BCD as a string, to keep its digits), the rest
// as strings.
nlohmann::json JsonValue(TDSCursor* cursor, const DSFLDDesc& field, const unsigned char* record,
                         uint32_t number);
// Puts text into field `number` of a record buffer, converted to the field's type; false with a
// reason when the text is not a value of that type.
bool PutText(TDSCursor* cursor, const DSFLDDesc& field, unsigned char* record, uint32_t number,
             const std::string& text, std::string* error);

// Whether text is a valid date (yyyy-mm-dd), time (hh:mm:ss[.fff]) or timestamp
// (yyyy-mm-dd hh:mm:ss[.fff], or with a T between).
bool IsDateText(const std::string& text);
bool IsTimeText(const std::string& text);
bool IsTimestampText(const std::string& text);

// The record status as a word: inserted, modified, deleted, original (the version before a
// modification), superseded (an earlier version of an inserted record), or empty for an
// unchanged record.
std::string StatusWord(unsigned char status);

// Splits "a,b,c" at commas.
std::vector<std::string> SplitList(const std::string& text);

}  // namespace cli

#endif  // TABCORE_TOOLS_CLI_COMMON_H
