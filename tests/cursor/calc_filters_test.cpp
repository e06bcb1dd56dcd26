// Filters and constraints over a calculated field: when the field calculation is set or changes,
// every filtered index is rebuilt from the new values, and the filters and constraints keep
// working, also when memory runs short on the way.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "cursor/cursor_support.h"
#include "packet/format.h"
#include "store/block_alloc.h"
#include "tabcore/expression.h"

namespace {

using testsupport::Cursor;
using testsupport::Dataset;
using testsupport::Field;

constexpr uint32_t kBlockType = PKTCLASS_BYTES << 16 | 4 | TYPEWORD_VARIABLE;

std::vector<uint8_t> Parse(const char* text) {
  tabcore::ParseResult parsed = tabcore::ParseExpression(text);
  EXPECT_TRUE(parsed.ok) << text << ": " << parsed.error;
  return parsed.block;
}

// Field 2 ("c") is calculated: n times the client data (a signed factor).
DSStatus TABCORE_CALLBACK Times(uintptr_t factor, unsigned char* record) {
  int32_t n;
  memcpy(&n, record, 4);
  const int32_t value = n * static_cast<int32_t>(static_cast<intptr_t>(factor));
  memcpy(record + 4, &value, 4);
  record[8 + 1] = BLANK_NONE;  // the indicator of field 2
  return ERR_NONE;
}

uintptr_t Factor(int32_t factor) {
  return static_cast<uintptr_t>(static_cast<intptr_t>(factor));
}

class CalcFilters : public ::testing::Test {
 protected:
  static DSFLDDesc Calculated() {
    DSFLDDesc c = Field("c", FLDTYPE_INT32);
    c.calculated = 1;
    return c;
  }
  void SetUp() override {
    // n = 1..8; c blank until a calculation is set.
    for (int32_t n = 1; n <= 8; ++n) {
      std::vector<unsigned char> record = ds.Buffer();
      ds->PutField(record.data(), 1, &n);
      ds->PutField(record.data(), 2, nullptr);
      ASSERT_EQ(ds->InsertRecord(record.data(), nullptr), ERR_NONE);
    }
  }
  // The default order shown through "c > 10"; c's order shown through "c <> 9".
  void AddFilters(Cursor& big, Cursor& sorted) {
    const std::vector<uint8_t> over = Parse("c > 10"), notNine = Parse("c <> 9");
    ASSERT_EQ(big->AddFilter(over.data(), static_cast<uint32_t>(over.size()), nullptr), ERR_NONE);
    const uint32_t byC[] = {2};
    ASSERT_EQ(sorted->SortOnFields(1, byC, nullptr, nullptr), ERR_NONE);
    ASSERT_EQ(sorted->AddFilter(notNine.data(), static_cast<uint32_t>(notNine.size()), nullptr),
              ERR_NONE);
  }
  DSStatus AddConstraint(const char* text) {
    const std::vector<uint8_t> block =
        tabcore::ExprBuilder::Envelope("c too large", 0, false, Parse(text));
    return ds->AddOptParameter(0, "KVQRECORD_X", kBlockType, static_cast<uint32_t>(block.size()),
                               block.data());
  }
  DSStatus Insert(int32_t n) {
    std::vector<unsigned char> record = ds.Buffer();
    ds->PutField(record.data(), 1, &n);
    return ds->InsertRecord(record.data(), nullptr);
  }
  Dataset ds{Field("n", FLDTYPE_INT32), Calculated()};
};

TEST_F(CalcFilters, FiltersFollowTheCalculationAsItIsSetAndChanged) {
  Cursor big(ds), sorted(ds);
  AddFilters(big, sorted);
  // Blank values pass neither comparison.
  EXPECT_EQ(big.Walk(), std::vector<int32_t>{});
  EXPECT_EQ(sorted.Walk(), std::vector<int32_t>{});

  ASSERT_EQ(ds->SetFieldCalculation(2, Times), ERR_NONE);  // c = 2n
  EXPECT_EQ(big.Walk(), (std::vector<int32_t>{6, 7, 8}));
  EXPECT_EQ(sorted.Walk(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  ASSERT_EQ(ds->SetFieldCalculation(3, Times), ERR_NONE);  // c = 3n: 9 is gone
  EXPECT_EQ(big.Walk(), (std::vector<int32_t>{4, 5, 6, 7, 8}));
  EXPECT_EQ(sorted.Walk(), (std::vector<int32_t>{1, 2, 4, 5, 6, 7, 8}));

  ASSERT_EQ(ds->SetFieldCalculation(Factor(-3), Times), ERR_NONE);  // c = -3n: c's order turns
  EXPECT_EQ(big.Walk(), std::vector<int32_t>{});
  EXPECT_EQ(sorted.Walk(), (std::vector<int32_t>{8, 7, 6, 5, 4, 3, 2, 1}));

  // Later changes are tested with the calculation in force.
  ASSERT_EQ(ds->SetFieldCalculation(3, Times), ERR_NONE);
  ASSERT_EQ(Insert(3), ERR_NONE);   // c = 9: refused by "c <> 9"
  ASSERT_EQ(Insert(11), ERR_NONE);  // c = 33
  EXPECT_EQ(big.Walk(), (std::vector<int32_t>{4, 5, 6, 7, 8, 11}));
  EXPECT_EQ(sorted.Walk(), (std::vector<int32_t>{1, 2, 4, 5, 6, 7, 8, 11}));

  // Turning calculation off keeps the values last stored and the indexes as they are.
  ASSERT_EQ(ds->SetFieldCalculation(0, nullptr), ERR_NONE);
  EXPECT_EQ(big.Walk(), (std::vector<int32_t>{4, 5, 6, 7, 8, 11}));
}

TEST_F(CalcFilters, ConstraintsCheckTheCalculatedValues) {
  ASSERT_EQ(AddConstraint("c < 20"), ERR_NONE);
  ASSERT_EQ(ds->SetFieldCalculation(2, Times), ERR_NONE);
  EXPECT_EQ(Insert(9), ERR_NONE);  // c = 18
  ASSERT_EQ(ds->SetFieldCalculation(3, Times), ERR_NONE);
  EXPECT_EQ(Insert(9), ERR_CONSTRAINT_FAILED);  // c = 27
  char text[256] = {};
  ds->GetErrorString(ERR_CONSTRAINT_FAILED, text);
  EXPECT_STREQ(text, "c too large");
  EXPECT_EQ(Insert(6), ERR_NONE);  // c = 18
}

// Every allocation of SetFieldCalculation made to fail in turn: it answers ERR_NO_MEMORY (or
// absorbs the failure and completes), the constraint and both filters stay in force, and the
// next calculation that finds memory leaves every filtered cursor whole.
TEST_F(CalcFilters, AShortageKeepsFiltersAndConstraintsInForce) {
  Cursor big(ds), sorted(ds);
  AddFilters(big, sorted);
  ASSERT_EQ(AddConstraint("c < 20"), ERR_NONE);
  ASSERT_EQ(ds->SetFieldCalculation(2, Times), ERR_NONE);
  uint64_t failures = 0;
  for (uint64_t k = 1;; ++k) {
    BlockFaultInjector::Arm(k);
    const DSStatus status = ds->SetFieldCalculation(3, Times);
    const bool fired = BlockFaultInjector::Fired();
    BlockFaultInjector::Disarm();
    if (!fired) break;
    ++failures;
    EXPECT_EQ(Insert(50), ERR_CONSTRAINT_FAILED) << "allocation " << k;  // c = 100 or 150
    if (status == ERR_NONE) {
      // A sort that finds no memory for its keys sorts without them: the failure is absorbed.
      EXPECT_EQ(big.Walk(), (std::vector<int32_t>{4, 5, 6, 7, 8})) << "allocation " << k;
      EXPECT_EQ(sorted.Walk(), (std::vector<int32_t>{1, 2, 4, 5, 6, 7, 8})) << "allocation " << k;
    } else {
      EXPECT_EQ(status, ERR_NO_MEMORY) << "allocation " << k;
    }
    ASSERT_EQ(ds->SetFieldCalculation(2, Times), ERR_NONE);
    EXPECT_EQ(big.Walk(), (std::vector<int32_t>{6, 7, 8})) << "allocation " << k;
    EXPECT_EQ(sorted.Walk(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8})) << "allocation " << k;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(failures, 0u);
  EXPECT_EQ(big.Walk(), (std::vector<int32_t>{4, 5, 6, 7, 8}));
  EXPECT_EQ(sorted.Walk(), (std::vector<int32_t>{1, 2, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Insert(7), ERR_CONSTRAINT_FAILED);  // c = 21
}

}  // namespace
