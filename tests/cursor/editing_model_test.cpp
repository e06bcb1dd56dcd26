// Editing through two cursors (one on a keyed order, one on the default order) against a plain
// model of the records and their pending changes: random inserts, modifications, deletions,
// undos with and without follow, reverts, moves and acceptances. After every step the dataset's
// visible records, their status bytes and the number of pending changes are the model's, and the
// cursor that posted stands where the posting rules put it.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "changelog/dslog.h"
#include "cursor/cursor_support.h"

namespace {

using testsupport::Cursor;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;

// Marks a blank A in the model and in buffers: DrawA gives it about one draw in seven, Buffer
// writes it as a null field, and Current turns a blank field back into it.
constexpr int32_t kBlank = INT32_MIN;

// One pending change, kept in posting order like the dataset's change log; before holds A as it
// was, so undo and revert can restore it, and is unused (0) for an insert.
struct Change {
  enum Kind { kInsert, kDelete, kModify } kind;
  int32_t tag;
  int32_t before;  // the value of A before the change
};

// Mirrors the dataset: live holds each visible record's A by tag, and log holds the pending
// changes from which Status derives the expected status byte. For example, a tag inserted and then
// modified gives RECSTAT_INSERTED | RECSTAT_MODIFIED, while a tag with no pending change gives 0.
class Model {
 public:
  std::map<int32_t, int32_t> live;  // tag -> A
  std::vector<Change> log;

  bool Has(int32_t tag, Change::Kind kind) const {
    for (const Change& c : log)
      if (c.tag == tag && c.kind == kind) return true;
    return false;
  }
  uint8_t Status(int32_t tag) const {
    return static_cast<uint8_t>((Has(tag, Change::kInsert) ? RECSTAT_INSERTED : 0) |
                                (Has(tag, Change::kModify) ? RECSTAT_MODIFIED : 0));
  }
  // Removes every change of one tag and keeps the rest in order, as a revert discards only that
  // record's changes.
  void Drop(int32_t tag) {
    std::vector<Change> kept;
    for (const Change& c : log)
      if (c.tag != tag) kept.push_back(c);
    log = kept;
  }
};

// The constructor indexes A as IA, puts keyed_ on that order, then inserts eight records and
// accepts them. It clears the model log so those records count as loaded, with status 0.
class Harness {
 public:
  explicit Harness(uint32_t seed) : random_(seed) {
    DSIDXDesc ia = IndexDesc("IA", {1});
    EXPECT_EQ(ds_->CreateIndex(&ia), ERR_NONE);
    EXPECT_EQ(keyed_->UseIndexOrder("IA"), ERR_NONE);
    for (int i = 0; i < 8; ++i)
      Insert(plain_);
    EXPECT_EQ(ds_->AcceptChanges(), ERR_NONE);
    model_.log.clear();
  }

  void Run(int steps) {
    // ASSERTs in the helpers only return from the helper, so the loop itself stops once a fatal
    // failure is recorded.
    for (step_ = 0; step_ < steps && !::testing::Test::HasFatalFailure(); ++step_) {
      Cursor& c = random_() % 2 == 0 ? keyed_ : plain_;
      // Of the twelve outcomes, inserts and modifies take two each, and delete, undo and revert
      // one each. Accepting happens on 7 only one time in eight, and 8 to 11 move the cursor.
      switch (random_() % 12) {
        case 0:
        case 1:
          Insert(c);
          break;
        case 2:
        case 3:
          Modify(c);
          break;
        case 4:
          Delete(c);
          break;
        case 5:
          Undo(c);
          break;
        case 6:
          Revert(c);
          break;
        case 7:
          if (random_() % 8 == 0) {
            ASSERT_EQ(ds_->AcceptChanges(), ERR_NONE);
            model_.log.clear();
          }
          break;
        default:
          // Moves by -2 to 2, and sometimes jumps to a sequence number from 0 to 11 that may lie
          // past the records. Statuses are ignored, since Check runs regardless.
          c->MoveRelative(static_cast<int32_t>(random_() % 5) - 2);
          if (random_() % 4 == 0) c->MoveToSeqNo(static_cast<uint32_t>(random_() % 12));
          break;
      }
      Check();
    }
  }

 private:
  int32_t DrawA() { return random_() % 7 == 0 ? kBlank : static_cast<int32_t>(random_() % 5); }

  std::vector<unsigned char> Buffer(Cursor& c, int32_t a, int32_t tag) {
    std::vector<unsigned char> buffer(c->recordSize);
    c->InitRecord(buffer.data());
    c->PutField(buffer.data(), 1, a == kBlank ? nullptr : &a);
    c->PutField(buffer.data(), 2, &tag);
    return buffer;
  }

  // The tag and A of the cursor's current record; false when it is not on one.
  bool Current(Cursor& c, int32_t* tag, int32_t* a) {
    std::vector<unsigned char> record(c->recordSize);
    if (c->GetCurrentRecord(record.data()) != ERR_NONE) return false;
    int blank = 0;
    c->GetField(record.data(), 1, a, &blank);
    if (blank != 0) *a = kBlank;
    c->GetField(record.data(), 2, tag, nullptr);
    return true;
  }

  void ExpectOn(Cursor& c, int32_t tag, const char* what) {
    int32_t got = 0, a = 0;
    ASSERT_TRUE(Current(c, &got, &a)) << what << " step " << step_;
    EXPECT_EQ(got, tag) << what << " step " << step_;
  }

  // Both statuses count as standing in a gap: the cursor must be off any record but not at EOF.
  void ExpectInGap(Cursor& c, const char* what) {
    const DSStatus status = c->MoveRelative(0);
    EXPECT_TRUE(status == ERR_RECORD_DELETED || status == ERR_AT_BOF)
        << what << " step " << step_ << ": " << status;
  }

  // Tags only grow, so each record is identified by its tag. Placement is checked only when the
  // cursor was on a record.
  void Insert(Cursor& c) {
    const int32_t tag = ++tags_, a = DrawA();
    int32_t was = 0, ignored = 0;
    const bool onRecord = Current(c, &was, &ignored);
    std::vector<unsigned char> buffer = Buffer(c, a, tag);
    ASSERT_EQ(c->InsertRecord(buffer.data()), ERR_NONE);
    model_.live[tag] = a;
    model_.log.push_back({Change::kInsert, tag, 0});
    if (onRecord) ExpectOn(c, tag, "insert");
  }

  // One time in three A is posted unchanged. The log keeps the old A for undo and revert.
  void Modify(Cursor& c) {
    int32_t tag = 0, a = 0;
    if (!Current(c, &tag, &a)) return;
    const int32_t now = random_() % 3 == 0 ? a : DrawA();
    std::vector<unsigned char> buffer = Buffer(c, now, tag);
    ASSERT_EQ(c->ModifyRecord(buffer.data()), ERR_NONE);
    model_.log.push_back({Change::kModify, tag, a});
    model_.live[tag] = now;
    ExpectOn(c, tag, "modify");
  }

  void Delete(Cursor& c) {
    int32_t tag = 0, a = 0;
    if (!Current(c, &tag, &a)) return;
    ASSERT_EQ(c->DeleteRecord(), ERR_NONE);
    model_.log.push_back({Change::kDelete, tag, a});
    model_.live.erase(tag);
    ExpectInGap(c, "delete");
  }

  // With an empty model log the dataset must refuse. Undoing an insert removes the record, while
  // undoing a modify or delete puts back the logged value; follow then places the cursor on it or
  // in the gap left.
  void Undo(Cursor& c) {
    const int follow = static_cast<int>(random_() % 2);
    if (model_.log.empty()) {
      ASSERT_EQ(c->UndoLastChange(follow), ERR_NOTHING_TO_UNDO);
      return;
    }
    const Change last = model_.log.back();
    ASSERT_EQ(c->UndoLastChange(follow), ERR_NONE);
    model_.log.pop_back();
    if (last.kind == Change::kInsert) {
      model_.live.erase(last.tag);
      if (follow != 0) ExpectInGap(c, "undone insert");
    } else {
      model_.live[last.tag] = last.before;
      if (follow != 0) ExpectOn(c, last.tag, "undo");
    }
  }

  // Off a record, revert still succeeds and changes nothing. On a record the model status decides:
  // insert-only records go, modify-only records return to the before of their first logged change
  // (the loaded value), and both bits or none leave the record as it is.
  void Revert(Cursor& c) {
    int32_t tag = 0, a = 0;
    if (!Current(c, &tag, &a)) {
      ASSERT_EQ(c->RevertRecord(), ERR_NONE);
      return;
    }
    const uint8_t status = model_.Status(tag);
    ASSERT_EQ(c->RevertRecord(), ERR_NONE);
    if (status == RECSTAT_INSERTED) {
      model_.live.erase(tag);
      model_.Drop(tag);
      ExpectInGap(c, "reverted insert");
    } else if (status == RECSTAT_MODIFIED) {
      for (const Change& change : model_.log) {
        if (change.tag == tag) {  // the first change of a loaded record: its loaded value
          model_.live[tag] = change.before;
          break;
        }
      }
      model_.Drop(tag);
      ExpectOn(c, tag, "revert");
    } else {
      ExpectOn(c, tag, "revert left alone");
    }
  }

  // Every slot without the superseded, deleted or unused bit is visible. Its status byte must
  // match the model and it must have a position in the default order. Then the visible records,
  // the log count and the keyed cursor's record count must match the model.
  void Check() {
    std::map<int32_t, int32_t> seen;
    for (uint32_t rec = 1; rec < ds_->nextRecordNumber; ++rec) {
      uint8_t status = 0;
      ds_->GetField(rec, 0, &status, nullptr);
      const bool visible = (status & (RECSTAT_SUPERSEDED | RECSTAT_DELETED | RECSTAT_UNUSED)) == 0;
      if (!visible) continue;
      int32_t tag = 0, a = 0;
      int blank = 0;
      ds_->GetField(rec, 1, &a, &blank);
      ds_->GetField(rec, 2, &tag, nullptr);
      seen[tag] = blank != 0 ? kBlank : a;
      EXPECT_EQ(status, model_.Status(tag)) << "tag " << tag << " step " << step_;
      EXPECT_NE(ds_->defaultOrder->FindPosition(rec), 0u) << "record " << rec << " step " << step_;
    }
    ASSERT_EQ(seen, model_.live) << "step " << step_;
    ASSERT_EQ(ds_->changeLog->logCount, model_.log.size()) << "step " << step_;
    uint32_t count = 0;
    keyed_->GetRecordCount(&count);
    ASSERT_EQ(count, model_.live.size());
  }

  Dataset ds_{Field("A", FLDTYPE_INT32), Field("tag", FLDTYPE_INT32)};
  // Declared after ds_, so the cursors are built after the dataset and released before it.
  Cursor keyed_{ds_}, plain_{ds_};
  Model model_;
  std::mt19937 random_;
  int32_t tags_ = 0;
  int step_ = 0;
};

TEST(EditingModel, TwoCursorsPostUndoAndRevert) {
  // Eight seeds of 1500 steps each. The trace labels failures with the seed, and the first fatal
  // failure ends the test.
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Harness harness(seed);
    harness.Run(1500);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
