// Cursor filters (host callbacks), their filtered index followed through every change, dropping
// them, locate, clone and notification across cursors.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cursor/cursor_support.h"
#include "tabcore/expression.h"

namespace {

using testsupport::Cursor;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;

int32_t ValueOf(const unsigned char* record) {
  int32_t value;
  memcpy(&value, record, 4);
  return value;
}
int TABCORE_CALLBACK Even(uintptr_t, unsigned char* record) {
  return ValueOf(record) % 2 == 0 ? 1 : 0;
}
int TABCORE_CALLBACK Below(uintptr_t limit, unsigned char* record) {
  return ValueOf(record) < static_cast<int32_t>(limit) ? 1 : 0;
}
int TABCORE_CALLBACK Nothing(uintptr_t, unsigned char*) {
  return 0;
}

class Filters : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int32_t v : {10, 11, 12, 13, 14, 15})
      ASSERT_EQ(ds.InsertInt(v), ERR_NONE);
    DSIDXDesc byN = IndexDesc("byN", {1});
    ASSERT_EQ(ds->CreateIndex(&byN), ERR_NONE);
  }
  DSStatus Modify(uint32_t rec, int32_t value) {
    std::vector<unsigned char> buffer = ds.Buffer();
    ds->PutField(buffer.data(), 1, &value);
    return ds->ModifyRecord(rec, buffer.data(), nullptr);
  }
  Dataset ds{Field("n", FLDTYPE_INT32)};
};

TEST_F(Filters, AFilteredIndexFollowsEveryChange) {
  Cursor c(ds);
  ASSERT_EQ(c->MoveToSeqNo(3), ERR_NONE);  // 12 passes: the cursor stays on it
  uint32_t id = 0;
  ASSERT_EQ(c->AddFilterCallBack(0, Even, &id), ERR_NONE);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(c.Current(), 12);
  EXPECT_EQ(c.Walk(), (std::vector<int32_t>{10, 12, 14}));
  uint32_t rec = 0;
  ASSERT_EQ(ds.InsertInt(17, &rec), ERR_NONE);  // odd: not listed
  EXPECT_EQ(c.Walk(), (std::vector<int32_t>{10, 12, 14}));
  ASSERT_EQ(Modify(rec, 16), ERR_NONE);  // now even: listed, at the end of the default order
  EXPECT_EQ(c.Walk(), (std::vector<int32_t>{10, 12, 14, 16}));
  ASSERT_EQ(Modify(rec + 1, 19), ERR_NONE);  // odd again: gone
  EXPECT_EQ(c.Walk(), (std::vector<int32_t>{10, 12, 14}));
  ASSERT_EQ(ds->DeleteRecord(1), ERR_NONE);
  EXPECT_EQ(c.Walk(), (std::vector<int32_t>{12, 14}));
  uint32_t count = 0;
  c->GetRecordCount(&count);
  EXPECT_EQ(count, 2u);

  Cursor failing(ds);
  ASSERT_EQ(failing->MoveToSeqNo(1), ERR_NONE);  // 11 fails: the cursor goes to BOF
  ASSERT_EQ(failing->AddFilterCallBack(0, Even, nullptr), ERR_NONE);
  EXPECT_EQ(failing->MoveRelative(0), ERR_AT_BOF);
  Cursor none(ds);
  ASSERT_EQ(none->AddFilterCallBack(0, Nothing, nullptr), ERR_NONE);
  none->GetRecordCount(&count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(none->MoveRelative(1), ERR_AT_EOF);
}

TEST_F(Filters, TwoFiltersAndDroppingThem) {
  Cursor c(ds);
  ASSERT_EQ(c->UseIndexOrder("byN"), ERR_NONE);
  EXPECT_EQ(c->DropFilter(1), ERR_NOT_APPLICABLE);  // no filtered index yet
  uint32_t even = 0, below = 0;
  ASSERT_EQ(c->AddFilterCallBack(0, Even, &even), ERR_NONE);
  ASSERT_EQ(c->AddFilterCallBack(14, Below, &below), ERR_NONE);
  EXPECT_EQ(below, 2u);
  EXPECT_EQ(c->filterCount, 2u);
  EXPECT_EQ(c.Walk(), (std::vector<int32_t>{10, 12}));
  EXPECT_EQ(c->DropFilter(0), ERR_NOT_APPLICABLE);
  ASSERT_EQ(c->DropFilter(even), ERR_NONE);
  EXPECT_EQ(c.Walk(), (std::vector<int32_t>{10, 11, 12, 13}));
  EXPECT_EQ(c->DropFilter(even), ERR_OBJECT_NOT_FOUND);
  ASSERT_EQ(c->DropFilter(below), ERR_NONE);
  EXPECT_EQ(c->filterCount, 0u);
  EXPECT_EQ(c.Walk(), (std::vector<int32_t>{10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(c->DropFilter(below), ERR_NOT_APPLICABLE);  // the list is gone
  // The index of the dropped filters still follows changes, in its order.
  ASSERT_EQ(ds.InsertInt(1), ERR_NONE);
  EXPECT_EQ(c.Walk(), (std::vector<int32_t>{1, 10, 11, 12, 13, 14, 15}));
  uint32_t next = 0;
  ASSERT_EQ(c->AddFilterCallBack(0, Even, &next), ERR_NONE);
  EXPECT_EQ(next, 1u);  // a new list: its ids start again
}

// A callback filter without a callback is an item like any other, with its id, that passes every
// record; a clone copies it as such.
TEST_F(Filters, ANullCallbackPassesEveryRecord) {
  Cursor c(ds);
  ASSERT_EQ(c->MoveToSeqNo(4), ERR_NONE);
  uint32_t none = 0, even = 0;
  ASSERT_EQ(c->AddFilterCallBack(7, nullptr, &none), ERR_NONE);
  EXPECT_EQ(none, 1u);
  EXPECT_EQ(c->filterCount, 1u);
  EXPECT_EQ(c.Current(), 13);  // it passes: the cursor stays on it
  EXPECT_EQ(c.Walk(), (std::vector<int32_t>{10, 11, 12, 13, 14, 15}));
  ASSERT_EQ(c->AddFilterCallBack(0, Even, &even), ERR_NONE);
  EXPECT_EQ(even, 2u);
  EXPECT_EQ(c.Walk(), (std::vector<int32_t>{10, 12, 14}));

  Cursor clone(ds);
  ASSERT_EQ(clone->CloneCursor(c.get()), ERR_NONE);
  EXPECT_EQ(clone->filterCount, 2u);
  EXPECT_EQ(clone.Walk(), (std::vector<int32_t>{10, 12, 14}));
  ASSERT_EQ(clone->DropFilter(2), ERR_NONE);  // the clone's list numbers its items alike
  EXPECT_EQ(clone.Walk(), (std::vector<int32_t>{10, 11, 12, 13, 14, 15}));

  ASSERT_EQ(c->DropFilter(even), ERR_NONE);
  EXPECT_EQ(c.Walk(), (std::vector<int32_t>{10, 11, 12, 13, 14, 15}));
  ASSERT_EQ(ds.InsertInt(1), ERR_NONE);
  EXPECT_EQ(c.Walk(), (std::vector<int32_t>{10, 11, 12, 13, 14, 15, 1}));
  ASSERT_EQ(c->DropFilter(none), ERR_NONE);
  EXPECT_EQ(c->DropFilter(none), ERR_NOT_APPLICABLE);  // it was the last item: the list is gone
}

TEST_F(Filters, LocateWithoutAnExpressionVisitsEachRecordThenEnds) {
  Cursor c(ds);
  ASSERT_EQ(c->AddFilterCallBack(0, Even, nullptr), ERR_NONE);
  std::vector<int32_t> found;
  while (c->LocateWithFilter(nullptr, 0) == ERR_NONE)
    found.push_back(c.Current());
  EXPECT_EQ(found, (std::vector<int32_t>{10, 12, 14}));
  EXPECT_EQ(c->LocateWithFilter(nullptr, 0), ERR_RECORD_NOT_FOUND);
  EXPECT_EQ(c->MoveRelative(0), ERR_AT_EOF);
}

TEST_F(Filters, CloneCopiesOrderFiltersRangeAndPlace) {
  Cursor source(ds);
  const uint32_t byN[] = {1};
  const int32_t descending[] = {1};
  ASSERT_EQ(source->SortOnFields(1, byN, descending, nullptr), ERR_NONE);
  ASSERT_EQ(source->AddFilterCallBack(0, Even, nullptr), ERR_NONE);
  std::vector<unsigned char> high = ds.Buffer(), low = ds.Buffer();
  int32_t from = 14, to = 11;
  ds->PutField(high.data(), 1, &from);
  ds->PutField(low.data(), 1, &to);
  ASSERT_EQ(source->SetRange(1, high.data(), 1, low.data(), 1), ERR_NONE);
  ASSERT_EQ(source->MoveToSeqNo(2), ERR_NONE);
  ASSERT_EQ(source.Current(), 12);

  Cursor clone(ds);
  ASSERT_EQ(clone->CloneCursor(source.get()), ERR_NONE);
  EXPECT_EQ(clone.Current(), 12);
  EXPECT_EQ(clone.Step(-1), 14);
  EXPECT_EQ(clone.Walk(), source.Walk());
  EXPECT_EQ(clone.Walk(), (std::vector<int32_t>{14, 12}));
  EXPECT_NE(clone->index, source->index);  // its own

  TKestrel* kestrel = nullptr;
  InitKestrel(&kestrel);
  TDSCursor* unbound = nullptr;
  kestrel->MakeCursor(nullptr, &unbound);
  ExitKestrel(&kestrel);
  ASSERT_NE(unbound, nullptr);
  unbound->AddRef();
  EXPECT_EQ(clone->CloneCursor(unbound), ERR_INVALID_PARAMETER);
  EXPECT_EQ(clone->CloneCursor(nullptr), ERR_INVALID_PARAMETER);
  ASSERT_EQ(unbound->CloneCursor(source.get()), ERR_NONE);  // binds it
  Dataset other({Field("n", FLDTYPE_INT32)});
  Cursor elsewhere(other);
  EXPECT_EQ(elsewhere->CloneCursor(source.get()), ERR_NOT_APPLICABLE);
  unbound->Release();
}

// A cursor bound before a field was added lays out its records with fewer fields than one bound
// after: the clone takes the source's range over into its own layout.
TEST_F(Filters, CloneTakesTheRangeIntoItsOwnLayout) {
  Cursor source(ds);
  ASSERT_EQ(source->UseIndexOrder("byN"), ERR_NONE);
  std::vector<unsigned char> low = ds.Buffer(), high = ds.Buffer();
  int32_t from = 11, to = 13;
  ds->PutField(low.data(), 1, &from);
  ds->PutField(high.data(), 1, &to);
  ASSERT_EQ(source->SetRange(1, low.data(), 1, high.data(), 1), ERR_NONE);
  DSFLDDesc text = Field("text", FLDTYPE_STRING, 200);
  ASSERT_EQ(ds->AddField(&text), ERR_NONE);
  Cursor clone(ds);
  ASSERT_EQ(clone->CloneCursor(source.get()), ERR_NONE);
  ASSERT_GT(clone->recordSize, source->recordSize);
  EXPECT_EQ(clone.Walk(), (std::vector<int32_t>{11, 12, 13}));
}

int notified = 0;
void TABCORE_CALLBACK Count(uintptr_t step) {
  notified += static_cast<int>(step);
}

TEST_F(Filters, NotificationFiresForChangesThroughAnyCursor) {
  notified = 0;
  Cursor other(ds);
  {
    Cursor listening(ds);
    ASSERT_EQ(listening->SetNotifyCallBack(1, Count), ERR_NONE);
    ASSERT_EQ(ds.InsertInt(20), ERR_NONE);
    std::vector<unsigned char> buffer(other->recordSize);
    other->InitRecord(buffer.data());
    ASSERT_EQ(other->InsertRecord(buffer.data()), ERR_NONE);
    EXPECT_EQ(notified, 2);
    ASSERT_EQ(listening->SetNotifyCallBack(100, Count), ERR_NONE);  // replaces the first
    ASSERT_EQ(ds->DeleteRecord(1), ERR_NONE);
    EXPECT_EQ(notified, 102);
    ASSERT_EQ(listening->SetNotifyCallBack(0, nullptr), ERR_NONE);
    ASSERT_EQ(ds.InsertInt(21), ERR_NONE);
    EXPECT_EQ(notified, 102);
    ASSERT_EQ(listening->SetNotifyCallBack(1000, Count), ERR_NONE);
  }
  // The cursor is gone, and with it its registration.
  ASSERT_EQ(ds.InsertInt(22), ERR_NONE);
  EXPECT_EQ(notified, 102);
}

// A filtered and an unfiltered cursor over the same random changes: the filtered one shows
// exactly the unfiltered records that pass, in the same order, in a keyed order and in the
// default order, whatever the changes and the moves between them.
TEST(FiltersModel, FilteredEqualsUnfilteredThatPass) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    Dataset ds({Field("n", FLDTYPE_INT32)});
    DSIDXDesc byN = IndexDesc("byN", {1});
    ASSERT_EQ(ds->CreateIndex(&byN), ERR_NONE);
    Cursor filteredKeyed(ds), plainKeyed(ds), filteredDefault(ds), plainDefault(ds);
    ASSERT_EQ(filteredKeyed->UseIndexOrder("byN"), ERR_NONE);
    ASSERT_EQ(plainKeyed->UseIndexOrder("byN"), ERR_NONE);
    ASSERT_EQ(filteredKeyed->AddFilterCallBack(0, Even, nullptr), ERR_NONE);
    ASSERT_EQ(filteredDefault->AddFilterCallBack(0, Even, nullptr), ERR_NONE);
    std::mt19937 random(seed);
    std::vector<uint32_t> live;
    auto even = [](const std::vector<int32_t>& all) {
      std::vector<int32_t> kept;
      for (int32_t v : all)
        if (v % 2 == 0) kept.push_back(v);
      return kept;
    };
    for (int step = 0; step < 800; ++step) {
      const uint32_t action = random() % 10;
      std::vector<unsigned char> buffer = ds.Buffer();
      const int32_t value = static_cast<int32_t>(random() % 12);
      ds->PutField(buffer.data(), 1, &value);
      uint32_t rec = 0;
      if (action < 4 || ds->liveRecordCount == 0) {
        ASSERT_EQ(ds->InsertRecord(buffer.data(), &rec), ERR_NONE);
      } else {
        plainDefault->MoveToSeqNo(1 + random() % ds->liveRecordCount);
        rec = plainDefault.Record();
        if (action < 7) {
          ASSERT_EQ(ds->ModifyRecord(rec, buffer.data(), nullptr), ERR_NONE);
        } else if (action < 9) {
          ASSERT_EQ(ds->DeleteRecord(rec), ERR_NONE);
        } else {
          ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
        }
      }
      filteredKeyed->MoveRelative(static_cast<int32_t>(random() % 3) - 1);
      if (step % 7 == 0) {
        ASSERT_EQ(filteredKeyed.Walk(), even(plainKeyed.Walk())) << "step " << step;
        ASSERT_EQ(filteredDefault.Walk(), even(plainDefault.Walk())) << "step " << step;
      }
    }
  }
}

// A record its own cursor's filter rejects after an edit leaves that cursor in the gap where its
// key would be, and the record's number, handed out again after an undo, does not pull the cursor
// onto an unrelated record.
TEST_F(Filters, AnEditTheFilterRejectsLeavesTheCursorWhereTheKeyWouldBe) {
  Cursor c(ds);
  ASSERT_EQ(c->UseIndexOrder("byN"), ERR_NONE);
  ASSERT_EQ(c->AddFilterCallBack(0, Even, nullptr), ERR_NONE);
  ASSERT_EQ(c.Step(2), 12);
  std::vector<unsigned char> odd = ds.Buffer();
  const int32_t thirteen = 13;
  ds->PutField(odd.data(), 1, &thirteen);
  ASSERT_EQ(c->ModifyRecord(odd.data()), ERR_NONE);
  EXPECT_EQ(c->GetCurrentRecord(nullptr), ERR_RECORD_DELETED);
  EXPECT_EQ(c.Step(1), 14);  // the gap lies between 10 and 14

  ASSERT_EQ(c->ModifyRecord(odd.data()), ERR_NONE);  // 14 rejected, and not looked at yet
  const uint32_t version = ds->nextRecordNumber - 1;
  ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);  // 14 comes back; the version's number is free
  uint32_t rec = 0;
  ASSERT_EQ(ds.InsertInt(16, &rec), ERR_NONE);
  ASSERT_EQ(rec, version);  // and handed out again
  EXPECT_EQ(c->GetCurrentRecord(nullptr), ERR_RECORD_DELETED);
  EXPECT_EQ(c.Step(1), 14);
}

// The same for each order and edit: a modification leaves the gap where the old record stood,
// an insertion the gap where the new key would be (after the cursor's record, without key fields).
TEST_F(Filters, EveryRejectedEditLeavesTheCursorInItsGap) {
  const struct {
    const char* order;
    bool insert;
    int32_t back;  // where a step back from the gap lands
  } kCases[] = {{"", false, 10}, {"", true, 12}, {"byN", true, 12}};
  std::vector<unsigned char> odd = ds.Buffer();
  const int32_t thirteen = 13;
  ds->PutField(odd.data(), 1, &thirteen);
  for (const auto& edit : kCases) {
    Cursor c(ds);
    ASSERT_EQ(c->UseIndexOrder(edit.order), ERR_NONE);
    ASSERT_EQ(c->AddFilterCallBack(0, Even, nullptr), ERR_NONE);
    ASSERT_EQ(c.Step(2), 12);
    ASSERT_EQ(edit.insert ? c->InsertRecord(odd.data()) : c->ModifyRecord(odd.data()), ERR_NONE);
    EXPECT_EQ(c->GetCurrentRecord(nullptr), ERR_RECORD_DELETED) << edit.order << edit.insert;
    EXPECT_EQ(c.Step(-1), edit.back) << edit.order << edit.insert;
    ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
  }
}

// A field made blank through a cursor is stored as a blank, with zero bytes, whatever it held
// before: NOT computes on a blank's zero bytes, so NOT (n > 11) admits it.
TEST_F(Filters, AFieldMadeBlankThroughACursorHoldsNoOldValue) {
  Cursor filtered(ds), editor(ds);
  tabcore::ParseResult parsed = tabcore::ParseExpression("NOT (n > 11)");
  ASSERT_TRUE(parsed.ok);
  ASSERT_EQ(filtered->AddFilter(parsed.block.data(), static_cast<uint32_t>(parsed.block.size()),
                                nullptr),
            ERR_NONE);
  EXPECT_EQ(filtered.Walk(), (std::vector<int32_t>{10, 11}));
  ASSERT_EQ(editor.Step(5), 14);
  std::vector<unsigned char> blank = ds.Buffer();
  ds->PutField(blank.data(), 1, nullptr);
  ASSERT_EQ(editor->ModifyRecord(blank.data()), ERR_NONE);
  uint32_t count = 0;
  filtered->GetRecordCount(&count);
  EXPECT_EQ(count, 3u);
  unsigned char stored[4] = {0xff, 0xff, 0xff, 0xff};
  int indicator = 0;
  ASSERT_EQ(editor->GetField(nullptr, 1, stored, &indicator), ERR_NONE);
  EXPECT_EQ(indicator, BLANK_NULL);
  EXPECT_EQ(ValueOf(stored), 0);
}

}  // namespace
