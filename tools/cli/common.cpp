/*
 * Shared helpers of the tabcore command-line tool: owners of the library's dataset and cursor
 * objects and their packet arrays, whole-file reading and writing, and conversions between field
 * values and text. Every library object comes from one factory made on first use. Dataset holds
 * one reference to its TDSBASE, plus the SAFEARRAY it was loaded from, and Cursor holds one
 * reference to a cursor on such a dataset. FormatValue and JsonValue turn a field of a record
 * buffer into text or JSON. PutText parses text with matching date, time, hex and decimal formats
 * and stores it through PutField or PutBlob. Failures leave as cli::Failure with an exit code, or,
 * from the value converters, as false with a message in *error.
 */
#include "common.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include <fmt/format.h>

#include "hostio/safe_file.h"

namespace cli {

namespace {

// The library's factory for the whole run; made on first use.
TKestrel* Kestrel() {
  // The lambda runs once, on the first call. If InitKestrel leaves the pointer null, that null is
  // kept, so every later call throws rather than trying again.
  static TKestrel* kestrel = [] {
    TKestrel* k = nullptr;
    InitKestrel(&k);
    return k;
  }();
  if (kestrel == nullptr) throw Failure(EXIT_REFUSED, "the library cannot start: out of memory");
  return kestrel;
}

std::string Lower(std::string s) {
  // The cast to unsigned char comes first because tolower is undefined for negative char values,
  // such as bytes above 0x7f where char is signed.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Lowercase, two digits per byte, behind a "0x" prefix; n == 0 gives just "0x". ParseHex reads
// this form back.
std::string Hex(const unsigned char* bytes, size_t n) {
  std::string out = "0x";
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

bool ParseHex(const std::string& text, std::vector<unsigned char>* out) {
  // The text must start with 0x or 0X and have an even length. For example, "0x0aFF" gives the two
  // bytes 10 and 255, and "0x" alone gives an empty vector and succeeds.
  if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X') || text.size() % 2)
    return false;
  out->clear();
  for (size_t i = 2; i < text.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

// True for UTF-8 text without control characters other than tab, CR and LF.
bool PrintableUtf8(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    // ASCII bytes pass unless they are controls other than tab, LF and CR, or DEL.
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      if (c == 0x7f) return false;
      ++i;
      continue;
    }
    // The lead byte gives the number of continuation bytes: 110xxxxx has 1, 1110xxxx has 2 and
    // 11110xxx has 3. A stray continuation byte (10xxxxxx) or any other lead gives 0 and fails.
    size_t extra = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 0;
    if (extra == 0) return false;
    for (size_t k = 1; k <= extra; ++k)
      if (i + k >= n || (p[i + k] & 0xc0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

void AppendUtf8(std::string* out, uint32_t cp) {
  // Uses 1 byte below 0x80, 2 below 0x800, 3 below 0x10000 and 4 above. The lead byte carries the
  // top bits and each further byte carries 6 bits under a 10 prefix.
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xc0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xe0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    *out += static_cast<char>(0xf0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// UTF-16LE to UTF-8; false on an unpaired surrogate.
bool Utf16ToUtf8(const unsigned char* p, size_t n, std::string* out) {
  // An odd byte count cannot be whole UTF-16 units. Output is appended to *out, which is not
  // cleared first.
  if (n % 2) return false;
  for (size_t i = 0; i < n; i += 2) {
    uint32_t u = p[i] | (p[i + 1] << 8);
    // A high surrogate must be followed by a low one. For example, 0xD83D then 0xDE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xd800 && u < 0xdc00) {
      if (i + 3 >= n) return false;
      uint32_t v = p[i + 2] | (p[i + 3] << 8);
      if (v < 0xdc00 || v >= 0xe000) return false;
      u = 0x10000 + ((u - 0xd800) << 10) + (v - 0xdc00);
      // Skips the low surrogate, which was consumed with its pair.
      i += 2;
    } else if (u >= 0xdc00 && u < 0xe000) {
      return false;
    }
    AppendUtf8(out, u);
  }
  return true;
}

bool Utf8ToUtf16(const std::string& s, std::vector<unsigned char>* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  // The text is checked first, so the decode loop below can trust every sequence length. This also
  // rejects control characters, so such text cannot go into a unicode field.
  if (!PrintableUtf8(p, s.size())) return false;
  size_t i = 0;
  while (i < s.size()) {
    uint32_t c = p[i];
    size_t extra = c < 0x80 ? 0 : (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : 3;
    uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1f) : extra == 2 ? (c & 0x0f) : (c & 0x07);
    for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (p[i + k] & 0x3f);
    i += extra + 1;
    auto put = [out](uint32_t u) {
      out->push_back(static_cast<unsigned char>(u & 0xff));
      out->push_back(static_cast<unsigned char>(u >> 8));
    };
    // Code points above the 16-bit range become a surrogate pair. For example, 0x1F600 - 0x10000 =
    // 0xF600 gives 0xD800 + 0x3D and 0xDC00 + 0x200. Each unit is written low byte first.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xd800 + (cp >> 10));
      put(0xdc00 + (cp & 0x3ff));
    } else {
      put(cp);
    }
  }
  return true;
}

std::string FormatDate(int32_t date) {
  uint16_t month = 0, day = 0;
  int16_t year = 0;
  LsDateDecode(date, &month, &day, &year);
  // Zero-padded, so year 5 month 3 day 1 prints as 0005-03-01. ParseDateAt reads this form back.
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::string FormatTime(int32_t time) {
  uint16_t hour = 0, minute = 0, ms = 0;
  // The third decoded part holds milliseconds, so 5250 prints as seconds 05 with the fraction
  // .250. A whole second gets no fraction.
  LsTimeDecode(time, &hour, &minute, &ms);
  std::string text = fmt::format("{:02}:{:02}:{:02}", hour, minute, ms / 1000);
  if (ms % 1000) text += fmt::format(".{:03}", ms % 1000);
  return text;
}

// Reads digits [i, i + n) of t as a number.
bool Digits(const std::string& t, size_t i, size_t n, int* out) {
  // The range is checked before any character is read. Only ASCII digits count, so signs and
  // spaces fail.
  if (i + n > t.size()) return false;
  int v = 0;
  for (size_t k = i; k < i + n; ++k) {
    if (t[k] < '0' || t[k] > '9') return false;
    v = v * 10 + (t[k] - '0');
  }
  *out = v;
  return true;
}

bool ParseDateAt(const std::string& t, size_t i, int32_t* date) {
  int y, m, d;
  // The length check comes before t[i + 4] is read, after Digits has already checked the four year
  // digits.
  if (!Digits(t, i, 4, &y) || t.size() < i + 10 || t[i + 4] != '-' || !Digits(t, i + 5, 2, &m) ||
      t[i + 7] != '-' || !Digits(t, i + 8, 2, &d))
    return false;
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  int32_t n = LsDateEncode(static_cast<uint16_t>(m), static_cast<uint16_t>(d),
                           static_cast<int16_t>(y));
  uint16_t mm = 0, dd = 0;
  int16_t yy = 0;
  LsDateDecode(n, &mm, &dd, &yy);
  // Encoding and then decoding must give back the same day. This rejects dates such as 2023-02-30
  // that pass the 1-to-31 check but roll over. Non-positive encodings are rejected as well.
  if (n <= 0 || mm != m || dd != d || yy != y) return false;
  *date = n;
  return true;
}

bool ParseTimeAt(const std::string& t, size_t i, int32_t* time) {
  int h, m, s, ms = 0;
  if (!Digits(t, i, 2, &h) || t.size() < i + 8 || t[i + 2] != ':' || !Digits(t, i + 3, 2, &m) ||
      t[i + 5] != ':' || !Digits(t, i + 6, 2, &s))
    return false;
  size_t end = i + 8;
  // An optional fraction of 1 to 3 digits must run to the end of the text and is scaled to
  // milliseconds. For example, ".5" becomes 500 and ".05" becomes 50.
  if (end < t.size() && t[end] == '.') {
    size_t n = t.size() - end - 1;
    if (n < 1 || n > 3 || !Digits(t, end + 1, n, &ms)) return false;
    for (size_t k = n; k < 3; ++k) ms *= 10;
    end = t.size();
  }
  // Anything after the seconds other than a fraction makes end differ from t.size(). A timestamp's
  // time therefore has to be the last thing in its text.
  if (end != t.size() || h > 23 || m > 59 || s > 59) return false;
  return LsTimeEncode(static_cast<uint16_t>(h), static_cast<uint16_t>(m),
                      static_cast<uint16_t>(s * 1000 + ms), time) == ERR_NONE;
}

// lo and hi bound the value. Negative text goes through strtoll, so "-1" for an unsigned field (lo
// 0) fails, while other text goes through strtoull. Any text with trailing characters, an overflow
// (errno), a '+' sign or leading whitespace is refused.
bool ParseInteger(const std::string& t, long long lo, unsigned long long hi, uint64_t* out) {
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  if (t[0] == '-') {
    long long v = strtoll(t.c_str(), &end, 10);
    if (errno || *end || v < lo) return false;
    *out = static_cast<uint64_t>(v);
    return true;
  }
  if (t[0] < '0' || t[0] > '9') return false;
  unsigned long long v = strtoull(t.c_str(), &end, 10);
  if (errno || *end || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

std::string StatusText(DSStatus status, TDSBASE* ds) {
  char text[1024] = {};
  DSStatus answer = ERR_OBJECT_NOT_FOUND;
  if (ds != nullptr) {
    // The status is looked up on the given dataset. With none, a scratch dataset is made only to
    // ask for the message text.
    answer = ds->GetErrorString(status, text);
  } else {
    TDSBASE* scratch = nullptr;
    if (Kestrel()->MakeDS(&scratch) == ERR_NONE && scratch != nullptr) {
      scratch->AddRef();
      answer = scratch->GetErrorString(status, text);
      scratch->Release();
    }
  }
  // If the lookup fails or returns an empty message, only the number is shown, as in "status 42".
  if (answer != ERR_NONE || text[0] == 0) return fmt::format("status {}", status);
  return fmt::format("{} (status {})", text, status);
}

void Check(DSStatus status, int code, const std::string& what, TDSBASE* ds) {
  if (status != ERR_NONE) throw Failure(code, what + ": " + StatusText(status, ds));
}

Dataset::Dataset() {
  // Check throws before AddRef when MakeDS fails. The reference taken here is the one the
  // destructor releases.
  Check(Kestrel()->MakeDS(&ds_), EXIT_REFUSED, "cannot make a dataset");
  ds_->AddRef();
}

Dataset::~Dataset() {
  if (ds_ != nullptr) ds_->Release();
  // The packet is destroyed after the dataset is released, because the dataset may still read it
  // until then.
  if (packet_ != nullptr) SafeArrayDestroy(packet_);
}

void Dataset::Adopt(TDSBASE* ds) {
  // No reference is added for ds, so the reference it arrives with becomes the one the destructor
  // releases.
  if (ds_ != nullptr) ds_->Release();
  ds_ = ds;
  RefreshFields();
}

void Dataset::Load(const std::string& path) { LoadBytes(ReadFile(path), path); }

void Dataset::LoadBytes(const std::vector<uint8_t>& bytes, const std::string& what) {
  if (bytes.empty()) throw Failure(EXIT_INPUT, what + ": empty file, not a data packet");
  PacketArray array(bytes);
  // The library refusing the bytes is reported as bad input (EXIT_INPUT), not as a library
  // failure.
  DSStatus status = ds_->AppendData(array.get(), 1);
  if (status != ERR_NONE) throw Failure(EXIT_INPUT, what + ": data packet refused: " + StatusText(status, ds_));
  // The dataset may keep reading the packet it was loaded from: it lives as long as the dataset.
  packet_ = array.Release();
  RefreshFields();
}

void Dataset::RefreshFields() {
  DSProps props;
  memset(&props, 0, sizeof props);
  Check(ds_->GetProps(&props), EXIT_REFUSED, "cannot read the dataset's properties", ds_);
  // The field list is resized to the dataset's count, and descriptions are asked for only when
  // there is at least one field. FieldNumber, RequireField and the value functions rely on this
  // list matching the dataset.
  fields_.assign(props.fieldCount, DSFLDDesc());
  if (props.fieldCount > 0)
    Check(ds_->GetFieldDescs(fields_.data()), EXIT_REFUSED, "cannot read the fields", ds_);
  recordSize_ = props.recordSize;
}

PacketArray::PacketArray(const std::vector<uint8_t>& bytes)
    : array_(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()))) {
  if (array_ == nullptr) throw Failure(EXIT_REFUSED, "out of memory");
  void* data = nullptr;
  SafeArrayAccessData(array_, &data);
  // The copy is skipped for empty input, where data may not point at any storage.
  if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
  SafeArrayUnaccessData(array_);
}

PacketArray::~PacketArray() {
  if (array_ != nullptr) SafeArrayDestroy(array_);
}

SAFEARRAY* PacketArray::Release() {
  // Hands the array to the caller, who must destroy it. This object's destructor then does
  // nothing.
  SAFEARRAY* array = array_;
  array_ = nullptr;
  return array;
}

std::vector<uint8_t> ArrayBytes(SAFEARRAY* array) {
  LONG upper = -1;
  SafeArrayGetUBound(array, 1, &upper);
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The size is the upper bound plus one minus the lower bound. For example, bounds 0 and 9 give
  // 10 bytes, and an empty vector (upper -1) gives none.
  std::vector<uint8_t> bytes(p, p + (upper + 1 - array->rgsabound[0].lLbound));
  SafeArrayUnaccessData(array);
  return bytes;
}

std::vector<uint8_t> Dataset::Stream() const {
  SAFEARRAY* array = nullptr;
  // The library allocates the array. Its bytes are copied out and the array is destroyed here.
  Check(ds_->StreamDS(&array), EXIT_REFUSED, "cannot write the data packet", ds_);
  std::vector<uint8_t> bytes = ArrayBytes(array);
  SafeArrayDestroy(array);
  return bytes;
}

void Dataset::Save(const std::string& path) const { WriteFile(path, Stream()); }

// Names are matched without regard to case. The result is 1-based field numbering, with 0 meaning
// no such field.
uint32_t Dataset::FieldNumber(const std::string& name) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (strcasecmp(fields_[i].name, name.c_str()) == 0) return static_cast<uint32_t>(i + 1);
  return 0;
}

uint32_t Dataset::RequireField(const std::string& name) const {
  uint32_t n = FieldNumber(name);
  if (n != 0) return n;
  std::string names;
  for (const DSFLDDesc& f : fields_) names += (names.empty() ? "" : ", ") + std::string(f.name);
  // The error lists every field name, for example "no field named 'x' (fields: id, name)".
  throw Failure(EXIT_USAGE, fmt::format("no field named '{}' (fields: {})", name, names));
}

bool Dataset::IsDelta() const { return Prop(DSPROP_IS_DELTA) != 0; }

uint32_t Dataset::Prop(DSProp prop) const {
  uint32_t value = 0;
  // The status of GetPropA is not checked, so a failed read answers 0.
  ds_->GetPropA(prop, &value);
  return value;
}

Cursor::Cursor(const Dataset& data) {
  DSStatus status = Kestrel()->MakeCursor(data.ds(), &cursor_);
  // A reference is taken whenever a cursor came back, before the status is checked.
  if (cursor_ != nullptr) cursor_->AddRef();
  Check(status, EXIT_REFUSED, "cannot open a cursor", data.ds());
}

Cursor::~Cursor() {
  if (cursor_ != nullptr) cursor_->Release();
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // errno still holds the reason the open failed when strerror reads it.
  if (!in) throw Failure(EXIT_INPUT, fmt::format("{}: cannot open: {}", path, strerror(errno)));
  // Reads the whole stream as raw bytes. With std::ios::binary, no line endings are translated.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Failure(EXIT_INPUT, fmt::format("{}: cannot read", path));
  return bytes;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The write goes through hostio::WriteFileSafely. A failure leaves with that call's own message
  // and exit code EXIT_INPUT.
  hostio::FileStatus status = hostio::WriteFileSafely(path, bytes.data(), bytes.size());
  if (!status.ok()) throw Failure(EXIT_INPUT, status.message);
}

namespace {

struct TypeEntry {
  const char* name;
  uint32_t type;
  int sized;  // 0: no width, 1: a width, 2: precision and scale
};

// The one table behind both TypeName and ParseTypeSpec. The name is what users type and see, and
// sized is how many numbers may follow it in parentheses.
const TypeEntry kTypes[] = {
    {"string", FLDTYPE_STRING, 1},   {"date", FLDTYPE_DATE, 0},
    {"blob", FLDTYPE_BLOB, 0},       {"bool16", FLDTYPE_BOOL16, 0},
    {"int16", FLDTYPE_INT16, 0},     {"int32", FLDTYPE_INT32, 0},
    {"float", FLDTYPE_FLOAT, 0},     {"bcd", FLDTYPE_BCD, 2},
    {"bytes", FLDTYPE_BYTES, 1},     {"time", FLDTYPE_TIME, 0},
    {"timestamp", FLDTYPE_TIMESTAMP, 0}, {"uint16", FLDTYPE_UINT16, 0},
    {"uint32", FLDTYPE_UINT32, 0},   {"float10", FLDTYPE_FLOAT10, 0},
    {"varbytes", FLDTYPE_VARBYTES, 1}, {"int8", FLDTYPE_INT8, 0},
    {"uint8", FLDTYPE_UINT8, 0},     {"bool8", FLDTYPE_BOOL8, 0},
    {"bool32", FLDTYPE_BOOL32, 0},   {"int64", FLDTYPE_INT64, 0},
    {"uint64", FLDTYPE_UINT64, 0},   {"unicode", FLDTYPE_UNICODE, 1},
};

}  // namespace

std::string TypeName(const DSFLDDesc& field) {
  for (const TypeEntry& t : kTypes) {
    if (t.type != field.fieldType) continue;
    // For example, a string field of width 20 prints as "string(20)" and a bcd field of width 10
    // with 2 decimals as "bcd(10,2)".
    if (t.sized == 1) return fmt::format("{}({})", t.name, field.width);
    if (t.sized == 2) return fmt::format("{}({},{})", t.name, field.width, field.decimals);
    return t.name;
  }
  // A type missing from the table still prints, as its number and byte length.
  return fmt::format("type {} ({} bytes)", field.fieldType, field.length);
}

bool ParseTypeSpec(const std::string& spec, DSFLDDesc* field, std::string* error) {
  // The spec is matched in lowercase. Common SQL-style names are mapped onto table names first, so
  // "INTEGER" means int32 and "numeric(8,2)" means bcd(8,2).
  std::string s = Lower(spec);
  std::string base = s.substr(0, s.find('('));
  if (base == "int" || base == "integer") base = "int32";
  if (base == "bool" || base == "boolean") base = "bool16";
  if (base == "double") base = "float";
  if (base == "text" || base == "varchar") base = "string";
  if (base == "decimal" || base == "numeric") base = "bcd";
  std::vector<int> args;
  size_t open = s.find('(');
  if (open != std::string::npos) {
    if (s.back() != ')') {
      *error = fmt::format("type '{}': missing ')'", spec);
      return false;
    }
    // Takes the text between the parentheses. Each comma-separated size must be an integer from 0
    // to 65535, and "bcd()" fails because its one empty part is not a size.
    for (const std::string& a : SplitList(s.substr(open + 1, s.size() - open - 2))) {
      uint64_t v = 0;
      if (!ParseInteger(a, 0, 65535, &v)) {
        *error = fmt::format("type '{}': '{}' is not a size", spec, a);
        return false;
      }
      args.push_back(static_cast<int>(v));
    }
  }
  for (const TypeEntry& t : kTypes) {
    if (base != t.name) continue;
    // More sizes than the type takes is an error, for example "int32(4)". Fewer are allowed, and
    // missing sizes are left 0.
    if (args.size() > static_cast<size_t>(t.sized)) {
      *error = fmt::format("type '{}': {} takes {} size{}", spec, t.name, t.sized,
                           t.sized == 1 ? "" : "s");
      return false;
    }
    field->fieldType = t.type;
    field->width = args.size() > 0 ? static_cast<uint32_t>(args[0]) : 0;
    field->decimals = args.size() > 1 ? static_cast<uint32_t>(args[1]) : 0;
    if (t.type == FLDTYPE_BCD && args.size() == 1) field->decimals = 0;
    // A BCD value holds 64 digits at most, and its scale has 6 bits.
    if (t.type == FLDTYPE_BCD && (field->width > 64 || field->decimals > field->width || field->decimals > 63 ||
                                  (args.size() > 0 && field->width == 0))) {
      *error = fmt::format("type '{}': precision 1 to 64, scale at most the precision and 63", spec);
      return false;
    }
    // The length limit applies to the four sized, inline types. Blob has no size argument at all.
    if ((t.type == FLDTYPE_STRING || t.type == FLDTYPE_BYTES || t.type == FLDTYPE_VARBYTES ||
         t.type == FLDTYPE_UNICODE) &&
        field->width > 255) {
      *error = fmt::format("type '{}': at most 255 (use blob for longer values)", spec);
      return false;
    }
    return true;
  }
  std::string names;
  for (const TypeEntry& t : kTypes) names += (names.empty() ? "" : ", ") + std::string(t.name);
  *error = fmt::format("unknown type '{}' (types: {})", spec, names);
  return false;
}

Presence FieldPresence(TDSCursor* cursor, const unsigned char* record, uint32_t field) {
  int blank = 0;
  // Only the blank indicator is read: no value buffer is passed.
  cursor->GetField(record, field, nullptr, &blank);
  if (blank == 0) return Presence::kValue;
  return blank == BLANK_UNCHANGED ? Presence::kUnchanged : Presence::kBlank;
}

namespace {

std::string BcdText(const unsigned char* v, uint32_t fallbackPrecision) {
  // Byte 0 is the stored precision, with fallbackPrecision used when it is zero. Byte 1 holds the
  // scale in its low 6 bits and the sign in its top bit. The digits follow, two per byte with the
  // high nibble first.
  uint32_t precision = v[0] ? v[0] : fallbackPrecision;
  uint32_t scale = v[1] & 0x3f;
  bool negative = (v[1] & 0x80) != 0;
  std::string digits;
  for (uint32_t i = 0; i < precision && i < 64; ++i) {
    unsigned char b = v[2 + i / 2];
    // For example, precision 5 and scale 2 with nibbles 0,0,1,2,3 give "00123", which becomes
    // whole "1" and fraction "23", so "1.23". The % 10 maps a nibble above 9 to a digit instead of
    // a non-digit character.
    digits += static_cast<char>('0' + ((i % 2 == 0) ? (b >> 4) : (b & 15)) % 10);
  }
  if (scale > digits.size()) scale = static_cast<uint32_t>(digits.size());
  std::string whole = digits.substr(0, digits.size() - scale);
  std::string fraction = digits.substr(digits.size() - scale);
  size_t nz = whole.find_first_not_of('0');
  whole = nz == std::string::npos ? "0" : whole.substr(nz);
  // A negative zero prints without its sign.
  bool zero = whole == "0" && fraction.find_first_not_of('0') == std::string::npos;
  std::string text = (negative && !zero ? "-" : "") + whole;
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

bool PutBcd(TDSCursor* cursor, const DSFLDDesc& field, unsigned char* record, uint32_t number,
            const std::string& text, std::string* error) {
  // A field with no width is written with the full 64-digit precision.
  uint32_t precision = field.width ? field.width : 64;
  uint32_t scale = field.decimals;
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::string whole, fraction;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) whole += text[i++];
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) fraction += text[i++];
  }
  // Only an optional sign, digits and at most one '.' with digits are allowed, and there must be
  // at least one digit. So "-", "." and "1e3" fail, while ".5" passes.
  if (i != text.size() || (whole.empty() && fraction.empty())) {
    *error = "not a decimal number";
    return false;
  }
  size_t nz = whole.find_first_not_of('0');
  whole = nz == std::string::npos ? "" : whole.substr(nz);
  while (fraction.size() > scale && fraction.back() == '0') fraction.pop_back();
  if (fraction.size() > scale) {
    *error = fmt::format("more than {} decimal{}", scale, scale == 1 ? "" : "s");
    return false;
  }
  if (whole.size() > precision - scale) {
    *error = fmt::format("more than {} digit{} before the decimal point", precision - scale,
                         precision - scale == 1 ? "" : "s");
    return false;
  }
  // The digits are padded out to exactly precision digits. For example, "-12.50" into precision 6
  // and scale 2 gives "001250", stored as bytes 6, 2|0x80, then 0x00 0x12 0x50.
  std::string digits = std::string(precision - scale - whole.size(), '0') + whole + fraction +
                       std::string(scale - fraction.size(), '0');
  // The buffer holds one byte per two digits, rounded up, plus the precision and scale bytes: 5
  // bytes for precision 6.
  std::vector<unsigned char> bcd((precision + 1) / 2 + 2, 0);
  bcd[0] = static_cast<unsigned char>(precision);
  bool zero = digits.find_first_not_of('0') == std::string::npos;
  bcd[1] = static_cast<unsigned char>(scale | (negative && !zero ? 0x80 : 0));
  for (size_t k = 0; k < digits.size(); ++k)
    bcd[2 + k / 2] |= static_cast<unsigned char>((digits[k] - '0') << (k % 2 == 0 ? 4 : 0));
  DSStatus status = cursor->PutField(record, number, bcd.data());
  if (status != ERR_NONE) {
    *error = StatusText(status);
    return false;
  }
  return true;
}

std::string FloatText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  // fmt's default for a double prints the shortest text that reads back to the same value.
  return fmt::format("{}", d);
}

}  // namespace

std::string FormatValue(TDSCursor* cursor, const DSFLDDesc& field, const unsigned char* record,
                        uint32_t number) {
  // The 8 spare bytes let the fixed-size reads below (4 or 8 bytes) stay inside the buffer even
  // for a shorter field.
  std::vector<unsigned char> buf(field.length + 8, 0);
  unsigned char* v = buf.data();
  cursor->GetField(record, number, v, nullptr);
  auto u16 = [v] { return static_cast<uint32_t>(v[0] | (v[1] << 8)); };
  auto u32 = [v] {
    uint32_t x;
    memcpy(&x, v, 4);
    return x;
  };
  auto i32 = [v] {
    int32_t x;
    memcpy(&x, v, 4);
    return x;
  };
  auto f64 = [v] {
    double x;
    memcpy(&x, v, 8);
    return x;
  };
  switch (field.fieldType) {
    case FLDTYPE_STRING:
      // The text stops at the first zero byte or at the field's length, whichever comes first.
      return std::string(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), field.length));
    case FLDTYPE_DATE:
      return FormatDate(i32());
    case FLDTYPE_TIME:
      return FormatTime(i32());
    case FLDTYPE_TIMESTAMP: {
      int32_t date = 0, time = 0;
      LsTimeStampDecode(f64(), &date, &time);
      return FormatDate(date) + " " + FormatTime(time);
    }
    case FLDTYPE_BOOL8:
      return v[0] ? "true" : "false";
    case FLDTYPE_BOOL16:
      return u16() ? "true" : "false";
    case FLDTYPE_BOOL32:
      return u32() ? "true" : "false";
    case FLDTYPE_INT8:
      return fmt::format("{}", static_cast<int8_t>(v[0]));
    case FLDTYPE_UINT8:
      return fmt::format("{}", v[0]);
    case FLDTYPE_INT16:
      return fmt::format("{}", static_cast<int16_t>(u16()));
    case FLDTYPE_UINT16:
      return fmt::format("{}", u16());
    case FLDTYPE_INT32:
      return fmt::format("{}", i32());
    case FLDTYPE_UINT32:
      return fmt::format("{}", u32());
    case FLDTYPE_INT64: {
      int64_t x;
      memcpy(&x, v, 8);
      return fmt::format("{}", x);
    }
    case FLDTYPE_UINT64: {
      uint64_t x;
      memcpy(&x, v, 8);
      return fmt::format("{}", x);
    }
    case FLDTYPE_FLOAT:
      return FloatText(f64());
    case FLDTYPE_BCD:
      return BcdText(v, field.width);
    case FLDTYPE_VARBYTES:
      // Varbytes and unicode values start with a 2-byte little-endian count. The count is capped
      // at the field's length minus those 2 bytes.
      return Hex(v + 2, std::min<size_t>(u16(), field.length - 2));
    case FLDTYPE_UNICODE: {
      size_t n = std::min<size_t>(u16(), field.length - 2);
      std::string text;
      if (Utf16ToUtf8(v + 2, n, &text)) return text;
      // UTF-16 that does not convert, such as an unpaired surrogate, is shown as hex instead.
      return Hex(v + 2, n);
    }
    case FLDTYPE_BLOB: {
      uint32_t length = 0;
      // The length is read first, and the buffer is one byte longer than the value. If GetBlob
      // fails, the value is treated as empty.
      cursor->GetBlobLen(record, number, &length);
      std::vector<unsigned char> data(length + 1, 0);
      if (length > 0 && cursor->GetBlob(record, number, 0, data.data(), &length) != ERR_NONE)
        length = 0;
      // A blob of printable UTF-8 prints as text, and any other blob prints as hex.
      if (PrintableUtf8(data.data(), length))
        return std::string(reinterpret_cast<const char*>(data.data()), length);
      return Hex(data.data(), length);
    }
    default:
      // Any other type, including bytes and float10, prints as raw hex of the field.
      return Hex(v, field.length);
  }
}

nlohmann::json JsonValue(TDSCursor* cursor, const DSFLDDesc& field, const unsigned char* record,
                         uint32_t number) {
  // The value is formatted as text once and then turned back into a JSON number or boolean where
  // the type has one.
  std::string text = FormatValue(cursor, field, record, number);
  switch (field.fieldType) {
    case FLDTYPE_BOOL8:
    case FLDTYPE_BOOL16:
    case FLDTYPE_BOOL32:
      return text == "true";
    case FLDTYPE_INT8:
    case FLDTYPE_INT16:
    case FLDTYPE_INT32:
    case FLDTYPE_INT64:
      return std::stoll(text);
    case FLDTYPE_UINT8:
    case FLDTYPE_UINT16:
    case FLDTYPE_UINT32:
    case FLDTYPE_UINT64:
      return std::stoull(text);
    case FLDTYPE_FLOAT: {
      double d;
      memcpy(&d, record + field.offset, 8);
      // JSON has no NaN or infinity, so those values stay as the strings FloatText gives.
      if (std::isfinite(d)) return d;
      return text;
    }
    default:
      return text;
  }
}

bool PutText(TDSCursor* cursor, const DSFLDDesc& field, unsigned char* record, uint32_t number,
             const std::string& text, std::string* error) {
  // The buffer starts zeroed, so strings end in a zero byte and any bytes a value does not fill
  // are 0.
  std::vector<unsigned char> buf(field.length + 8, 0);
  unsigned char* v = buf.data();
  auto put = [&]() {
    DSStatus status = cursor->PutField(record, number, v);
    if (status != ERR_NONE) *error = StatusText(status);
    return status == ERR_NONE;
  };
  auto integer = [&](long long lo, unsigned long long hi, size_t size) {
    uint64_t x = 0;
    if (!ParseInteger(text, lo, hi, &x)) {
      *error = fmt::format("not an integer from {} to {}", lo, hi);
      return false;
    }
    // For example, "-2" for int16 parses to the 64-bit two's complement, and copying its low 2
    // bytes gives -2 as an int16.
    memcpy(v, &x, size);  // little-endian: the low bytes come first
    return put();
  };
  switch (field.fieldType) {
    case FLDTYPE_STRING:
      // One byte of the field is kept for the terminating zero. A zero byte inside the text is
      // refused because reading would stop at it.
      if (text.size() > field.length - 1) {
        *error = fmt::format("longer than the field's {} characters", field.length - 1);
        return false;
      }
      if (text.find('\0') != std::string::npos) {
        *error = "holds a zero byte";
        return false;
      }
      memcpy(v, text.data(), text.size());
      return put();
    case FLDTYPE_DATE: {
      int32_t date = 0;
      if (text.size() != 10 || !ParseDateAt(text, 0, &date)) {
        *error = "not a date (yyyy-mm-dd)";
        return false;
      }
      memcpy(v, &date, 4);
      return put();
    }
    case FLDTYPE_TIME: {
      int32_t time = 0;
      if (!ParseTimeAt(text, 0, &time)) {
        *error = "not a time (hh:mm:ss[.fff])";
        return false;
      }
      memcpy(v, &time, 4);
      return put();
    }
    case FLDTYPE_TIMESTAMP: {
      int32_t date = 0, time = 0;
      double ts = 0;
      // A date and time split by a space or 'T'. The time must run to the end of the text, and
      // LsTimeStampEncode must accept the pair.
      if (text.size() < 19 || (text[10] != ' ' && text[10] != 'T') || !ParseDateAt(text, 0, &date) ||
          !ParseTimeAt(text, 11, &time) || LsTimeStampEncode(date, time, &ts) != ERR_NONE) {
        *error = "not a timestamp (yyyy-mm-dd hh:mm:ss[.fff])";
        return false;
      }
      memcpy(v, &ts, 8);
      return put();
    }
    case FLDTYPE_BOOL8:
    case FLDTYPE_BOOL16:
    case FLDTYPE_BOOL32: {
      std::string t = Lower(text);
      // Case is ignored. Only byte 0 is set, so in a bool16 or bool32 the stored value reads as 1
      // or 0.
      bool truth = t == "true" || t == "1" || t == "yes";
      if (!truth && t != "false" && t != "0" && t != "no") {
        *error = "not a boolean (true or false)";
        return false;
      }
      v[0] = truth ? 1 : 0;
      return put();
    }
    case FLDTYPE_INT8:
      return integer(-128, 127, 1);
    case FLDTYPE_UINT8:
      return integer(0, 255, 1);
    case FLDTYPE_INT16:
      return integer(-32768, 32767, 2);
    case FLDTYPE_UINT16:
      return integer(0, 65535, 2);
    case FLDTYPE_INT32:
      return integer(INT32_MIN, INT32_MAX, 4);
    case FLDTYPE_UINT32:
      return integer(0, UINT32_MAX, 4);
    case FLDTYPE_INT64:
      return integer(INT64_MIN, INT64_MAX, 8);
    case FLDTYPE_UINT64:
      return integer(0, UINT64_MAX, 8);
    case FLDTYPE_FLOAT: {
      char* end = nullptr;
      errno = 0;
      // Empty text or text with a leading space leaves end null and fails, because strtod itself
      // would skip the whitespace.
      double d = text.empty() || isspace(static_cast<unsigned char>(text[0]))
                     ? 0
                     : strtod(text.c_str(), &end);
      if (end == nullptr || *end != 0) {
        *error = "not a number";
        return false;
      }
      // An underflow such as 1e-400 also sets ERANGE, but it is not infinite and is stored.
      if (errno == ERANGE && std::isinf(d)) {  // "inf" itself is taken; 1e400 is not infinity
        *error = "beyond the range of a float";
        return false;
      }
      memcpy(v, &d, 8);
      return put();
    }
    case FLDTYPE_BCD:
      return PutBcd(cursor, field, record, number, text, error);
    case FLDTYPE_BYTES:
    case FLDTYPE_FLOAT10:
    case FLDTYPE_VARBYTES: {
      std::vector<unsigned char> bytes;
      if (!ParseHex(text, &bytes)) {
        *error = "not hexadecimal bytes (0x...)";
        return false;
      }
      bool counted = field.fieldType == FLDTYPE_VARBYTES;
      size_t room = field.length - (counted ? 2 : 0);
      // Bytes and float10 need exactly the field's length. Varbytes takes up to the length minus 2
      // and prefixes a 2-byte little-endian count. For example, 2 bytes for a 4-byte fixed field
      // fail with "2 bytes, the field takes 4".
      if (bytes.size() > room || (!counted && bytes.size() != room)) {
        *error = fmt::format("{} bytes, the field takes {}{}", bytes.size(), counted ? "up to " : "", room);
        return false;
      }
      size_t at = 0;
      if (counted) {
        v[0] = static_cast<unsigned char>(bytes.size() & 0xff);
        v[1] = static_cast<unsigned char>(bytes.size() >> 8);
        at = 2;
      }
      if (!bytes.empty()) memcpy(v + at, bytes.data(), bytes.size());
      return put();
    }
    case FLDTYPE_UNICODE: {
      std::vector<unsigned char> bytes;
      if (!Utf8ToUtf16(text, &bytes)) {
        *error = "not UTF-8 text";
        return false;
      }
      // The limit counts UTF-16 bytes, not characters. "é" takes 2 bytes, and a character above
      // 0xFFFF takes 4.
      if (bytes.size() > field.length - 2) {
        *error = fmt::format("longer than the field's {} bytes", field.length - 2);
        return false;
      }
      v[0] = static_cast<unsigned char>(bytes.size() & 0xff);
      v[1] = static_cast<unsigned char>(bytes.size() >> 8);
      if (!bytes.empty()) memcpy(v + 2, bytes.data(), bytes.size());
      return put();
    }
    case FLDTYPE_BLOB: {
      // The text's bytes are written unchanged from offset 0. Unlike FormatValue, no hex is
      // decoded here.
      DSStatus status = cursor->PutBlob(record, number, 0, text.data(), static_cast<uint32_t>(text.size()));
      if (status != ERR_NONE) *error = StatusText(status);
      return status == ERR_NONE;
    }
    default:
      *error = fmt::format("values of type {} cannot be given as text", field.fieldType);
      return false;
  }
}

// Accepts exactly what PutText takes for a date field.
bool IsDateText(const std::string& text) {
  int32_t date = 0;
  return text.size() == 10 && ParseDateAt(text, 0, &date);
}

bool IsTimeText(const std::string& text) {
  int32_t time = 0;
  return ParseTimeAt(text, 0, &time);
}

bool IsTimestampText(const std::string& text) {
  int32_t date = 0, time = 0;
  // Checks the form of the text only. Unlike PutText's timestamp case, it does not call
  // LsTimeStampEncode.
  return text.size() >= 19 && (text[10] == ' ' || text[10] == 'T') && ParseDateAt(text, 0, &date) &&
         ParseTimeAt(text, 11, &time);
}

std::string StatusWord(unsigned char status) {
  // Checks run in order, so a deleted record reads "deleted" whatever other bits are set. A
  // superseded record reads "superseded" if it was also inserted, else "original".
  if (status & RECSTAT_DELETED) return "deleted";
  if (status & RECSTAT_SUPERSEDED) return (status & RECSTAT_INSERTED) ? "superseded" : "original";
  if (status & RECSTAT_INSERTED) return "inserted";
  if (status & RECSTAT_MODIFIED) return "modified";
  return "";
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // Each part is trimmed of spaces only. There is always at least one part, so "" gives [""] and
    // "a, b," gives ["a", "b", ""].
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t a = part.find_first_not_of(' '), b = part.find_last_not_of(' ');
    parts.push_back(a == std::string::npos ? "" : part.substr(a, b - a + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

}  // namespace cli
