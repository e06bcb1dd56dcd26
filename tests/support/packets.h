// Packet builders shared by tests, the fuzz target's corpus generator and benchmarks: byte
// arrays to and from SAFEARRAYs, and a little-endian byte writer for hand-made packets.
// Header-only, no test framework.
#ifndef TABCORE_TESTS_SUPPORT_PACKETS_H
#define TABCORE_TESTS_SUPPORT_PACKETS_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/safearray.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// A one-dimensional byte array holding bytes; the caller destroys it.
inline SAFEARRAY* ToArray(const Bytes& bytes) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (array == nullptr || bytes.empty()) return array;
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  memcpy(data, bytes.data(), bytes.size());
  SafeArrayUnaccessData(array);
  return array;
}

// The bytes of a byte array.
inline Bytes FromArray(SAFEARRAY* array) {
  if (array == nullptr) return {};
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  Bytes bytes(p, p + array->rgsabound[0].cElements);
  SafeArrayUnaccessData(array);
  return bytes;
}

// A byte array destroyed with its holder.
class PacketArray {
 public:
  explicit PacketArray(const Bytes& bytes) : array_(ToArray(bytes)) {}
  explicit PacketArray(SAFEARRAY* array) : array_(array) {}
  ~PacketArray() { SafeArrayDestroy(array_); }
  PacketArray(const PacketArray&) = delete;
  PacketArray& operator=(const PacketArray&) = delete;
  SAFEARRAY* get() const { return array_; }
  // Whether the array's data has been given back by everyone who locked it.
  bool Unlocked() const { return array_ == nullptr || array_->cLocks == 0; }

 private:
  SAFEARRAY* array_;
};

// Appends little-endian numbers and byte strings.
class ByteWriter {
 public:
  ByteWriter& U8(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  ByteWriter& U16(uint32_t v) { return U8(v).U8(v >> 8); }
  ByteWriter& U32(uint32_t v) { return U16(v).U16(v >> 16); }
  ByteWriter& Raw(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // A header with PACKET_HAS_METADATA when metadata is set.
  ByteWriter& Header(uint32_t columns, uint32_t rows, bool metadata, uint32_t magic = 0x5AC3E2F1,
                     uint32_t version = 1) {
    return U32(magic).U16(version).U16(0).U32(24).U16(columns).U32(rows).U32(metadata ? 1 : 0).U16(0);
  }
  // A field descriptor with its parameter count.
  ByteWriter& FieldDesc(const std::string& name, uint32_t typeWord, uint32_t attributes,
                        uint32_t params) {
    return U8(static_cast<uint32_t>(name.size())).Raw(name).U32(typeWord).U16(attributes).U16(params);
  }
  // A parameter's name and type word; the value follows.
  ByteWriter& Param(const std::string& name, uint32_t typeWord) {
    return U8(static_cast<uint32_t>(name.size())).Raw(name).U32(typeWord);
  }

  Bytes bytes;
};

}  // namespace testsupport

#endif  // TABCORE_TESTS_SUPPORT_PACKETS_H
