// The handlers of fixed-size values and raw bytes, and the choice of handler per field type. The
// text handlers are in fldstring.cpp.
#include "fields/fldobj.h"

#include <string.h>

#include <new>

namespace {

// Loads a value of type T from a possibly unaligned pointer.
template <typename T>
T Load(const unsigned char* p) {
  T value;
  memcpy(&value, p, sizeof value);
  return value;
}

// The 16-bit little-endian word at p (a BCD header, a count), read byte by byte.
uint16_t LoadLe16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// 1 when x < y, 0 when equal, -1 when x > y: a before b when a's value is smaller.
template <typename T>
int Ascending(T x, T y) {
  return (x < y) - (y < x);
}

// Compares the values of type T at a and b in their natural order.
template <typename T>
int CompareAs(const unsigned char* a, const unsigned char* b) {
  return Ascending(Load<T>(a), Load<T>(b));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// FLDObj

FLDObj::FLDObj() : fieldType(0), length(0), descending(0) {}

FLDObj::FLDObj(uint32_t descending, const DSFLDDesc& desc)
    : fieldType(desc.fieldType), length(desc.length), descending(descending) {}

FLDObj::~FLDObj() = default;

int FLDObj::ByteDifference(const unsigned char* a, const unsigned char* b, size_t n) {
  size_t i = 0;
  // Skip equal 8-byte words; the bytes of the first unequal word are compared one by one.
  for (; i + 8 <= n; i += 8) {
    if (Load<uint64_t>(a + i) != Load<uint64_t>(b + i)) break;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return b[i] - a[i];
  }
  return 0;
}

int FLDObj::Compare(const void* a, const void* b) const {
  return Ordered(a, b, [this](const unsigned char* x, const unsigned char* y) {
    return ByteDifference(x, y, length);
  });
}

DSStatus FLDObj::Copy(const void* source, void* destination) const {
  memcpy(destination, source, length);
  return ERR_NONE;
}

// ---------------------------------------------------------------------------------------------
// Integers

FLDInt8::FLDInt8(uint32_t descending, const DSFLDDesc& desc) : FLDObj(descending, desc) {}

int FLDInt8::Compare(const void* a, const void* b) const {
  // Unsigned for FLDTYPE_INT8 too: an 8-bit key orders by its byte, so -1 (0xFF) follows 127.
  return Ordered(a, b, CompareAs<uint8_t>);
}

DSStatus FLDInt8::Copy(const void* source, void* destination) const {
  memcpy(destination, source, 1);
  return ERR_NONE;
}

FLDUInt8::FLDUInt8(uint32_t descending, const DSFLDDesc& desc) : FLDInt8(descending, desc) {}

FLDInt16::FLDInt16(uint32_t descending, const DSFLDDesc& desc) : FLDObj(descending, desc) {}

int FLDInt16::Compare(const void* a, const void* b) const {
  return Ordered(a, b, CompareAs<int16_t>);
}

DSStatus FLDInt16::Copy(const void* source, void* destination) const {
  memcpy(destination, source, 2);
  return ERR_NONE;
}

FLDUInt16::FLDUInt16(uint32_t descending, const DSFLDDesc& desc) : FLDInt16(descending, desc) {}

int FLDUInt16::Compare(const void* a, const void* b) const {
  return Ordered(a, b, CompareAs<uint16_t>);
}

FLDInt32::FLDInt32(uint32_t descending, const DSFLDDesc& desc) : FLDObj(descending, desc) {}

int FLDInt32::Compare(const void* a, const void* b) const {
  return Ordered(a, b, CompareAs<int32_t>);
}

DSStatus FLDInt32::Copy(const void* source, void* destination) const {
  memcpy(destination, source, 4);
  return ERR_NONE;
}

FLDUInt32::FLDUInt32(uint32_t descending, const DSFLDDesc& desc) : FLDInt32(descending, desc) {}

int FLDUInt32::Compare(const void* a, const void* b) const {
  return Ordered(a, b, CompareAs<uint32_t>);
}

FLDInt64::FLDInt64(uint32_t descending, const DSFLDDesc& desc) : FLDObj(descending, desc) {}

// The value is stored low word first; the high word (bytes 4-7) decides first.
int FLDInt64::Compare(const void* a, const void* b) const {
  return Ordered(a, b, [](const unsigned char* x, const unsigned char* y) {
    int high = CompareAs<int32_t>(x + 4, y + 4);
    return high != 0 ? high : CompareAs<uint32_t>(x, y);
  });
}

DSStatus FLDInt64::Copy(const void* source, void* destination) const {
  memcpy(destination, source, 8);
  return ERR_NONE;
}

FLDUInt64::FLDUInt64(uint32_t descending, const DSFLDDesc& desc) : FLDInt64(descending, desc) {}

int FLDUInt64::Compare(const void* a, const void* b) const {
  return Ordered(a, b, [](const unsigned char* x, const unsigned char* y) {
    int high = CompareAs<uint32_t>(x + 4, y + 4);
    return high != 0 ? high : CompareAs<uint32_t>(x, y);
  });
}

// ---------------------------------------------------------------------------------------------
// Floating point, BCD, variable bytes, BLOB

FLDFloat::FLDFloat(uint32_t descending, const DSFLDDesc& desc) : FLDObj(descending, desc) {}

int FLDFloat::Compare(const void* a, const void* b) const {
  // A NaN makes both < tests false: unordered values compare equal.
  return Ordered(a, b, CompareAs<double>);
}

DSStatus FLDFloat::Copy(const void* source, void* destination) const {
  memcpy(destination, source, 8);
  return ERR_NONE;
}

FLDBcd::FLDBcd(uint32_t descending, const DSFLDDesc& desc)
    : FLDObj(descending, desc), precision(desc.width), scale(desc.decimals) {}

int FLDBcd::Compare(const void* a, const void* b) const {
  return Ordered(a, b, [this](const unsigned char* x, const unsigned char* y) {
    if (length < 2) return ByteDifference(x, y, length);  // no room for the header word
    uint16_t wordA = LoadLe16(x);
    uint16_t wordB = LoadLe16(y);
    if (wordA != wordB) return wordB < wordA ? 1 : -1;
    int digits = ByteDifference(x + 2, y + 2, length - 2);
    return (x[1] & 0x80) != 0 ? -digits : digits;
  });
}

FLDVarBytes::FLDVarBytes(uint32_t descending, const DSFLDDesc& desc) : FLDObj(descending, desc) {}

int FLDVarBytes::Compare(const void* a, const void* b) const {
  return Ordered(a, b, [this](const unsigned char* x, const unsigned char* y) {
    return CompareBytes(x + 2, CountedSize(x, length), y + 2, CountedSize(y, length));
  });
}

DSStatus FLDVarBytes::Copy(const void* source, void* destination) const {
  CopyCounted(source, destination, length);
  return ERR_NONE;
}

FLDBlob::FLDBlob(uint32_t descending, const DSFLDDesc& desc) : FLDObj(descending, desc) {}

int FLDBlob::Compare(const void* a, const void* b) const {
  return Ordered(a, b, [](const unsigned char*, const unsigned char*) { return 0; });
}

DSStatus FLDBlob::Copy(const void* source, void* destination) const {
  memcpy(destination, source, 4);
  return ERR_NONE;
}

// ---------------------------------------------------------------------------------------------
// Byte strings and counted values (FLDVarBytes, FLDUniCode)

size_t FLDObj::CountedSize(const unsigned char* value, uint32_t length) {
  if (length < 2) return 0;  // not even room for the count: read nothing
  size_t count = LoadLe16(value);
  return count < length - 2 ? count : length - 2;
}

int FLDObj::CompareBytes(const unsigned char* a, size_t na, const unsigned char* b, size_t nb) {
  int data = ByteDifference(a, b, na < nb ? na : nb);
  return data != 0 ? data : Ascending(na, nb);
}

void FLDObj::CopyCounted(const void* source, void* destination, uint32_t length) {
  if (length < 2) return;
  const unsigned char* from = static_cast<const unsigned char*>(source);
  unsigned char* to = static_cast<unsigned char*>(destination);
  size_t count = CountedSize(from, length);
  // The copy carries the count it was cut to, so the key buffer holds a well-formed value.
  to[0] = static_cast<unsigned char>(count);
  to[1] = static_cast<unsigned char>(count >> 8);
  memcpy(to + 2, from + 2, count);
}

// ---------------------------------------------------------------------------------------------
// Choice of handler

FLDObj* MakeFieldHandler(const DSFLDDesc& desc, uint32_t descending, LCID locale) {
  switch (desc.fieldType) {
    case FLDTYPE_STRING:
      return new (std::nothrow) FLDString(locale, descending, desc);
    case FLDTYPE_DATE:
    case FLDTYPE_TIME:
    case FLDTYPE_UINT32:
    case FLDTYPE_BOOL32:
      return new (std::nothrow) FLDUInt32(descending, desc);
    case FLDTYPE_BLOB:
      return new (std::nothrow) FLDBlob(descending, desc);
    case FLDTYPE_BOOL16:
    case FLDTYPE_UINT16:
      return new (std::nothrow) FLDUInt16(descending, desc);
    case FLDTYPE_INT16:
      return new (std::nothrow) FLDInt16(descending, desc);
    case FLDTYPE_INT32:
      return new (std::nothrow) FLDInt32(descending, desc);
    case FLDTYPE_FLOAT:
    case FLDTYPE_TIMESTAMP:
      return new (std::nothrow) FLDFloat(descending, desc);
    case FLDTYPE_BCD:
      return new (std::nothrow) FLDBcd(descending, desc);
    case FLDTYPE_VARBYTES:
      return new (std::nothrow) FLDVarBytes(descending, desc);
    case FLDTYPE_INT8:
      return new (std::nothrow) FLDInt8(descending, desc);
    case FLDTYPE_UINT8:
    case FLDTYPE_BOOL8:
      return new (std::nothrow) FLDUInt8(descending, desc);
    case FLDTYPE_INT64:
      return new (std::nothrow) FLDInt64(descending, desc);
    case FLDTYPE_UINT64:
      return new (std::nothrow) FLDUInt64(descending, desc);
    case FLDTYPE_UNICODE:
      return new (std::nothrow) FLDUniCode(locale, descending, desc);
    default:  // FLDTYPE_BYTES, FLDTYPE_FLOAT10 and codes outside the list: raw bytes
      return new (std::nothrow) FLDObj(descending, desc);
  }
}
