// Cursor binding, the position model and plain navigation.
#include <gtest/gtest.h>

#include <vector>

#include "cursor/cursor_support.h"
#include "frame/module_state.h"

namespace {

using testsupport::Cursor;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;

// Negated status codes, matched against what the helper's Current and Step return when the cursor
// is off a record; every record value read in these tests is positive, so the two never collide.
constexpr int32_t kBOF = -ERR_AT_BOF, kEOF = -ERR_AT_EOF, kGap = -ERR_RECORD_DELETED;

// The helper cursor is already bound, so a second InitCursor is refused, and its props follow the
// dataset's two fields, with a 20-byte bookmark of five 32-bit words.
TEST(CursorBinding, BindsOnceToADatasetWithFields) {
  Dataset ds({Field("n", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 5)});
  Cursor cursor(ds);
  EXPECT_EQ(cursor->InitCursor(ds.get()), ERR_NOT_APPLICABLE);
  DSProps props;
  ASSERT_EQ(cursor->GetCursorProps(&props), ERR_NONE);
  EXPECT_EQ(uint32_t{props.fieldCount}, 2u);
  EXPECT_EQ(uint32_t{props.recordSize}, 4u + 6u + 2u);
  EXPECT_EQ(uint32_t{props.bookmarkSize}, 20u);
  uintptr_t value = 0;
  EXPECT_EQ(cursor->GetPropA(CURPROP_DATASET, &value), ERR_NONE);
  // The cursor reports its dataset as the TDSBASE base, so the expected address is taken through
  // that cast.
  EXPECT_EQ(value, reinterpret_cast<uintptr_t>(static_cast<TDSBASE*>(ds.get())));
  // A null out pointer is accepted for the dataset property, while an unknown property id is
  // refused.
  EXPECT_EQ(cursor->GetPropA(CURPROP_DATASET, nullptr), ERR_NONE);
  EXPECT_EQ(cursor->GetPropA(static_cast<CURProp>(2), &value), ERR_INVALID_PARAMETER);
  uint32_t count = 7;
  // With no buffer GetRecordBlock still succeeds and leaves the preset count of 7 as it was.
  EXPECT_EQ(cursor->GetRecordBlock(&count, nullptr), ERR_NONE);
  EXPECT_EQ(count, 7u);
  DSIDXDesc current;
  ASSERT_EQ(cursor->GetIndexDescs(1, &current), ERR_NONE);
  EXPECT_STREQ(current.name, "DEFAULT_ORDER");
  EXPECT_EQ(ds->defaultOrder->refCount, 2u);  // the catalogue's and the cursor's
}

// MakeCursor hands out a cursor even when binding fails, and Release gives back what the cursor
// held: its temporary sort index and its reference on the default order.
TEST(CursorBinding, RefusesADatasetWithoutFieldsAndGivesBackOnRelease) {
  Dataset empty;
  TKestrel* kestrel = nullptr;
  // The module comes up here and goes down at the end, once every cursor it made has been
  // released.
  InitKestrel(&kestrel);
  TDSCursor* cursor = nullptr;
  EXPECT_EQ(kestrel->MakeCursor(empty.get(), &cursor), ERR_NOT_APPLICABLE);
  ASSERT_NE(cursor, nullptr);  // handed out whatever the binding answered
  EXPECT_EQ(cursor->MoveToBOF(), ERR_NOT_APPLICABLE);
  cursor->Release();

  Dataset ds({Field("n", FLDTYPE_INT32)});
  EXPECT_EQ(kestrel->MakeCursor(ds.get(), &cursor), ERR_NONE);
  EXPECT_EQ(cursor->SortOnFields(1, std::vector<uint32_t>{1}.data(), nullptr, nullptr), ERR_NONE);
  EXPECT_EQ(ds->indexObjectCount, 3u);  // its temporary sort order
  cursor->Release();
  EXPECT_EQ(ds->indexObjectCount, 2u);
  EXPECT_EQ(ds->defaultOrder->refCount, 1u);
  ExitKestrel(&kestrel);
}

// With no records, BOF and EOF are neighbours: one step from BOF is already EOF, sequence number 1
// is past the end, and one step back from EOF is BOF.
TEST(CursorNavigation, EmptyDataset) {
  Dataset ds({Field("n", FLDTYPE_INT32)});
  Cursor cursor(ds);
  uint32_t count = 9;
  EXPECT_EQ(cursor->GetRecordCount(&count), ERR_NONE);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(cursor->MoveRelative(0), ERR_AT_BOF);
  EXPECT_EQ(cursor->MoveRelative(1), ERR_AT_EOF);
  EXPECT_EQ(cursor.Current(), kEOF);
  EXPECT_EQ(cursor->MoveToSeqNo(1), ERR_AT_EOF);
  EXPECT_EQ(cursor->MoveToSeqNo(0), ERR_AT_BOF);
  EXPECT_EQ(cursor->MoveRelative(-1), ERR_AT_BOF);
}

// Six records, 10 to 60, inserted as records 1 to 6 into the default order, with the fixture's
// cursor at BOF.
class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int32_t v = 1; v <= 6; ++v)
      ASSERT_EQ(ds.InsertInt(v * 10), ERR_NONE);
  }
  Dataset ds{Field("n", FLDTYPE_INT32)};
  Cursor cursor{ds};
};

// Steps count from where the cursor stands: one step from BOF reaches 10 and two more reach 30 at
// entry 3, so five back would be entry -2 and stop at BOF.
TEST_F(Navigation, StepsAndSequenceNumbers) {
  EXPECT_EQ(cursor.Step(1), 10);
  EXPECT_EQ(cursor.Step(2), 30);
  EXPECT_EQ(cursor.Step(-5), kBOF);  // from the third record
  EXPECT_EQ(cursor->MoveRelative(0), ERR_AT_BOF);
  EXPECT_EQ(cursor.Step(-1), kBOF);
  cursor->MoveToEOF();
  EXPECT_EQ(cursor.Step(-1), 60);
  EXPECT_EQ(cursor.Step(1), kEOF);
  EXPECT_EQ(cursor.Step(-6), 10);
  EXPECT_EQ(cursor.Step(6), kEOF);
  EXPECT_EQ(cursor->MoveRelative(INT32_MIN), ERR_AT_BOF);  // never wraps
  EXPECT_EQ(cursor->MoveRelative(INT32_MAX), ERR_AT_EOF);

  // Sequence numbers are 1-based positions in the order, so 4 is the fourth record, 40.
  EXPECT_EQ(cursor->MoveToSeqNo(4), ERR_NONE);
  EXPECT_EQ(cursor.Current(), 40);
  uint32_t seq = 0;
  EXPECT_EQ(cursor->GetSequenceNumber(&seq), ERR_NONE);
  EXPECT_EQ(seq, 4u);
  // Past the sixth record the cursor sits at EOF, where neither a sequence number nor an attribute
  // can be read.
  EXPECT_EQ(cursor->MoveToSeqNo(7), ERR_AT_EOF);
  EXPECT_EQ(cursor->GetSequenceNumber(&seq), ERR_AT_EOF);
  unsigned char attribute = 0xFF;
  EXPECT_EQ(cursor->GetRecordAttribute(&attribute), ERR_AT_EOF);
  EXPECT_EQ(cursor->MoveToSeqNo(2), ERR_NONE);
  ASSERT_EQ(cursor->GetRecordAttribute(&attribute), ERR_NONE);
  EXPECT_EQ(attribute, RECSTAT_INSERTED);
}

TEST_F(Navigation, CurrentRecordReadsValuesAndIndicators) {
  Dataset two({Field("n", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 3)});
  std::vector<unsigned char> buffer = two.Buffer();
  int32_t n = 5;
  two->PutField(buffer.data(), 1, &n);
  // A null value leaves field 2 blank, so the record read back must carry the same blank state as
  // this buffer.
  two->PutField(buffer.data(), 2, nullptr);
  ASSERT_EQ(two->InsertRecord(buffer.data(), nullptr), ERR_NONE);
  Cursor c(two);
  // Filled with 0xEE so that a write by a read that fails would show.
  std::vector<unsigned char> record(c->recordSize, 0xEE);
  EXPECT_EQ(c->GetCurrentRecord(record.data()), ERR_AT_BOF);
  EXPECT_EQ(record[0], 0xEE);  // untouched while not on a record
  ASSERT_EQ(c->MoveRelative(1), ERR_NONE);
  ASSERT_EQ(c->GetCurrentRecord(record.data()), ERR_NONE);
  EXPECT_EQ(record, buffer);
  EXPECT_EQ(c->GetCurrentRecord(nullptr), ERR_NONE);
}

TEST_F(Navigation, FieldsAddedLaterAreNotSeenByAnExistingCursor) {
  DSFLDDesc extra = Field("extra", FLDTYPE_FLOAT);
  ASSERT_EQ(ds->AddField(&extra), ERR_NONE);
  // The cursor keeps the field count it was bound with, so the added field is not part of its
  // records.
  EXPECT_EQ(cursor->fieldCount, 1u);
  EXPECT_EQ(cursor.Step(1), 10);  // reads only its own field, into its own layout
}

TEST_F(Navigation, ChangesThroughTheDatasetInTheDefaultOrder) {
  EXPECT_EQ(cursor.Step(3), 30);
  ASSERT_EQ(ds.InsertInt(70), ERR_NONE);  // after: the cursor stays on its record
  EXPECT_EQ(cursor.Current(), 30);
  // Record numbers follow insertion, so deleting record 1 removes 10, and 30 moves from sequence
  // number 3 to 2.
  ASSERT_EQ(ds->DeleteRecord(1), ERR_NONE);  // before it: still on it, one place earlier
  EXPECT_EQ(cursor.Current(), 30);
  uint32_t seq = 0;
  cursor->GetSequenceNumber(&seq);
  EXPECT_EQ(seq, 2u);

  ASSERT_EQ(ds->DeleteRecord(3), ERR_NONE);  // the current record itself
  EXPECT_EQ(cursor.Current(), kGap);
  EXPECT_EQ(cursor.Step(1), 40);  // the next record, none skipped
  cursor->MoveToSeqNo(2);         // 40 again, then delete it and step back
  ASSERT_EQ(cursor.Current(), 40);
  // Record 4 holds 40, where the cursor stands; the step back from the gap lands on 20, the entry
  // before the deleted one.
  ASSERT_EQ(ds->DeleteRecord(4), ERR_NONE);
  EXPECT_EQ(cursor.Step(-1), 20);

  // A modification gives the record a new version in the same entry: the cursor reads the new
  // version, and stays on it through later changes of the order.
  cursor->MoveToSeqNo(2);
  // The order is now 20 50 60 70, so sequence number 2 is 50, record 5, the one modified next.
  ASSERT_EQ(cursor.Current(), 50);
  std::vector<unsigned char> buffer = ds.Buffer();
  int32_t v = 55;
  ds->PutField(buffer.data(), 1, &v);
  ASSERT_EQ(ds->ModifyRecord(5, buffer.data(), nullptr), ERR_NONE);
  EXPECT_EQ(cursor.Current(), 55);
  ASSERT_EQ(ds.InsertInt(80), ERR_NONE);
  // Record 2 holds 20, the only entry before 55, so afterwards one step back reaches BOF.
  ASSERT_EQ(ds->DeleteRecord(2), ERR_NONE);
  EXPECT_EQ(cursor.Current(), 55);
  EXPECT_EQ(cursor.Step(-1), kBOF);
  EXPECT_EQ(cursor.Step(1), 55);
  EXPECT_EQ(cursor.Step(1), 60);
  EXPECT_EQ(cursor.Walk(), (std::vector<int32_t>{55, 60, 70, 80}));
}

TEST_F(Navigation, KeyedOrderGapsAfterADeletion) {
  Dataset keyed({Field("n", FLDTYPE_INT32), Field("tag", FLDTYPE_INT32)});
  auto insert = [&](int32_t n, int32_t tag) {
    std::vector<unsigned char> buffer = keyed.Buffer();
    keyed->PutField(buffer.data(), 1, &n);
    keyed->PutField(buffer.data(), 2, &tag);
    uint32_t rec = 0;
    EXPECT_EQ(keyed->InsertRecord(buffer.data(), &rec), ERR_NONE);
    return rec;
  };
  insert(10, 1), insert(20, 2);
  const uint32_t thirty = insert(30, 3);
  insert(40, 4);
  DSIDXDesc byN = IndexDesc("byN", {1});
  ASSERT_EQ(keyed->CreateIndex(&byN), ERR_NONE);
  Cursor c(keyed), other(keyed);
  ASSERT_EQ(c->UseIndexOrder("byN"), ERR_NONE);
  ASSERT_EQ(c.Step(3), 30);
  ASSERT_EQ(keyed->DeleteRecord(thirty), ERR_NONE);
  // The cursor waits in the gap where 30 stood until it moves; stepping on reaches 40, and
  // stepping back from 40 reaches 20.
  EXPECT_EQ(c->MoveRelative(0), ERR_RECORD_DELETED);
  EXPECT_EQ(c.Step(1), 40);
  ASSERT_EQ(c.Step(-1), 20);

  // Equal keys: the gap stays where the deleted record stood within its run, so no record of
  // the run is skipped or visited twice.
  insert(25, 5), insert(25, 6), insert(25, 7);  // byN: 10 20 25/5 25/6 25/7 40
  // Reads the tag, the second int32 at byte offset 4 of the current record, or -1 when no record
  // is current.
  auto tag = [&]() {
    std::vector<unsigned char> record(c->recordSize);
    if (c->GetCurrentRecord(record.data()) != ERR_NONE) return -1;
    int32_t value;
    memcpy(&value, record.data() + 4, 4);
    return value;
  };
  std::vector<int32_t> run;  // the tags of the 25s in index order
  // Entries 3 to 5 hold the three 25s; their order among themselves is read here, not assumed.
  for (uint32_t seq = 3; seq <= 5; ++seq) {
    c->MoveToSeqNo(seq);
    run.push_back(tag());
  }
  c->MoveToSeqNo(3);  // the first of the run
  // Deleting the first 25 leaves the cursor in its gap, so the next step must reach the run's
  // second record.
  ASSERT_EQ(keyed->DeleteRecord(c->index->entries.At(3)), ERR_NONE);
  EXPECT_EQ(c.Step(1), 25);
  EXPECT_EQ(tag(), run[1]);
  // The order is now 10 20 25 25 40, so entry 4 is the last 25; once it is deleted, a step back
  // must reach the middle one.
  c->MoveToSeqNo(4);  // the last of the run
  ASSERT_EQ(tag(), run[2]);
  ASSERT_EQ(keyed->DeleteRecord(c->index->entries.At(4)), ERR_NONE);
  EXPECT_EQ(c.Step(-1), 25);
  EXPECT_EQ(tag(), run[1]);
  (void)other;
}

}  // namespace
