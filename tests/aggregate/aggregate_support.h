// Helpers of the aggregate tests: a dataset of the usual field types, records written by value,
// aggregates added from expression text, and their values read back.
#ifndef TABCORE_TESTS_AGGREGATE_AGGREGATE_SUPPORT_H
#define TABCORE_TESTS_AGGREGATE_AGGREGATE_SUPPORT_H

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "aggregate/dsaggs.h"
#include "expr/bcdext.h"
#include "expr/canexpr.h"
#include "support/dataset.h"
#include "tabcore/expression.h"

namespace aggtest {

using testsupport::Dataset;
using testsupport::Field;

// Fields: 1 ID INT32, 2 Qty INT16, 3 Price FLOAT, 4 Name STRING(8), 5 Amount BCD(10,2), 6 Day DATE.
constexpr uint32_t kId = 1, kQty = 2, kPrice = 3, kName = 4, kAmount = 5, kDay = 6;

inline void CreateFields(Dataset& ds) {
  DSFLDDesc fields[] = {Field("ID", FLDTYPE_INT32),     Field("Qty", FLDTYPE_INT16),
                        Field("Price", FLDTYPE_FLOAT),  Field("Name", FLDTYPE_STRING, 8),
                        Field("Amount", FLDTYPE_BCD, 10, 2), Field("Day", FLDTYPE_DATE)};
  ASSERT_EQ(ds->Create(6, fields, "agg"), ERR_NONE);
}

// One record's values; a field left unset is blank.
struct Row {
  int32_t id = 0;
  bool hasQty = false;
  int16_t qty = 0;
  bool hasPrice = false;
  double price = 0;
  bool hasName = false;
  std::string name;
  bool hasAmount = false;
  int64_t cents = 0;
  bool hasDay = false;
  int32_t day = 0;
};

inline std::vector<unsigned char> Encode(DSBASE* ds, const Row& row) {
  std::vector<unsigned char> record(ds->recordSize + 8, 0);
  unsigned char* r = record.data();
  EXPECT_EQ(ds->PutField(r, kId, &row.id), ERR_NONE);
  if (row.hasQty) ds->PutField(r, kQty, &row.qty); else ds->PutBlank(r, 0, kQty, BLANK_NULL);
  if (row.hasPrice) ds->PutField(r, kPrice, &row.price); else ds->PutBlank(r, 0, kPrice, BLANK_NULL);
  if (row.hasName) {
    char name[16] = {};
    strncpy(name, row.name.c_str(), 8);
    ds->PutField(r, kName, name);
  } else {
    ds->PutBlank(r, 0, kName, BLANK_NULL);
  }
  if (row.hasAmount) {
    uint8_t packed[kBcdMaxBytes];
    ExtendedToBcd(static_cast<long double>(row.cents) / 100, 10, 2, packed);
    ds->PutField(r, kAmount, packed);
  } else {
    ds->PutBlank(r, 0, kAmount, BLANK_NULL);
  }
  if (row.hasDay) ds->PutField(r, kDay, &row.day); else ds->PutBlank(r, 0, kDay, BLANK_NULL);
  return record;
}

inline uint32_t Insert(DSBASE* ds, const Row& row) {
  std::vector<unsigned char> record = Encode(ds, row);
  uint32_t rec = 0;
  EXPECT_EQ(ds->InsertRecord(record.data(), &rec), ERR_NONE);
  return rec;
}
inline uint32_t Modify(DSBASE* ds, uint32_t rec, const Row& row) {
  std::vector<unsigned char> record = Encode(ds, row);
  uint32_t now = 0;
  EXPECT_EQ(ds->ModifyRecord(rec, record.data(), &now), ERR_NONE);
  return now;
}

inline Row QtyRow(int32_t id, int16_t qty) {
  Row row;
  row.id = id;
  row.hasQty = true;
  row.qty = qty;
  return row;
}

// The block of an expression text; fails the test when it does not parse.
inline std::vector<uint8_t> Block(const std::string& text) {
  tabcore::ParseResult p = tabcore::ParseExpression(text);
  EXPECT_TRUE(p.ok) << text << ": " << p.error;
  return p.block;
}

// Adds the aggregate of the text; its identifier (0 when refused, with the status in status).
inline uint32_t AddAgg(DSBASE* ds, const std::string& text, DSFLDDesc* desc = nullptr,
                       DSStatus* status = nullptr) {
  std::vector<uint8_t> block = Block(text);
  uint32_t id = 0;
  DSStatus s = ds->AddAggregate(block.data(), static_cast<uint32_t>(block.size()), desc, &id);
  if (status != nullptr) *status = s;
  else EXPECT_EQ(s, ERR_NONE) << text;
  return s == ERR_NONE ? id : 0;
}

// The value bytes of an aggregate (GetAggregateValue) and whether they are blank (the root's
// blank byte, which GetAggregateValue does not pass on).
struct AggValue {
  std::vector<unsigned char> bytes;
  bool blank = false;
};
inline AggValue ValueOf(DSBASE* ds, uint32_t id) {
  AggValue v;
  const DSAGGS::Entry* entry = nullptr;
  for (uint32_t i = 0; ds->aggregates != nullptr && i < ds->aggregates->Count(); ++i)
    if (ds->aggregates->At(i).id == id) entry = &ds->aggregates->At(i);
  EXPECT_NE(entry, nullptr);
  if (entry == nullptr) return v;
  v.bytes.resize(entry->desc.length);
  EXPECT_EQ(ds->GetAggregateValue(id, v.bytes.data()), ERR_NONE);
  v.blank = QRootValue(entry->compiled) == nullptr;
  return v;
}

template <typename T>
T As(const AggValue& v) {
  T x{};
  EXPECT_GE(v.bytes.size(), sizeof x);
  memcpy(&x, v.bytes.data(), sizeof x);
  return x;
}

}  // namespace aggtest

#endif  // TABCORE_TESTS_AGGREGATE_AGGREGATE_SUPPORT_H
