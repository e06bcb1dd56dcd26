// Editing through a cursor: field access in record buffers, BLOBs, posting with the required,
// read-only and autoincrement rules, and where the cursor stands after each posting, undo and
// revert.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "changelog/dslog.h"
#include "cursor/cursor_support.h"
#include "store/bcd.h"

namespace {

using testsupport::Cursor;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;

constexpr int32_t kBOF = -ERR_AT_BOF, kEOF = -ERR_AT_EOF, kGap = -ERR_RECORD_DELETED;

// Fields: A int32 (indexed by IA), S string(5), T int32 (autoincrement when asked).
class Editing : public ::testing::Test {
 protected:
  explicit Editing(bool autoinc = false) : ds(Make(autoinc)) {
    DSIDXDesc ia = IndexDesc("IA", {1});
    EXPECT_EQ((*ds)->CreateIndex(&ia), ERR_NONE);
  }
  static Dataset* Make(bool autoinc) {
    DSFLDDesc t = Field("T", FLDTYPE_INT32);
    if (autoinc) t.subType = FLDSUBTYPE_AUTOINC;
    return new Dataset({Field("A", FLDTYPE_INT32), Field("S", FLDTYPE_STRING, 5), t});
  }
  ~Editing() override {
    cursors.clear();
    delete ds;
  }
  Cursor& NewCursor(const char* order = nullptr) {
    cursors.emplace_back(new Cursor(*ds));
    if (order != nullptr) {
      EXPECT_EQ((*cursors.back())->UseIndexOrder(order), ERR_NONE);
    }
    return *cursors.back();
  }
  // A buffer of the cursor's layout with A = a (blank when a is kNoValue).
  std::vector<unsigned char> Record(Cursor& c, int32_t a, const char* s = "x") {
    std::vector<unsigned char> buffer(c->recordSize);
    c->InitRecord(buffer.data());
    if (a != kNoValue) c->PutField(buffer.data(), 1, &a);
    c->PutField(buffer.data(), 2, s);
    return buffer;
  }
  DSStatus Insert(Cursor& c, int32_t a) {
    std::vector<unsigned char> buffer = Record(c, a);
    return c->InsertRecord(buffer.data());
  }
  DSStatus Modify(Cursor& c, int32_t a) {
    std::vector<unsigned char> buffer(c->recordSize);
    EXPECT_EQ(c->GetCurrentRecord(buffer.data()), ERR_NONE);
    c->PutField(buffer.data(), 1, &a);
    return c->ModifyRecord(buffer.data());
  }
  // Fills the dataset through a cursor with A = each value, then accepts, so that the records
  // count as loaded.
  void Load(std::initializer_list<int32_t> values) {
    Cursor& c = NewCursor();
    for (int32_t v : values)
      ASSERT_EQ(Insert(c, v), ERR_NONE);
    ASSERT_EQ((*ds)->AcceptChanges(), ERR_NONE);
  }

  static constexpr int32_t kNoValue = INT32_MIN;
  Dataset* ds;
  std::vector<std::unique_ptr<Cursor>> cursors;
};

TEST_F(Editing, FieldValuesInABuffer) {
  Cursor& c = NewCursor();
  std::vector<unsigned char> buffer(c->recordSize, 0xEE);
  char text[8] = {};
  int blank = -1;
  struct Case {
    const char* put;
    const char* got;
  } cases[] = {{"ab   ", "ab"}, {"abcde", "abcde"}, {"abcdefgh", "abcde"}, {"  ", ""}, {"", ""}};
  for (const Case& k : cases) {
    ASSERT_EQ(c->PutField(buffer.data(), 2, k.put), ERR_NONE);
    memset(text, 0x55, sizeof text);
    ASSERT_EQ(c->GetField(buffer.data(), 2, text, &blank), ERR_NONE);
    EXPECT_STREQ(text, k.got) << k.put;  // the field's bytes after the value are zero
    EXPECT_EQ(blank, 0);
  }
  ASSERT_EQ(c->PutField(buffer.data(), 2, nullptr), ERR_NONE);
  ASSERT_EQ(c->GetField(buffer.data(), 2, text, &blank), ERR_NONE);
  EXPECT_EQ(std::string(text, 6), std::string(6, '\0'));
  EXPECT_EQ(blank, 1);
  buffer[c->fieldDescs[2].nullOffset] = 7;  // any indicator is handed back as it is
  ASSERT_EQ(c->GetField(buffer.data(), 3, nullptr, &blank), ERR_NONE);
  EXPECT_EQ(blank, 7);

  int32_t v = 1;
  for (uint32_t bad : {0u, 4u, 99u}) {
    EXPECT_EQ(c->GetField(buffer.data(), bad, &v, &blank), ERR_INVALID_PARAMETER);
    EXPECT_EQ(c->PutField(buffer.data(), bad, &v), ERR_INVALID_PARAMETER);
  }
  EXPECT_EQ(c->PutField(nullptr, 1, &v), ERR_INVALID_PARAMETER);
}

TEST(EditingBcd, PutFieldNormalisesToThePrecisionAndScale) {
  Dataset ds({Field("P", FLDTYPE_BCD, 6, 2)});
  Cursor c(ds);
  std::vector<unsigned char> buffer(c->recordSize);
  // 12.345 at precision 5, scale 3: digits 1 2 3 4 5.
  const uint8_t wide[] = {5, 3, 0x12, 0x34, 0x50};
  ASSERT_EQ(c->PutField(buffer.data(), 1, wide), ERR_NONE);
  uint8_t got[5] = {};
  ASSERT_EQ(c->GetField(buffer.data(), 1, got, nullptr), ERR_NONE);
  EXPECT_EQ(got[0], 6);  // the field's precision
  EXPECT_EQ(got[1], 2);  // and scale: 0012.34
  EXPECT_EQ(got[2], 0x00);
  EXPECT_EQ(got[3], 0x12);
  EXPECT_EQ(got[4], 0x34);
}

TEST_F(Editing, CurrentRecordFieldsAreReadInStep) {
  Load({10, 20, 30});
  Cursor& c = NewCursor();
  Cursor& other = NewCursor();
  int32_t v = 0;
  int blank = -1;
  EXPECT_EQ(c->GetField(nullptr, 1, &v, &blank), ERR_AT_BOF);
  ASSERT_EQ(c->MoveToSeqNo(2), ERR_NONE);
  ASSERT_EQ(other->MoveToSeqNo(1), ERR_NONE);
  ASSERT_EQ(other->DeleteRecord(), ERR_NONE);  // entry 2 now holds 30
  ASSERT_EQ(c->GetField(nullptr, 1, &v, &blank), ERR_NONE);
  EXPECT_EQ(v, 20);
  EXPECT_EQ(blank, 0);
}

TEST_F(Editing, Blobs) {
  Dataset blobs({Field("n", FLDTYPE_INT32), Field("b", FLDTYPE_BLOB)});
  Cursor c(blobs);
  std::vector<unsigned char> buffer(c->recordSize);
  c->InitRecord(buffer.data());
  uint32_t length = 99;
  EXPECT_EQ(c->GetBlobLen(buffer.data(), 2, &length), ERR_NONE);
  EXPECT_EQ(length, 0u);
  char out[32] = {};
  length = sizeof out;
  EXPECT_EQ(c->GetBlob(buffer.data(), 2, 0, out, &length), ERR_FIELD_BLANK);
  EXPECT_EQ(c->PutBlob(buffer.data(), 2, 10, "late", 4), ERR_FIELD_BLANK);
  const std::string text = "0123456789abcdef";
  ASSERT_EQ(c->PutBlob(buffer.data(), 2, 0, text.data(), 16), ERR_NONE);
  uint32_t first = 0;
  c->GetField(buffer.data(), 2, &first, nullptr);
  ASSERT_EQ(c->PutBlob(buffer.data(), 2, 10, "XY", 2), ERR_NONE);  // into the same BLOB
  uint32_t handle = 0;
  c->GetField(buffer.data(), 2, &handle, nullptr);
  EXPECT_EQ(handle, first);
  length = sizeof out;
  ASSERT_EQ(c->GetBlob(buffer.data(), 2, 8, out, &length), ERR_NONE);
  EXPECT_EQ(std::string(out, length), "89XYcdef");
  ASSERT_EQ(c->PutBlob(buffer.data(), 2, 0, "new", 3), ERR_NONE);  // a new handle
  c->GetField(buffer.data(), 2, &handle, nullptr);
  EXPECT_NE(handle, first);
  ASSERT_EQ(c->InsertRecord(buffer.data()), ERR_NONE);
  ASSERT_EQ(c->MoveToSeqNo(1), ERR_NONE);
  std::vector<unsigned char> stored(c->recordSize);
  ASSERT_EQ(c->GetCurrentRecord(stored.data()), ERR_NONE);
  ASSERT_EQ(c->GetBlobLen(stored.data(), 2, &length), ERR_NONE);
  EXPECT_EQ(length, 3u);
  ASSERT_EQ(c->PutBlob(buffer.data(), 2, 0, nullptr, 0), ERR_NONE);  // blank
  int blank = 0;
  c->GetField(buffer.data(), 2, nullptr, &blank);
  EXPECT_EQ(blank, 1);

  // Refusals: a field that is no BLOB, a field that does not exist, a handle past the store.
  EXPECT_EQ(c->GetBlobLen(buffer.data(), 1, &length), ERR_INVALID_FIELD_TYPE);
  EXPECT_EQ(c->PutBlob(buffer.data(), 1, 0, "x", 1), ERR_INVALID_FIELD_TYPE);
  EXPECT_EQ(c->GetBlob(buffer.data(), 3, 0, out, &length), ERR_INVALID_PARAMETER);
  const uint32_t stray = 1000;
  c->PutField(buffer.data(), 2, &stray);
  EXPECT_EQ(c->GetBlobLen(buffer.data(), 2, &length), ERR_INVALID_BLOB_HANDLE);
  EXPECT_EQ(length, 0u);
}

TEST_F(Editing, WhereTheCursorStandsAfterAnInsert) {
  struct Case {
    const char* order;
    int move;  // 0 BOF, -1 EOF, k > 0 sequence number k, then delete it for a gap when gap
    bool gap;
    int32_t a;
    int32_t now;   // what the cursor reads right after the insert
    int32_t next;  // and after MoveRelative(1)
  } cases[] = {
      {nullptr, 2, false, 25, 25, kEOF},  // keyless: the new record comes last
      {"IA", 2, false, 25, 25, 30},       // keyed: at its key
      {"IA", 2, true, 5, kGap, 10},       // in a gap: the gap after the new record
      {"IA", 0, false, 5, kBOF, 5},       // at BOF: there still
      {"IA", -1, false, 5, kEOF, kEOF},   // at EOF: there still
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << (k.order ? k.order : "default") << " " << k.move);
    Dataset local({Field("A", FLDTYPE_INT32), Field("S", FLDTYPE_STRING, 5),
                   Field("T", FLDTYPE_INT32)});
    DSIDXDesc ia = IndexDesc("IA", {1});
    ASSERT_EQ(local->CreateIndex(&ia), ERR_NONE);
    Cursor c(local), watcher(local);
    for (int32_t v : {10, 20, 30})
      ASSERT_EQ(local.InsertInt(v), ERR_NONE);
    if (k.order != nullptr) {
      ASSERT_EQ(c->UseIndexOrder(k.order), ERR_NONE);
    }
    ASSERT_EQ(watcher->MoveToSeqNo(3), ERR_NONE);
    if (k.move == 0) c->MoveToBOF();
    if (k.move == -1) c->MoveToEOF();
    if (k.move > 0) {
      ASSERT_EQ(c->MoveToSeqNo(static_cast<uint32_t>(k.move)), ERR_NONE);
    }
    if (k.gap) {
      ASSERT_EQ(c->DeleteRecord(), ERR_NONE);  // the gap after 10
    }
    std::vector<unsigned char> buffer = Record(c, k.a);
    ASSERT_EQ(c->InsertRecord(buffer.data()), ERR_NONE);
    EXPECT_EQ(c.Current(), k.now);
    EXPECT_EQ(c.Step(1), k.next);
    EXPECT_EQ(watcher.Current(), 30);  // another cursor keeps its record
  }
}

TEST_F(Editing, ModifyFollowsTheRecordAndDeleteLeavesAGap) {
  Load({10, 20, 30});
  Cursor& keyed = NewCursor("IA");
  Cursor& keyless = NewCursor();
  ASSERT_EQ(keyed->MoveToSeqNo(1), ERR_NONE);
  ASSERT_EQ(Modify(keyed, 25), ERR_NONE);  // moves from first to second
  EXPECT_EQ(keyed.Current(), 25);
  uint32_t seq = 0;
  keyed->GetSequenceNumber(&seq);
  EXPECT_EQ(seq, 2u);
  EXPECT_EQ(keyed.Step(1), 30);

  ASSERT_EQ(keyless->MoveToSeqNo(2), ERR_NONE);
  ASSERT_EQ(Modify(keyless, 21), ERR_NONE);  // in place
  EXPECT_EQ(keyless.Current(), 21);
  ASSERT_EQ(keyless->DeleteRecord(), ERR_NONE);
  EXPECT_EQ(keyless.Current(), kGap);
  EXPECT_EQ(keyless.Step(1), 30);
  EXPECT_EQ(keyless.Step(-1), 25);  // the first record, modified above through the keyed cursor
  EXPECT_EQ(keyless->DeleteRecord(), ERR_NONE);
  EXPECT_EQ(keyless.Current(), kGap);  // nothing before it: the gap before the first record
  EXPECT_EQ(keyless->DeleteRecord(), ERR_RECORD_DELETED);
  EXPECT_EQ(keyless->ModifyRecord(Record(keyless, 1).data()), ERR_RECORD_DELETED);
  EXPECT_EQ(keyless.Step(1), 30);
}

TEST_F(Editing, RequiredAndReadOnlyFields) {
  Dataset rules({Field("A", FLDTYPE_INT32), Field("R", FLDTYPE_INT32), Field("O", FLDTYPE_INT32)});
  rules->fieldDescs[1].attributes = 0x04;  // required
  rules->fieldDescs[2].attributes = 0x02;  // read-only
  Cursor c(rules);
  std::vector<unsigned char> buffer(c->recordSize);
  c->InitRecord(buffer.data());
  EXPECT_EQ(c->InsertRecord(buffer.data()), ERR_FIELD_REQUIRED);
  buffer[c->fieldDescs[1].nullOffset] = BLANK_UNCHANGED;  // not missing
  EXPECT_EQ(c->InsertRecord(buffer.data()), ERR_NONE);
  int32_t r = 1, o = 5;
  c->PutField(buffer.data(), 2, &r);
  c->PutField(buffer.data(), 3, &o);
  ASSERT_EQ(c->InsertRecord(buffer.data()), ERR_NONE);
  EXPECT_EQ(rules->liveRecordCount, 2u);

  ASSERT_EQ(c->MoveToSeqNo(2), ERR_NONE);
  std::vector<unsigned char> current(c->recordSize);
  ASSERT_EQ(c->GetCurrentRecord(current.data()), ERR_NONE);
  EXPECT_EQ(c->ModifyRecord(current.data()), ERR_NONE);  // the same value passes
  o = 6;
  c->PutField(current.data(), 3, &o);
  EXPECT_EQ(c->ModifyRecord(current.data()), ERR_READ_ONLY_FIELD);
  c->PutField(current.data(), 3, nullptr);  // blank passes the read-only rule
  c->PutField(current.data(), 2, nullptr);
  EXPECT_EQ(c->ModifyRecord(current.data()), ERR_FIELD_REQUIRED);
  r = 2;
  c->PutField(current.data(), 2, &r);
  EXPECT_EQ(c->ModifyRecord(current.data()), ERR_NONE);
  int32_t stored = 0;
  int blank = 0;
  ASSERT_EQ(c->GetField(nullptr, 3, &stored, &blank), ERR_NONE);
  EXPECT_EQ(blank, 1);
}

class Autoinc : public Editing {
 protected:
  Autoinc() : Editing(true) {}
};

TEST_F(Autoinc, NumbersAreConsecutiveAndRefusalsTakeNone) {
  DSIDXDesc unique = IndexDesc("UA", {1}, true);
  ASSERT_EQ((*ds)->CreateIndex(&unique), ERR_NONE);
  Cursor& c = NewCursor("UA");
  std::vector<unsigned char> buffer = Record(c, 1);
  const int32_t given = 77;
  c->PutField(buffer.data(), 3, &given);  // ignored
  ASSERT_EQ(c->InsertRecord(buffer.data()), ERR_NONE);
  EXPECT_EQ(c->InsertRecord(buffer.data()), ERR_KEY_VIOLATION);
  buffer = Record(c, 2);
  ASSERT_EQ(c->InsertRecord(buffer.data()), ERR_NONE);
  std::vector<int32_t> numbers;
  c->MoveToBOF();
  while (c->MoveRelative(1) == ERR_NONE) {
    int32_t t = 0;
    c->GetField(nullptr, 3, &t, nullptr);
    numbers.push_back(t);
  }
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ((*ds)->autoincNext, 3u);
}

TEST_F(Editing, UndoFollowsTheRestoredRecordFromAnyState) {
  Load({10, 20, 30});
  Cursor& c = NewCursor("IA");
  for (int from : {0, 1, 2, 3}) {  // BOF, EOF, a gap, on another record
    SCOPED_TRACE(from);
    ASSERT_EQ(c->MoveToSeqNo(2), ERR_NONE);
    ASSERT_EQ(c->DeleteRecord(), ERR_NONE);  // 20 goes
    if (from == 0) c->MoveToBOF();
    if (from == 1) c->MoveToEOF();
    if (from == 3) c->MoveToSeqNo(2);
    ASSERT_EQ(c->UndoLastChange(1), ERR_NONE);
    EXPECT_EQ(c.Current(), 20);
  }
  // A modification undone: on the version it gives back, at its place.
  ASSERT_EQ(c->MoveToSeqNo(1), ERR_NONE);
  ASSERT_EQ(Modify(c, 35), ERR_NONE);
  c->MoveToEOF();
  ASSERT_EQ(c->UndoLastChange(1), ERR_NONE);
  EXPECT_EQ(c.Current(), 10);
  // An insertion undone: its record goes, and a following cursor is in the gap it left.
  ASSERT_EQ(Insert(c, 25), ERR_NONE);
  c->MoveToBOF();
  ASSERT_EQ(c->UndoLastChange(1), ERR_NONE);
  EXPECT_EQ(c.Current(), kGap);
  EXPECT_EQ(c.Step(1), 30);
  // Without follow the cursor keeps its own place.
  ASSERT_EQ(c->MoveToSeqNo(1), ERR_NONE);
  ASSERT_EQ(Insert(c, 40), ERR_NONE);
  ASSERT_EQ(c->MoveToSeqNo(1), ERR_NONE);
  ASSERT_EQ(c->UndoLastChange(0), ERR_NONE);
  EXPECT_EQ(c.Current(), 10);
  ASSERT_EQ((*ds)->AcceptChanges(), ERR_NONE);
  EXPECT_EQ(c->UndoLastChange(1), ERR_NOTHING_TO_UNDO);
  EXPECT_EQ(c.Current(), 10);
}

TEST_F(Editing, RevertRecord) {
  Load({10, 20, 30});
  Cursor& c = NewCursor("IA");
  ASSERT_EQ(c->MoveToSeqNo(1), ERR_NONE);
  EXPECT_EQ(c->RevertRecord(), ERR_NONE);  // unchanged: nothing happens
  EXPECT_EQ(c.Current(), 10);

  // Modified twice, with a change of another record in between: back to the loaded version,
  // and the cursor on it; the other change stays pending.
  ASSERT_EQ(Modify(c, 15), ERR_NONE);
  Cursor& other = NewCursor();
  ASSERT_EQ(other->MoveToSeqNo(3), ERR_NONE);
  ASSERT_EQ(Modify(other, 33), ERR_NONE);
  ASSERT_EQ(Modify(c, 25), ERR_NONE);
  const uint32_t slotsBefore = (*ds)->nextRecordNumber;
  ASSERT_EQ(c->RevertRecord(), ERR_NONE);
  EXPECT_EQ(c.Current(), 10);
  EXPECT_EQ((*ds)->changeLog->logCount, 1u);
  // The versions it discarded are no records any more: no invisible slot stays at status 0.
  for (uint32_t rec = 1; rec < slotsBefore && rec < (*ds)->nextRecordNumber; ++rec) {
    const uint8_t status = (*ds)->recordStatus[rec - 1];
    if ((status & (RECSTAT_SUPERSEDED | RECSTAT_DELETED | RECSTAT_UNUSED)) == 0) {
      EXPECT_NE((*ds)->defaultOrder->FindPosition(rec), 0u) << rec;
    }
  }
  EXPECT_EQ(c.Step(1), 20);

  // Inserted: removed, the cursor in the gap it left.
  ASSERT_EQ(Insert(c, 12), ERR_NONE);
  ASSERT_EQ(c->MoveToSeqNo(2), ERR_NONE);
  ASSERT_EQ(c.Current(), 12);
  ASSERT_EQ(c->RevertRecord(), ERR_NONE);
  EXPECT_EQ(c.Current(), kGap);
  EXPECT_EQ(c.Step(1), 20);
  EXPECT_EQ((*ds)->liveRecordCount, 3u);

  // Inserted, then modified (both bits): left alone.
  ASSERT_EQ(Insert(c, 50), ERR_NONE);
  ASSERT_EQ(c->MoveToEOF(), ERR_NONE);
  ASSERT_EQ(c.Step(-1), 50);
  ASSERT_EQ(Modify(c, 51), ERR_NONE);
  ASSERT_EQ(c->RevertRecord(), ERR_NONE);
  EXPECT_EQ(c.Current(), 51);
}

TEST_F(Editing, ChangeIndexAndDeltaRefusePosting) {
  Load({10});
  Cursor& changes = NewCursor("CHANGEINDEX");
  std::vector<unsigned char> buffer = Record(changes, 1);
  EXPECT_EQ(changes->InsertRecord(buffer.data()), ERR_READ_ONLY_INDEX);
  EXPECT_EQ(changes->ModifyRecord(buffer.data()), ERR_READ_ONLY_INDEX);
  EXPECT_EQ(changes->DeleteRecord(), ERR_READ_ONLY_INDEX);
  EXPECT_EQ(changes->RevertRecord(), ERR_READ_ONLY_INDEX);

  Cursor& c = NewCursor();
  ASSERT_EQ(c->MoveToSeqNo(1), ERR_NONE);
  (*ds)->deltaMode = 1;
  EXPECT_EQ(c->InsertRecord(buffer.data()), ERR_NOT_APPLICABLE);
  EXPECT_EQ(c->DeleteRecord(), ERR_NOT_APPLICABLE);
  EXPECT_EQ(c->UndoLastChange(1), ERR_NOT_APPLICABLE);
  EXPECT_EQ(c->RevertRecord(), ERR_NOT_APPLICABLE);
  // A delta is rewritten in place: same record number, nothing logged.
  ASSERT_EQ(Modify(c, 11), ERR_NONE);
  EXPECT_EQ(c.Record(), 1u);
  EXPECT_EQ(c.Current(), 11);
  EXPECT_EQ((*ds)->changeLog->logCount, 0u);
  (*ds)->deltaMode = 0;
}

}  // namespace

namespace {

// An undo or a revert that an index refuses changes nothing: records, counts, slots, the log and
// the cursor stay as they were.
TEST_F(Editing, RefusedUndoAndRevertChangeNothing) {
  Load({10, 20, 30});
  testsupport::ScriptedIndex* scripted = testsupport::ScriptedIndex::AddTo(ds->get());
  Cursor& c = NewCursor("IA");
  ASSERT_EQ(c->MoveToSeqNo(2), ERR_NONE);
  ASSERT_EQ(Modify(c, 25), ERR_NONE);
  ASSERT_EQ(Modify(c, 26), ERR_NONE);
  auto state = [&] {
    std::vector<uint32_t> seen = {(*ds)->liveRecordCount, (*ds)->nextRecordNumber,
                                  (*ds)->changeLog->logCount};
    for (uint32_t rec = 1; rec < (*ds)->nextRecordNumber; ++rec)
      seen.push_back((*ds)->recordStatus[rec - 1]);
    return seen;
  };
  const std::vector<uint32_t> before = state();
  scripted->RefuseNext("change", ERR_KEY_VIOLATION);
  EXPECT_EQ(c->RevertRecord(), ERR_KEY_VIOLATION);
  EXPECT_EQ(state(), before);
  EXPECT_EQ(c.Current(), 26);
  scripted->RefuseNext("change", ERR_KEY_VIOLATION);
  EXPECT_EQ(c->UndoLastChange(1), ERR_KEY_VIOLATION);
  EXPECT_EQ(state(), before);
  EXPECT_EQ(c.Current(), 26);

  ASSERT_EQ(c->DeleteRecord(), ERR_NONE);
  const std::vector<uint32_t> deleted = state();
  scripted->RefuseNext("add", ERR_NO_MEMORY);
  EXPECT_EQ(c->UndoLastChange(1), ERR_NO_MEMORY);
  EXPECT_EQ(state(), deleted);
  EXPECT_EQ(c.Current(), kGap);
  EXPECT_EQ(c.Step(1), 30);

  ASSERT_EQ(Insert(c, 40), ERR_NONE);
  ASSERT_EQ(c.Current(), 40);
  const std::vector<uint32_t> inserted = state();
  scripted->RefuseNext("remove", ERR_NO_MEMORY);
  EXPECT_EQ(c->UndoLastChange(1), ERR_NO_MEMORY);
  EXPECT_EQ(state(), inserted);
  EXPECT_EQ(c.Current(), 40);
  scripted->RefuseNext("remove", ERR_NO_MEMORY);
  EXPECT_EQ(c->RevertRecord(), ERR_NO_MEMORY);
  EXPECT_EQ(state(), inserted);
  EXPECT_EQ(c.Current(), 40);
}

}  // namespace
