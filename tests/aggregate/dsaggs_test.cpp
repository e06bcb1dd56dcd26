// The aggregate list: identifiers, refusals, lookups, result descriptors, and values kept right
// through every way records come and go.
#include <gtest/gtest.h>

#include "aggregate_support.h"
#include "platform/lock.h"

namespace {

using namespace aggtest;
using testsupport::ScriptedIndex;

// Each test starts from a new dataset holding the six fields of CreateFields and no records or
// aggregates.
class Aggregates : public ::testing::Test {
 protected:
  void SetUp() override { CreateFields(ds); }
  Dataset ds;
};

// Identifiers count up from 1 and a dropped one is never handed out again: after 1 is dropped the
// next add gets 3, not 1.
TEST_F(Aggregates, IdentifiersAreNeverReused) {
  EXPECT_EQ(AddAgg(ds.get(), "SUM(Qty)"), 1u);
  EXPECT_EQ(AddAgg(ds.get(), "COUNT(Qty)"), 2u);
  EXPECT_EQ(ds->DropAggregate(1), ERR_NONE);
  EXPECT_EQ(AddAgg(ds.get(), "MAX(Qty)"), 3u);
  EXPECT_EQ(ds->DropAggregate(1), ERR_OBJECT_NOT_FOUND);
  // 0 is never an identifier, so it is refused as a parameter rather than reported as not found.
  EXPECT_EQ(ds->DropAggregate(0), ERR_INVALID_PARAMETER);
  ASSERT_EQ(ds->aggregates->Count(), 2u);
  EXPECT_EQ(ds->aggregates->At(0).id, 2u);  // kept in the order added
  EXPECT_EQ(ds->aggregates->At(1).id, 3u);
}

// A refused add neither writes the identifier output nor uses up a number: after all the refusals,
// the first accepted add still gets 1.
TEST_F(Aggregates, RefusalsAddNothingAndUseUpNoIdentifier) {
  std::vector<uint8_t> block = Block("SUM(Qty)");
  const uint32_t length = static_cast<uint32_t>(block.size());
  uint32_t id = 77;
  // A null identifier pointer, a null block or a zero length is refused before the expression is
  // looked at.
  EXPECT_EQ(ds->AddAggregate(block.data(), length, nullptr, nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ds->AddAggregate(nullptr, length, nullptr, &id), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ds->AddAggregate(block.data(), 0, nullptr, &id), ERR_INVALID_PARAMETER);
  // ERR_NOT_SUPPORTED covers an unknown field and any result not made only of aggregates and
  // constants; ERR_TYPE_MISMATCH covers SUM and AVG over a string.
  const struct {
    const char* text;
    DSStatus status;
  } cases[] = {
      {"SUM(Nope)", ERR_NOT_SUPPORTED},
      {"Qty", ERR_NOT_SUPPORTED},             // a bare field
      {"5", ERR_NOT_SUPPORTED},               // a bare constant
      {"Qty * 2", ERR_NOT_SUPPORTED},         // no aggregate: the last record's value
      {"SUM(Qty) + Qty", ERR_NOT_SUPPORTED},  // a field outside the aggregates
      {"SUM(SUM(Qty))", ERR_NOT_SUPPORTED},   // an aggregate of aggregates
      {"SUM(Name)", ERR_TYPE_MISMATCH},
      {"AVG(Name)", ERR_TYPE_MISMATCH},
  };
  for (const auto& c : cases) {
    DSStatus status = ERR_NONE;
    EXPECT_EQ(AddAgg(ds.get(), c.text, nullptr, &status), 0u);
    EXPECT_EQ(status, c.status) << c.text;
  }
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(ds->aggregates->Count(), 0u);
  EXPECT_EQ(AddAgg(ds.get(), "SUM(Qty)"), 1u);
}

TEST_F(Aggregates, Lookups) {
  unsigned char buffer[64];
  // Before the first add there is no aggregate list at all, and that answers ERR_INVALID_PARAMETER
  // rather than ERR_OBJECT_NOT_FOUND.
  EXPECT_EQ(ds->GetAggregateValue(1, buffer), ERR_INVALID_PARAMETER);  // no list yet
  EXPECT_EQ(ds->DropAggregate(1), ERR_INVALID_PARAMETER);
  const uint32_t id = AddAgg(ds.get(), "COUNT(Qty)");
  EXPECT_EQ(ds->GetAggregateValue(0, buffer), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ds->GetAggregateValue(99, buffer), ERR_OBJECT_NOT_FOUND);
  // A null buffer answers ERR_NONE even for an unknown identifier, so a failed lookup shows only
  // when a buffer is passed.
  EXPECT_EQ(ds->GetAggregateValue(99, nullptr), ERR_NONE);
  EXPECT_EQ(ds->GetAggregateValue(id, nullptr), ERR_NONE);
  ASSERT_EQ(ds->DropAggregate(id), ERR_NONE);
  EXPECT_EQ(ds->GetAggregateValue(id, buffer), ERR_OBJECT_NOT_FOUND);
}

// COUNT is INT32; SUM widens INT16 to INT32, INT32 to FLOAT and BCD(10,2) to precision 20; MIN and
// MAX keep the operand's type; AVG of a DATE stays a DATE; a comparison gives BOOL16.
TEST_F(Aggregates, ResultDescriptors) {
  const uint32_t nameLength = ds->fieldDescs[kName - 1].length;
  const struct {
    const char* text;
    uint32_t type, length, width, decimals;
  } cases[] = {
      {"COUNT(Name)", FLDTYPE_INT32, 4, 1, 0},  // the value's length, not the operand's
      {"COUNT(Amount)", FLDTYPE_INT32, 4, 1, 0},
      {"SUM(Qty)", FLDTYPE_INT32, 4, 1, 0},
      {"SUM(ID)", FLDTYPE_FLOAT, 8, 1, 0},
      {"SUM(Price)", FLDTYPE_FLOAT, 8, 1, 0},
      {"SUM(Amount)", FLDTYPE_BCD, kBcdMaxBytes, 20, 2},
      {"MIN(Amount)", FLDTYPE_BCD, kBcdMaxBytes, 10, 2},
      {"AVG(Qty)", FLDTYPE_FLOAT, 8, 1, 0},
      {"AVG(Amount)", FLDTYPE_FLOAT, 8, 1, 0},
      {"AVG(Day)", FLDTYPE_DATE, 4, 1, 0},
      {"MAX(Qty)", FLDTYPE_INT16, 2, 1, 0},
      {"MIN(Name)", FLDTYPE_STRING, nameLength, 1, 0},
      {"SUM(Price * Qty) / COUNT(Qty)", FLDTYPE_FLOAT, 8, 1, 0},
      {"COUNT(Qty) > 2", FLDTYPE_BOOL16, 2, 1, 0},
  };
  for (const auto& c : cases) {
    DSFLDDesc desc;
    // Filling the descriptor with 0xAB first shows that each member checked below was actually
    // written by AddAggregate.
    memset(&desc, 0xAB, sizeof desc);
    const uint32_t id = AddAgg(ds.get(), c.text, &desc);
    ASSERT_NE(id, 0u) << c.text;
    EXPECT_EQ(desc.fieldType, c.type) << c.text;
    EXPECT_EQ(desc.length, c.length) << c.text;
    EXPECT_EQ(desc.width, c.width) << c.text;
    EXPECT_EQ(desc.decimals, c.decimals) << c.text;
    EXPECT_EQ(desc.name[0], '\0');
    EXPECT_EQ(desc.subType, 0u);
    EXPECT_EQ(desc.offset, 0u);
    // The value read back is exactly that long.
    std::vector<unsigned char> value(c.length + 16, 0xEE);
    ASSERT_EQ(ds->GetAggregateValue(id, value.data()), ERR_NONE);
    EXPECT_EQ(value[c.length], 0xEE) << c.text;
  }
}

TEST_F(Aggregates, BlankWhenNoRecordTakesPart) {
  const uint32_t sum = AddAgg(ds.get(), "SUM(Qty)");
  const uint32_t count = AddAgg(ds.get(), "COUNT(Qty)");
  const uint32_t least = AddAgg(ds.get(), "MIN(Qty)");
  const uint32_t mean = AddAgg(ds.get(), "AVG(Qty)");
  const uint32_t ratio = AddAgg(ds.get(), "SUM(Qty) / COUNT(Qty)");
  // COUNT is never blank: with no operand taking part it reads 0, while the other kinds become
  // blank.
  auto check = [&](bool blank) {
    EXPECT_EQ(ValueOf(ds.get(), sum).blank, blank);
    EXPECT_EQ(ValueOf(ds.get(), least).blank, blank);
    EXPECT_EQ(ValueOf(ds.get(), mean).blank, blank);
    EXPECT_EQ(ValueOf(ds.get(), ratio).blank, blank);
    EXPECT_FALSE(ValueOf(ds.get(), count).blank);
  };
  check(true);
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), count)), 0);
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), sum)), 0);  // a blank value reads as zeros
  Row blankQty;
  blankQty.id = 1;
  // Qty is blank in this record, so it takes no part and COUNT stays 0.
  const uint32_t rec = Insert(ds.get(), blankQty);  // a blank operand takes no part
  check(true);
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), count)), 0);
  // Modify answers the record number of the new version, which DeleteRecord needs below.
  const uint32_t now = Modify(ds.get(), rec, QtyRow(1, -4));
  check(false);
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), sum)), -4);
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), count)), 1);
  // -4 / 1 gives -4, an INT32 result because both operands are INT32.
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), ratio)), -4);  // INT32 over INT32
  // Deleting the only record that takes part makes every aggregate but COUNT blank again.
  ASSERT_EQ(ds->DeleteRecord(now), ERR_NONE);
  check(true);
}

TEST_F(Aggregates, EveryKindOverInsertsModificationsAndDeletions) {
  const uint32_t sumQty = AddAgg(ds.get(), "SUM(Qty)");
  const uint32_t sumId = AddAgg(ds.get(), "SUM(ID)");
  const uint32_t sumPrice = AddAgg(ds.get(), "SUM(Price)");
  const uint32_t sumAmount = AddAgg(ds.get(), "SUM(Amount)");
  const uint32_t avgQty = AddAgg(ds.get(), "AVG(Qty)");
  const uint32_t avgDay = AddAgg(ds.get(), "AVG(Day)");
  const uint32_t avgAmount = AddAgg(ds.get(), "AVG(Amount)");
  const uint32_t maxName = AddAgg(ds.get(), "MAX(Name)");
  const uint32_t weighted = AddAgg(ds.get(), "SUM(Price * Qty) / COUNT(Qty)");
  auto row = [](int32_t id, int16_t qty, double price, const char* name, int64_t cents,
                int32_t day) {
    Row r = QtyRow(id, qty);
    r.hasPrice = r.hasName = r.hasAmount = r.hasDay = true;
    r.price = price;
    r.name = name;
    r.cents = cents;
    r.day = day;
    return r;
  };
  // Two IDs of 2000000000 plus 7 make 4000000007, beyond INT32, so SUM(ID) must be FLOAT to hold
  // it.
  const uint32_t a = Insert(ds.get(), row(2000000000, 3, 1.5, "pear", 1050, 10));
  Insert(ds.get(), row(2000000000, 5, 2.25, "apple", -25, 13));
  const uint32_t c = Insert(ds.get(), row(7, -2, 10.0, "zucchini", 199, 12));
  // Qty 3 + 5 - 2 = 6; prices 1.5 + 2.25 + 10.0 = 13.75.
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), sumQty)), 6);
  EXPECT_EQ(As<double>(ValueOf(ds.get(), sumId)), 4000000007.0);  // beyond INT32: kept in 64 bits
  EXPECT_EQ(As<double>(ValueOf(ds.get(), sumPrice)), 13.75);
  uint8_t expected[kBcdMaxBytes];
  // Amounts 10.50 - 0.25 + 1.99 = 12.24, encoded at precision 20 and scale 2 as SUM(Amount)'s
  // descriptor says.
  ExtendedToBcd(12.24L, 20, 2, expected);
  EXPECT_EQ(ValueOf(ds.get(), sumAmount).bytes, std::vector<unsigned char>(expected, expected + kBcdMaxBytes));
  EXPECT_EQ(As<double>(ValueOf(ds.get(), avgQty)), 2.0);
  // Days 10 + 13 + 12 = 35, and 35 / 3 = 11.67 is kept as the DATE 11.
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), avgDay)), 11);  // 35 / 3 rounded down
  // 12.24 / 3 = 4.08, a FLOAT because AVG(Amount) is FLOAT.
  EXPECT_NEAR(As<double>(ValueOf(ds.get(), avgAmount)), 4.08, 1e-12);
  EXPECT_STREQ(reinterpret_cast<const char*>(ValueOf(ds.get(), maxName).bytes.data()), "zucchini");
  // Price * Qty gives 4.5, 11.25 and -20.0 per record; their sum -4.25 is divided by a count of 3.
  EXPECT_EQ(As<double>(ValueOf(ds.get(), weighted)), (4.5 + 11.25 - 20.0) / 3);

  // Left are the rewritten first record and the second: Qty 30 + 5 = 35, IDs 1 + 2000000000,
  // prices 0.5 + 2.25, amounts 0.00 - 0.25, average day (-1 + 13) / 2 = 6, and "fig" beats
  // "apple".
  const uint32_t a2 = Modify(ds.get(), a, row(1, 30, 0.5, "fig", 0, -1));
  ASSERT_EQ(ds->DeleteRecord(c), ERR_NONE);
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), sumQty)), 35);
  EXPECT_EQ(As<double>(ValueOf(ds.get(), sumId)), 2000000001.0);
  EXPECT_EQ(As<double>(ValueOf(ds.get(), sumPrice)), 2.75);
  ExtendedToBcd(-0.25L, 20, 2, expected);
  EXPECT_EQ(ValueOf(ds.get(), sumAmount).bytes, std::vector<unsigned char>(expected, expected + kBcdMaxBytes));
  EXPECT_EQ(As<double>(ValueOf(ds.get(), avgQty)), 17.5);
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), avgDay)), 6);
  EXPECT_STREQ(reinterpret_cast<const char*>(ValueOf(ds.get(), maxName).bytes.data()), "fig");
  EXPECT_EQ(As<double>(ValueOf(ds.get(), weighted)), (15.0 + 11.25) / 2);
  // Only the second record is left, so the average day is its own, 13.
  ASSERT_EQ(ds->DeleteRecord(a2), ERR_NONE);
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), avgDay)), 13);
}

TEST_F(Aggregates, MinAndMaxAfterTheExtremeLeaves) {
  const uint32_t least = AddAgg(ds.get(), "MIN(Qty)");
  const uint32_t most = AddAgg(ds.get(), "MAX(Qty)");
  const uint32_t first = AddAgg(ds.get(), "MIN(Name)");
  auto named = [](int32_t id, int16_t qty, const char* name) {
    Row r = QtyRow(id, qty);
    r.hasName = true;
    r.name = name;
    return r;
  };
  std::vector<uint32_t> recs;
  // Qty 5, 3, 3 and 9; names "m", "c", "c" and "x": the least Qty and the least name each occur
  // twice.
  for (auto r : {named(1, 5, "m"), named(2, 3, "c"), named(3, 3, "c"), named(4, 9, "x")})
    recs.push_back(Insert(ds.get(), r));
  auto minQty = [&] { return As<int16_t>(ValueOf(ds.get(), least)); };
  auto maxQty = [&] { return As<int16_t>(ValueOf(ds.get(), most)); };
  auto minName = [&] {
    return std::string(reinterpret_cast<const char*>(ValueOf(ds.get(), first).bytes.data()));
  };
  EXPECT_EQ(minQty(), 3);
  EXPECT_EQ(maxQty(), 9);
  EXPECT_EQ(minName(), "c");
  // Another record still holds 3 and "c", so the minima stay put.
  ASSERT_EQ(ds->DeleteRecord(recs[1]), ERR_NONE);  // one copy of the least leaves
  EXPECT_EQ(minQty(), 3);
  EXPECT_EQ(minName(), "c");
  // With no copy of the least left, the minima are recomputed from the remaining records: Qty 5
  // and name "m".
  ASSERT_EQ(ds->DeleteRecord(recs[2]), ERR_NONE);  // the last copy
  EXPECT_EQ(minQty(), 5);
  EXPECT_EQ(minName(), "m");
  // The record that held the maximum 9 now holds -1, so the maximum falls back to the 5 of the
  // first record.
  recs[3] = Modify(ds.get(), recs[3], named(4, -1, "y"));  // the greatest becomes the least
  EXPECT_EQ(minQty(), -1);
  EXPECT_EQ(maxQty(), 5);
  // Only the record with -1 and "y" is left, so it is both the least and the greatest.
  ASSERT_EQ(ds->DeleteRecord(recs[0]), ERR_NONE);
  EXPECT_EQ(maxQty(), -1);
  EXPECT_EQ(minName(), "y");
  // With no records left both minima become blank.
  ASSERT_EQ(ds->DeleteRecord(recs[3]), ERR_NONE);
  EXPECT_TRUE(ValueOf(ds.get(), least).blank);
  EXPECT_TRUE(ValueOf(ds.get(), first).blank);
}

TEST_F(Aggregates, SumOfInt16IsBlankOnlyWhileOutsideInt32) {
  ASSERT_EQ(ds->SetPropA(DSPROP_LOG_CHANGES, 0), ERR_NONE);
  const uint32_t sum = AddAgg(ds.get(), "SUM(Qty)");
  const uint32_t mean = AddAgg(ds.get(), "AVG(Qty)");
  // 65539 * 32767 = 2147549213, which is more than 2147483647.
  constexpr uint32_t kRows = 65539;  // 65539 * 32767 > 2^31 - 1
  uint32_t last = 0;
  for (uint32_t i = 0; i < kRows; ++i) last = Insert(ds.get(), QtyRow(static_cast<int32_t>(i), 32767));
  // The INT32 sum is blank while the total does not fit, but AVG, being FLOAT, still reads 32767.
  EXPECT_TRUE(ValueOf(ds.get(), sum).blank);
  EXPECT_EQ(As<double>(ValueOf(ds.get(), mean)), 32767.0);
  // With one record fewer the total is 65538 * 32767 = 2147483646, which fits in INT32, so the sum
  // is no longer blank.
  ASSERT_EQ(ds->DeleteRecord(last), ERR_NONE);
  ASSERT_FALSE(ValueOf(ds.get(), sum).blank);
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), sum)), 65538 * 32767);
}

// Fault mended: the records already there when an aggregate is added are counted.
TEST_F(Aggregates, AddingTakesInTheRecordsAlreadyThere) {
  const uint32_t a = Insert(ds.get(), QtyRow(1, 4));
  Insert(ds.get(), QtyRow(2, 6));
  const uint32_t b = Insert(ds.get(), QtyRow(3, 100));
  Modify(ds.get(), a, QtyRow(1, 40));  // the superseded version is not counted
  ASSERT_EQ(ds->DeleteRecord(b), ERR_NONE);  // nor the deleted one
  // Only the current version of the first record (40) and the second record (6) are counted: the
  // sum is 46, the maximum 40, the count 2.
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), AddAgg(ds.get(), "SUM(Qty)"))), 46);
  EXPECT_EQ(As<int16_t>(ValueOf(ds.get(), AddAgg(ds.get(), "MAX(Qty)"))), 40);
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), AddAgg(ds.get(), "COUNT(Qty)"))), 2);
}

// Fault mended: undo takes out what it takes away and takes in what it brings back.
TEST_F(Aggregates, UndoKeepsTheValues) {
  const uint32_t sum = AddAgg(ds.get(), "SUM(Qty)");
  const uint32_t most = AddAgg(ds.get(), "MAX(Qty)");
  const uint32_t a = Insert(ds.get(), QtyRow(1, 10));
  const uint32_t b = Insert(ds.get(), QtyRow(2, 20));
  Modify(ds.get(), a, QtyRow(1, 50));
  ASSERT_EQ(ds->DeleteRecord(b), ERR_NONE);
  // The first record now holds 50 and the second is deleted, so the sum is 50.
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), sum)), 50);
  // Undoing the deletion brings back 20 (50 + 20); undoing the change restores 10 (10 + 20);
  // undoing the second insertion leaves 10 alone.
  const int32_t sums[] = {70, 30, 10};  // after undoing the deletion, the change, the insertion
  const int16_t maxima[] = {50, 20, 10};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
    EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), sum)), sums[i]) << i;
    EXPECT_EQ(As<int16_t>(ValueOf(ds.get(), most)), maxima[i]) << i;
  }
  // UndoRecord, the cursor's way, without the log.
  const uint32_t c = Modify(ds.get(), a, QtyRow(1, 7));
  {
    // UndoRecord is called here with the dataset's lock held, as a cursor would call it.
    platform::LockGuard guard(ds->Lock());
    ASSERT_EQ(ds->UndoRecord(c, a, LOG_MODIFY, 0), ERR_NONE);
  }
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), sum)), 10);
  EXPECT_EQ(As<int16_t>(ValueOf(ds.get(), most)), 10);
}

// Fault mended: an in-place rewrite takes out the old values and takes in the new.
TEST_F(Aggregates, InPlaceRewriteKeepsTheValues) {
  const uint32_t sum = AddAgg(ds.get(), "SUM(Qty)");
  const uint32_t least = AddAgg(ds.get(), "MIN(Qty)");
  const uint32_t a = Insert(ds.get(), QtyRow(1, 2));
  Insert(ds.get(), QtyRow(2, 8));
  std::vector<unsigned char> record = Encode(ds.get(), QtyRow(1, 30));
  {
    platform::LockGuard guard(ds->Lock());
    // Rewriting the first record from 2 to 30 in place gives a sum of 30 + 8 = 38, and the minimum
    // moves from 2 to 8.
    ASSERT_EQ(ds->OverWriteRecord(a, record.data(), 0), ERR_NONE);
  }
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), sum)), 38);
  EXPECT_EQ(As<int16_t>(ValueOf(ds.get(), least)), 8);
  // A version that is not visible is not counted, whatever becomes of a rewrite of it.
  const uint32_t a2 = Modify(ds.get(), a, QtyRow(1, 1));
  record = Encode(ds.get(), QtyRow(1, 1000));
  {
    platform::LockGuard guard(ds->Lock());
    // The status is not checked: either way, the sum must stay 9 and the minimum 1.
    ds->OverWriteRecord(a, record.data(), 0);
  }
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), sum)), 9);
  EXPECT_EQ(As<int16_t>(ValueOf(ds.get(), least)), 1);
  EXPECT_NE(a2, a);
}

// Fault mended: Reset leaves no old totals behind.
TEST_F(Aggregates, ResetEmptiesEveryAggregate) {
  const uint32_t sum = AddAgg(ds.get(), "SUM(Qty)");
  const uint32_t count = AddAgg(ds.get(), "COUNT(Qty)");
  const uint32_t least = AddAgg(ds.get(), "MIN(Qty)");
  const uint32_t ratio = AddAgg(ds.get(), "SUM(Qty) / COUNT(Qty)");
  // Five records with Qty 1 to 5 give every aggregate a value before Reset.
  for (int16_t q = 1; q <= 5; ++q) Insert(ds.get(), QtyRow(q, q));
  ASSERT_EQ(ds->Reset(), ERR_NONE);
  EXPECT_TRUE(ValueOf(ds.get(), sum).blank);
  EXPECT_TRUE(ValueOf(ds.get(), least).blank);
  EXPECT_TRUE(ValueOf(ds.get(), ratio).blank);
  // After Reset the aggregates are as if no record had been added: blank, and COUNT at 0.
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), count)), 0);
  Insert(ds.get(), QtyRow(9, 9));
  // A record inserted after Reset is the only one counted, so sum, minimum and ratio all read 9.
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), sum)), 9);
  EXPECT_EQ(As<int16_t>(ValueOf(ds.get(), least)), 9);
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), ratio)), 9);
}

// A refused record operation leaves the values as they were.
TEST_F(Aggregates, RefusedChangesLeaveTheValues) {
  const uint32_t sum = AddAgg(ds.get(), "SUM(Qty)");
  const uint32_t a = Insert(ds.get(), QtyRow(1, 5));
  // A test index that fails the next add, change or remove it is told of with the status given to
  // it.
  ScriptedIndex* index = ScriptedIndex::AddTo(ds.get());
  index->RefuseNext("add", ERR_KEY_VIOLATION);
  std::vector<unsigned char> record = Encode(ds.get(), QtyRow(2, 50));
  // Each refusal is answered with the index's status, and the sum still reads the 5 of the first
  // record.
  EXPECT_EQ(ds->InsertRecord(record.data(), nullptr), ERR_KEY_VIOLATION);
  index->RefuseNext("change", ERR_KEY_VIOLATION);
  EXPECT_EQ(ds->ModifyRecord(a, record.data(), nullptr), ERR_KEY_VIOLATION);
  index->RefuseNext("remove", ERR_KEY_VIOLATION);
  EXPECT_EQ(ds->DeleteRecord(a), ERR_KEY_VIOLATION);
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), sum)), 5);
  // A read-only dataset refuses the insert before any value is touched.
  ASSERT_EQ(ds->SetPropA(DSPROP_READ_ONLY, 1), ERR_NONE);
  EXPECT_EQ(ds->InsertRecord(record.data(), nullptr), ERR_READ_ONLY_DATA);
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), sum)), 5);
}

// A notification callback reads totals that include the change it hears of.
struct Seen {
  // The dataset, aggregate identifier and values read back that the callback reaches through its
  // client value.
  DSBASE* ds;
  uint32_t id;
  std::vector<int32_t> counts;
};
// Reads the COUNT value once for each notification; -1 stays in the list if the read writes
// nothing.
void TABCORE_CALLBACK ReadCount(uintptr_t client) {
  Seen* s = reinterpret_cast<Seen*>(client);
  int32_t count = -1;
  s->ds->GetAggregateValue(s->id, &count);
  s->counts.push_back(count);
}

TEST_F(Aggregates, CallbacksSeeTheNewValues) {
  Seen seen{ds.get(), AddAgg(ds.get(), "COUNT(Qty)"), {}};
  ASSERT_EQ(ds->SetNotifyCallBack(reinterpret_cast<uintptr_t>(&seen), ReadCount), ERR_NONE);
  const uint32_t a = Insert(ds.get(), QtyRow(1, 1));
  Insert(ds.get(), QtyRow(2, 2));
  ASSERT_EQ(ds->DeleteRecord(a), ERR_NONE);
  ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
  // Counts after each insert, the delete and the undo: 1, 2, 1, 2, so every notification already
  // sees the changed value.
  EXPECT_EQ(seen.counts, (std::vector<int32_t>{1, 2, 1, 2}));
}

// The blank indicators move when a field is added; the aggregates keep reading the right ones.
TEST_F(Aggregates, AddingAFieldKeepsTheValuesRight) {
  const uint32_t count = AddAgg(ds.get(), "COUNT(Qty)");
  const uint32_t least = AddAgg(ds.get(), "MIN(Name)");
  Row named = QtyRow(1, 1);
  named.hasName = true;
  named.name = "kiwi";
  const uint32_t a = Insert(ds.get(), named);
  DSFLDDesc extra = Field("Note", FLDTYPE_STRING, 40);
  // The blank indicators follow the values in a record, so adding a field moves them.
  ASSERT_EQ(ds->AddField(&extra), ERR_NONE);
  Row blank;
  blank.id = 2;
  // Both Qty and Name are blank in this record: the count stays 1 and the minimum stays "kiwi".
  Insert(ds.get(), blank);  // Qty and Name blank: counts for nothing
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), count)), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(ValueOf(ds.get(), least).bytes.data()), "kiwi");
  // With the only contributing record deleted, the count returns to 0 and the minimum becomes
  // blank.
  ASSERT_EQ(ds->DeleteRecord(a), ERR_NONE);
  EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), count)), 0);
  EXPECT_TRUE(ValueOf(ds.get(), least).blank);
}

}  // namespace
