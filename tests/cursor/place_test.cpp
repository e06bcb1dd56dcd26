// A cursor's place through several changes made before it looks again: the gap follows the
// records around it, before the first record of the range too, a new version that took the
// record's entry keeps the cursor and its bookmark, a refused change moves no cursor, and
// bookmarks taken at an end return to that end.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "cursor/cursor_support.h"

namespace {

using testsupport::Cursor;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;
using testsupport::ScriptedIndex;

// A dataset of int32 fields A and B, records numbered in order of insertion, and an index IA on A.
struct Table {
  Dataset ds{Field("A", FLDTYPE_INT32), Field("B", FLDTYPE_INT32)};

  // Inserts a record with A = a and a B of its own; answers the status.
  DSStatus Insert(int32_t a) {
    std::vector<unsigned char> buffer = ds.Buffer();
    const int32_t b = 1000 + static_cast<int32_t>(ds->nextRecordNumber);
    ds->PutField(buffer.data(), 1, &a);
    ds->PutField(buffer.data(), 2, &b);
    return ds->InsertRecord(buffer.data(), nullptr);
  }
  void Load(const std::vector<int32_t>& values) {
    for (int32_t v : values)
      ASSERT_EQ(Insert(v), ERR_NONE);
    DSIDXDesc ia = IndexDesc("IA", {1});
    ASSERT_EQ(ds->CreateIndex(&ia), ERR_NONE);
  }
  DSStatus Modify(uint32_t rec, int32_t a, int32_t b = 0) {
    std::vector<unsigned char> buffer = ds.Buffer();
    ds->PutField(buffer.data(), 1, &a);
    ds->PutField(buffer.data(), 2, &b);
    return ds->ModifyRecord(rec, buffer.data(), nullptr);
  }
};

class Places : public ::testing::Test, public Table {};

TEST_F(Places, SeveralChangesBeforeTheNextStep) {
  struct Case {
    const char* name;
    std::vector<int32_t> values;
    const char* order;  // nullptr: DEFAULT_ORDER
    uint32_t seq;
    std::function<void(Table&)> changes;
    uint32_t next;  // the record MoveRelative(1) lands on; 0 for EOF
  };
  const Case cases[] = {
      {"deletes after and before, keyless", {1, 2, 3, 4, 5}, nullptr, 3,
       [](Table& t) {
         ASSERT_EQ(t.ds->DeleteRecord(3), ERR_NONE);
         ASSERT_EQ(t.ds->DeleteRecord(1), ERR_NONE);
       },
       4},
      {"deletes within a run of equal keys", {5, 5, 5, 5}, "IA", 3,
       [](Table& t) {
         ASSERT_EQ(t.ds->DeleteRecord(3), ERR_NONE);
         ASSERT_EQ(t.ds->DeleteRecord(1), ERR_NONE);
       },
       4},
      {"modification that moves the key away", {1, 5, 5, 5}, "IA", 3,
       [](Table& t) { ASSERT_EQ(t.Modify(3, 9), ERR_NONE); }, 4},
      {"new version in the entry, then deleted", {1, 2, 3}, nullptr, 2,
       [](Table& t) {
         ASSERT_EQ(t.Modify(2, 7), ERR_NONE);  // record 4 takes the entry
         ASSERT_EQ(t.ds->DeleteRecord(4), ERR_NONE);
       },
       3},
      {"insert before the gap is not visited", {1, 2, 3}, nullptr, 2,
       [](Table& t) {
         ASSERT_EQ(t.ds->DeleteRecord(2), ERR_NONE);
         ASSERT_EQ(t.ds->DeleteRecord(1), ERR_NONE);
         ASSERT_EQ(t.Insert(0), ERR_NONE);  // record 4, at the end of the keyless order
       },
       3},
      {"insert right after the gap's record is visited", {10, 20, 30}, "IA", 2,
       [](Table& t) {
         ASSERT_EQ(t.ds->DeleteRecord(2), ERR_NONE);
         ASSERT_EQ(t.Insert(15), ERR_NONE);  // record 4, between 10 and 30
       },
       4},
      {"the gap's record and its predecessor leave", {1, 2, 3, 4}, "IA", 3,
       [](Table& t) {
         ASSERT_EQ(t.ds->DeleteRecord(3), ERR_NONE);
         ASSERT_EQ(t.ds->DeleteRecord(2), ERR_NONE);
         ASSERT_EQ(t.Insert(2), ERR_NONE);  // record 5, ahead of the gap after record 1
       },
       5},
      {"last record deleted, then one appended", {1, 2}, nullptr, 2,
       [](Table& t) {
         ASSERT_EQ(t.ds->DeleteRecord(2), ERR_NONE);
         ASSERT_EQ(t.Insert(3), ERR_NONE);
       },
       3},
      {"modification keeping its key in a run", {5, 5, 5}, "IA", 2,
       [](Table& t) {
         ASSERT_EQ(t.Modify(2, 5, 1), ERR_NONE);  // record 4 takes the entry
         ASSERT_EQ(t.ds->DeleteRecord(1), ERR_NONE);
       },
       3},
      {"undone insertion of the current record", {1, 2}, nullptr, 3,
       [](Table& t) { ASSERT_EQ(t.ds->UndoLastChange(nullptr), ERR_NONE); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table t;
    std::vector<int32_t> values = c.values;
    if (c.seq > values.size()) values.push_back(3);  // the record the undo takes back
    t.Load(values);
    Cursor cursor(t.ds);
    if (c.order != nullptr) {
      ASSERT_EQ(cursor->UseIndexOrder(c.order), ERR_NONE);
    }
    ASSERT_EQ(cursor->MoveToSeqNo(c.seq), ERR_NONE);
    c.changes(t);
    EXPECT_EQ(cursor->MoveRelative(1), c.next == 0 ? ERR_AT_EOF : ERR_NONE);
    EXPECT_EQ(cursor.Record(), c.next);
  }
}

TEST_F(Places, NewVersionInTheEntryKeepsTheCursorOnIt) {
  Load({10, 20, 30});
  Cursor keyless(ds), keyed(ds);
  ASSERT_EQ(keyed->UseIndexOrder("IA"), ERR_NONE);
  ASSERT_EQ(keyless->MoveToSeqNo(2), ERR_NONE);
  ASSERT_EQ(keyed->MoveToSeqNo(2), ERR_NONE);
  ASSERT_EQ(Modify(2, 20, 1), ERR_NONE);  // record 4: same key, same entry in both orders
  ASSERT_EQ(ds->DeleteRecord(1), ERR_NONE);
  EXPECT_EQ(keyless.Record(), 4u);
  EXPECT_EQ(keyed.Record(), 4u);
  // A key change whose new version is placed in the very same entry keeps the cursor too.
  ASSERT_EQ(Modify(4, 25, 2), ERR_NONE);  // record 5, still before 30
  EXPECT_EQ(keyed.Record(), 5u);
  EXPECT_EQ(keyless.Record(), 5u);
  EXPECT_EQ(keyed.Step(1), 30);
  // One placed elsewhere leaves the cursor in the gap where the old version stood: before the
  // first entry, a gap like any other.
  ASSERT_EQ(keyed.Step(-1), 25);
  ASSERT_EQ(Modify(5, 40, 3), ERR_NONE);  // record 6, after 30
  EXPECT_EQ(keyed->MoveRelative(0), ERR_RECORD_DELETED);
  EXPECT_EQ(keyed.Step(1), 30);
  EXPECT_EQ(keyed.Step(1), 40);
}

TEST_F(Places, RefusedChangesMoveNoCursor) {
  Load({1, 2, 3});
  DSIDXDesc unique = IndexDesc("UB", {2}, true);  // after IA in the catalogue
  ASSERT_EQ(ds->CreateIndex(&unique), ERR_NONE);
  ASSERT_EQ(Modify(1, 1, 7), ERR_NONE);  // record 4 holds B = 7
  Cursor keyed(ds), keyless(ds);
  ASSERT_EQ(keyed->UseIndexOrder("IA"), ERR_NONE);
  ASSERT_EQ(keyed->MoveToSeqNo(2), ERR_NONE);
  ASSERT_EQ(keyless->MoveToSeqNo(2), ERR_NONE);
  // IA moves record 2 to the end before UB refuses the duplicate B.
  EXPECT_EQ(Modify(2, 9, 7), ERR_KEY_VIOLATION);
  ASSERT_EQ(Insert(0), ERR_NONE);  // moves the order, so that both cursors look again
  EXPECT_EQ(keyed.Record(), 2u);
  EXPECT_EQ(keyless.Record(), 2u);

  // A deletion refused by the last index of the catalogue.
  ScriptedIndex* scripted = ScriptedIndex::AddTo(ds.get());
  scripted->RefuseNext("remove", ERR_NO_MEMORY);
  EXPECT_EQ(ds->DeleteRecord(2), ERR_NO_MEMORY);
  ASSERT_EQ(Insert(0), ERR_NONE);
  EXPECT_EQ(keyed.Record(), 2u);
  EXPECT_EQ(keyless.Record(), 2u);
}

TEST_F(Places, BookmarksAtTheEndsReturnToThem) {
  Load({1, 2});
  Cursor cursor(ds);
  unsigned char atEnd[DS_BOOKMARK_SIZE], atStart[DS_BOOKMARK_SIZE];
  ASSERT_EQ(cursor->MoveToEOF(), ERR_NONE);
  ASSERT_EQ(cursor->GetCurrentBookMark(atEnd), ERR_NONE);
  ASSERT_EQ(cursor->MoveToBOF(), ERR_NONE);
  ASSERT_EQ(cursor->GetCurrentBookMark(atStart), ERR_NONE);
  ASSERT_EQ(ds.InsertInt(3), ERR_NONE);
  ASSERT_EQ(ds.InsertInt(4), ERR_NONE);
  ASSERT_EQ(ds->DeleteRecord(1), ERR_NONE);

  EXPECT_EQ(cursor->MoveToBookMark(atEnd), ERR_NONE);
  EXPECT_EQ(cursor->MoveRelative(0), ERR_AT_EOF);
  EXPECT_EQ(cursor.Step(-1), 4);
  EXPECT_EQ(cursor->MoveToBookMark(atStart), ERR_NONE);
  EXPECT_EQ(cursor->MoveRelative(0), ERR_AT_BOF);
  EXPECT_EQ(cursor.Step(1), 2);
  // The bookmark bytes are as they were: the position and the state of that end.
  uint32_t words[5];
  memcpy(words, atEnd, sizeof words);
  EXPECT_EQ(words[0], 3u);
  EXPECT_EQ(words[1], uint32_t{ERR_AT_EOF});
}

TEST_F(Places, BookmarkTakenAfterChangesNamesTheCurrentRecord) {
  Load({1, 2, 3});
  Cursor cursor(ds);
  ASSERT_EQ(cursor->MoveToSeqNo(3), ERR_NONE);
  ASSERT_EQ(ds->DeleteRecord(1), ERR_NONE);  // the cursor has not looked since
  unsigned char mark[DS_BOOKMARK_SIZE];
  ASSERT_EQ(cursor->GetCurrentBookMark(mark), ERR_NONE);
  ASSERT_EQ(ds.InsertInt(0), ERR_NONE);
  ASSERT_EQ(cursor->MoveToBOF(), ERR_NONE);
  ASSERT_EQ(cursor->MoveToBookMark(mark), ERR_NONE);
  EXPECT_EQ(cursor.Record(), 3u);
}

// While no entry of the index comes or goes, a bookmark is exact: a modification that gives its
// record a new version in the same entry (made through another cursor) leaves it on that version.
// Once an entry has come or gone, it is looked up by the version it names, which has left: BOF.
TEST_F(Places, BookmarkFollowsANewVersionInItsEntry) {
  Load({1, 2, 3});
  for (const char* order : {static_cast<const char*>(nullptr), "IA"}) {
    SCOPED_TRACE(order != nullptr ? order : "DEFAULT_ORDER");
    Cursor d(ds), other(ds);
    ASSERT_EQ(d->UseIndexOrder(order), ERR_NONE);
    ASSERT_EQ(other->UseIndexOrder(order), ERR_NONE);
    ASSERT_EQ(d->MoveToSeqNo(2), ERR_NONE);
    const uint32_t old = d.Record();
    unsigned char mark[DS_BOOKMARK_SIZE];
    ASSERT_EQ(d->GetCurrentBookMark(mark), ERR_NONE);
    ASSERT_EQ(other->MoveToSeqNo(2), ERR_NONE);
    std::vector<unsigned char> buffer(other->recordSize);
    ASSERT_EQ(other->GetCurrentRecord(buffer.data()), ERR_NONE);
    const int32_t b = 77;
    ASSERT_EQ(other->PutField(buffer.data(), 2, &b), ERR_NONE);
    ASSERT_EQ(other->ModifyRecord(buffer.data()), ERR_NONE);
    const uint32_t fresh = other.Record();
    ASSERT_NE(fresh, old);

    ASSERT_EQ(d->MoveToBOF(), ERR_NONE);
    ASSERT_EQ(d->MoveToBookMark(mark), ERR_NONE);
    EXPECT_EQ(d.Record(), fresh);
    EXPECT_EQ(d.Current(), 2);
    EXPECT_EQ(d.Step(1), 3);

    ASSERT_EQ(Insert(9), ERR_NONE);
    ASSERT_EQ(d->MoveToBookMark(mark), ERR_NONE);
    EXPECT_EQ(d->MoveRelative(0), ERR_AT_BOF);
  }
}

// The first record of the range leaving, through the dataset, another cursor or the cursor
// itself, leaves the cursor in the gap before the range's first record: it reports
// ERR_RECORD_DELETED as for any other record, also after further changes, and its next step
// lands on the range's first record.
TEST_F(Places, FirstRecordOfTheRangeLeavesAGap) {
  struct Case {
    const char* name;
    const char* order;  // nullptr: DEFAULT_ORDER
    int32_t low, high;  // a range over IA when high is not 0
    std::function<void(Table&, Cursor&)> leave;
    int32_t next;  // A of the record the next step lands on
  };
  auto deleteRecord = [](uint32_t rec) {
    return [rec](Table& t, Cursor&) { ASSERT_EQ(t.ds->DeleteRecord(rec), ERR_NONE); };
  };
  auto deleteItself = [](Table&, Cursor& self) { ASSERT_EQ(self->DeleteRecord(), ERR_NONE); };
  auto throughAnother = [](int32_t a) {
    return [a](Table& t, Cursor&) {
      Cursor other(t.ds);
      ASSERT_EQ(other->UseIndexOrder("IA"), ERR_NONE);
      std::vector<unsigned char> buffer(other->recordSize);
      ASSERT_EQ(other->MoveToSeqNo(1), ERR_NONE);
      ASSERT_EQ(other->GetCurrentRecord(buffer.data()), ERR_NONE);
      ASSERT_EQ(other->PutField(buffer.data(), 1, &a), ERR_NONE);
      ASSERT_EQ(other->ModifyRecord(buffer.data()), ERR_NONE);
    };
  };
  const Case cases[] = {
      {"deleted, keyless", nullptr, 0, 0, deleteRecord(1), 20},
      {"deleted, keyed", "IA", 0, 0, deleteRecord(1), 20},
      {"deleted by the cursor, keyless", nullptr, 0, 0, deleteItself, 20},
      {"deleted by the cursor, keyed", "IA", 0, 0, deleteItself, 20},
      {"key moved to the end by another cursor", "IA", 0, 0, throughAnother(90), 20},
      {"deleted, in a range", "IA", 20, 30, deleteRecord(2), 30},
      {"deleted by the cursor, in a range", "IA", 20, 30, deleteItself, 30},
      {"deleted, then a record before the range", "IA", 20, 30,
       [](Table& t, Cursor&) {
         ASSERT_EQ(t.ds->DeleteRecord(2), ERR_NONE);
         ASSERT_EQ(t.Insert(15), ERR_NONE);  // between the gap and the range
       },
       30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table t;
    t.Load({10, 20, 30, 40});
    Cursor cursor(t.ds);
    ASSERT_EQ(cursor->UseIndexOrder(c.order), ERR_NONE);
    if (c.high != 0) {
      std::vector<unsigned char> low(cursor->recordSize), high(cursor->recordSize);
      cursor->PutField(low.data(), 1, &c.low);
      cursor->PutField(high.data(), 1, &c.high);
      ASSERT_EQ(cursor->SetRange(1, low.data(), 1, high.data(), 1), ERR_NONE);
    }
    ASSERT_EQ(cursor->MoveToSeqNo(1), ERR_NONE);
    c.leave(t, cursor);
    EXPECT_EQ(cursor->GetCurrentRecord(nullptr), ERR_RECORD_DELETED);
    EXPECT_EQ(cursor->MoveRelative(0), ERR_RECORD_DELETED);
    ASSERT_EQ(t.Insert(50), ERR_NONE);  // a further change, after the range
    EXPECT_EQ(cursor->GetCurrentRecord(nullptr), ERR_RECORD_DELETED);
    unsigned char mark[DS_BOOKMARK_SIZE];
    ASSERT_EQ(cursor->GetCurrentBookMark(mark), ERR_NONE);
    EXPECT_EQ(cursor.Step(1), c.next);
    ASSERT_EQ(cursor->MoveToBookMark(mark), ERR_NONE);  // the gap's bookmark: BOF
    EXPECT_EQ(cursor.Step(-1), -ERR_AT_BOF);
  }
}

}  // namespace
