// Helpers of the packet tests: saving a dataset to bytes, loading bytes into a dataset, and
// writing records.
#ifndef TABCORE_TESTS_PACKET_PACKET_SUPPORT_H
#define TABCORE_TESTS_PACKET_PACKET_SUPPORT_H

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "support/dataset.h"
#include "support/packets.h"

namespace testsupport {

// The packet StreamDS makes of ds; empty when it fails.
inline Bytes Save(DSBASE* ds) {
  SAFEARRAY* array = nullptr;
  EXPECT_EQ(ds->StreamDS(&array), ERR_NONE);
  PacketArray holder(array);
  return FromArray(array);
}

// The packet a dataset loaded from bytes saves; empty when the bytes do not load. A packet saved
// from a dataset that was loaded saves again as itself, whereas the first save of a dataset
// whose default order was keyed by CreateIndex writes that order among the built-in parameters
// and its reload keeps it with the host's.
inline Bytes Resave(const Bytes& bytes) {
  Dataset ds;
  PacketArray array(bytes);
  if (ds->AppendData(array.get(), 1) != ERR_NONE) return {};
  return Save(ds.get());
}

// Bytes as hexadecimal text, 16 to a line, so that a failed comparison shows where they differ.
inline std::string Hex(const Bytes& bytes) {
  std::string text;
  char digits[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
    text += (i % 16 == 15) ? '\n' : ' ';
  }
  return text;
}

// AppendData of bytes (last as given); the array is checked to be unlocked afterwards.
inline DSStatus Append(DSBASE* ds, const Bytes& bytes, int last = 1) {
  PacketArray array(bytes);
  DSStatus status = ds->AppendData(array.get(), last);
  EXPECT_TRUE(array.Unlocked());
  return status;
}

// One field value of a record buffer: a blank, or bytes as the record holds them.
struct Value {
  bool blank = true;
  std::vector<uint8_t> bytes;
};

inline Value Int32(int32_t v) {
  Value value{false, std::vector<uint8_t>(4)};
  memcpy(value.bytes.data(), &v, 4);
  return value;
}
inline Value Text(const std::string& s) {
  Value value{false, std::vector<uint8_t>(s.begin(), s.end())};
  value.bytes.push_back(0);
  return value;
}
inline Value Blank() {
  return Value{};
}

// Inserts a record of these field values (BLOB fields take the bytes as contents).
inline DSStatus InsertValues(DSBASE* ds, const std::vector<Value>& values, uint32_t* rec = nullptr) {
  std::vector<unsigned char> record(ds->recordSize, 0);
  for (uint32_t k = 1; k <= values.size(); ++k) {
    const Value& v = values[k - 1];
    if (v.blank) {
      ds->PutBlank(record.data(), 0, k, BLANK_NULL);
    } else if (ds->fieldDescs[k - 1].fieldType == FLDTYPE_BLOB) {
      ds->PutBlob(record.data(), k, 0, v.bytes.data(), static_cast<uint32_t>(v.bytes.size()));
    } else {
      std::vector<uint8_t> padded(v.bytes);
      padded.resize(ds->fieldDescs[k - 1].length + 2, 0);
      ds->PutField(record.data(), k, padded.data());
    }
  }
  return ds->InsertRecord(record.data(), rec);
}

}  // namespace testsupport

#endif  // TABCORE_TESTS_PACKET_PACKET_SUPPORT_H
