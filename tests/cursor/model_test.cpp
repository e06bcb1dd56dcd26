// Cursors against a plain model of their place, through random changes of the dataset and random
// moves. Keys repeat (a small domain with blanks), several changes pass between two looks of a
// cursor, and four cursors watch at once: two on a keyed order, one on the default order, one on
// the change index.
//
// The model holds each cursor's place by records, from the rules alone: a record that leaves
// takes the places on and after it into the gap after the nearest record before it that is still
// listed, or into the gap before the first entry, and the cursor reports ERR_RECORD_DELETED there
// until it moves; a modification whose new version is listed in the very entry the old one left
// (never in the change index, which only appends) hands its places on; arrivals move nothing. The
// index order itself is read from the index, which its own model test checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "cursor/cursor_support.h"

namespace {

using testsupport::Cursor;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;

constexpr int32_t kBlank = INT32_MIN;  // the model's blank key: before every value

enum class Where { kBOF, kEOF, kOn, kGap };

struct Place {
  Where where = Where::kBOF;
  uint32_t record = 0;  // on it, or the gap after it
  DSStatus code = 0;    // the state of a gap
};

struct Watched {
  const char* name = nullptr;
  Cursor* cursor = nullptr;
  DSIDX* index = nullptr;
  bool changeIndex = false;
  Place place;  // a gap after record 0 is the gap before the first entry
  std::vector<uint32_t> before;  // the entries before the change being made
  unsigned char mark[DS_BOOKMARK_SIZE];
  bool marked = false;
  Place markedPlace;   // where the bookmark was taken
  Place markFollowed;  // that place as the changes since moved it
};

Watched Watch(const char* name, Cursor* cursor, DSIDX* index) {
  Watched w;
  w.name = name;
  w.cursor = cursor;
  w.index = index;
  w.changeIndex = index->kind == IDXKIND_CHANGES;
  return w;
}

std::vector<uint32_t> EntriesOf(DSIDX* index) {
  std::vector<uint32_t> entries;
  for (uint32_t p = 1; p <= index->entries.Count(); ++p)
    entries.push_back(index->entries.At(p));
  return entries;
}

// 1-based entry of rec, 0 when it has none.
size_t EntryOf(const std::vector<uint32_t>& entries, uint32_t rec) {
  auto it = std::find(entries.begin(), entries.end(), rec);
  return it == entries.end() ? 0 : static_cast<size_t>(it - entries.begin()) + 1;
}

uint32_t Word(const unsigned char* mark, int i) {
  uint32_t value;
  memcpy(&value, mark + 4 * i, 4);
  return value;
}

class Harness {
 public:
  explicit Harness(uint32_t seed) : random_(seed) {
    DSIDXDesc ia = IndexDesc("IA", {1});
    EXPECT_EQ(ds_->CreateIndex(&ia), ERR_NONE);
    EXPECT_EQ(keyedA_->UseIndexOrder("IA"), ERR_NONE);
    EXPECT_EQ(keyedB_->UseIndexOrder("IA"), ERR_NONE);
    EXPECT_EQ(changes_->UseIndexOrder("CHANGEINDEX"), ERR_NONE);
    DSIDX* ia_index = nullptr;
    ds_->FindIndex("IA", &ia_index);
    watched_ = {Watch("keyed", &keyedA_, ia_index), Watch("keyed too", &keyedB_, ia_index),
                Watch("default order", &plain_, ds_->defaultOrder),
                Watch("change index", &changes_, ds_->changeIndex)};
  }

  void Run(int steps) {
    for (step_ = 0; step_ < steps && !::testing::Test::HasFatalFailure(); ++step_) {
      const uint32_t action = Draw(100);
      if (action < 45) {
        Change();
      } else if (action < 85) {
        MoveOne(watched_[Draw(4)]);
      } else if (action < 95) {
        Bookmark(watched_[Draw(4)]);
      } else {
        Walks(watched_[Draw(4)]);
      }
      // Each cursor looks now and then, so that several changes pass between two looks.
      for (Watched& w : watched_)
        if (Draw(4) == 0) Look(w);
    }
    for (Watched& w : watched_)
      Walks(w);
  }

 private:
  uint32_t Draw(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
  int32_t DrawKey() { return Draw(6) == 0 ? kBlank : static_cast<int32_t>(Draw(4)) + 1; }

  std::vector<unsigned char> RecordWith(int32_t key) {
    std::vector<unsigned char> buffer = ds_.Buffer();
    ds_->PutField(buffer.data(), 1, key == kBlank ? nullptr : &key);
    const int32_t tag = static_cast<int32_t>(++tags_);
    ds_->PutField(buffer.data(), 2, &tag);
    return buffer;
  }

  // One change of the dataset, then every place as the rules move it.
  void Change() {
    for (Watched& w : watched_)
      w.before = EntriesOf(w.index);
    const std::vector<uint32_t> live = EntriesOf(ds_->defaultOrder);
    const uint32_t action = Draw(100);
    bool accepted = false;
    if (action < 35 || live.empty()) {
      std::vector<unsigned char> buffer = RecordWith(DrawKey());
      ASSERT_EQ(ds_->InsertRecord(buffer.data(), nullptr), ERR_NONE);
    } else if (action < 55) {
      ASSERT_EQ(ds_->DeleteRecord(live[Draw(static_cast<uint32_t>(live.size()))]), ERR_NONE);
    } else if (action < 85) {
      uint32_t rec = live[Draw(static_cast<uint32_t>(live.size()))];
      // Often a record that a cursor or a bookmark stands on, so that new versions reach them.
      const Watched& w = watched_[Draw(static_cast<uint32_t>(watched_.size()))];
      const uint32_t held = Draw(2) == 0 ? w.place.record : w.markFollowed.record;
      if (Draw(2) == 0 && EntryOf(live, held) != 0) rec = held;
      int32_t key = DrawKey();
      int blank = 0;
      if (Draw(3) == 0) {  // keep the key
        ds_->GetField(rec, 1, &key, &blank);
        if (blank != 0) key = kBlank;
      }
      std::vector<unsigned char> buffer = RecordWith(key);
      ASSERT_EQ(ds_->ModifyRecord(rec, buffer.data(), nullptr), ERR_NONE);
    } else if (action < 97) {
      const DSStatus status = ds_->UndoLastChange(nullptr);
      ASSERT_TRUE(status == ERR_NONE || status == ERR_NOTHING_TO_UNDO) << status;
    } else {
      ASSERT_EQ(ds_->AcceptChanges(), ERR_NONE);
      accepted = true;
    }
    for (Watched& w : watched_) {
      const std::vector<uint32_t> after = EntriesOf(w.index);
      Follow(w, w.place, after, accepted);
      Follow(w, w.markFollowed, after, accepted);
    }
  }

  void Follow(const Watched& w, Place& p, const std::vector<uint32_t>& after, bool accepted) {
    if (p.where == Where::kBOF || p.where == Where::kEOF) return;
    if (accepted && w.changeIndex) {  // the change index starts again, empty
      p = Place{Where::kGap, 0, ERR_RECORD_DELETED};
      return;
    }
    if (EntryOf(after, p.record) != 0) return;
    if (p.where == Where::kGap && p.record == 0) return;  // before the first entry it stays
    const size_t at = EntryOf(w.before, p.record);
    ASSERT_NE(at, 0u) << w.name << ": the place's record was not listed, step " << step_;
    if (!w.changeIndex && at <= after.size() && EntryOf(w.before, after[at - 1]) == 0) {
      p.record = after[at - 1];  // the new version took the entry
      return;
    }
    uint32_t predecessor = 0;
    for (size_t i = at - 1; i >= 1 && predecessor == 0; --i)
      if (EntryOf(after, w.before[i - 1]) != 0) predecessor = w.before[i - 1];
    p = Place{Where::kGap, predecessor, ERR_RECORD_DELETED};
  }

  // Where a move puts the place, as entry numbers: 0 BOF, count + 1 EOF.
  void Land(Watched& w, int64_t target, const std::vector<uint32_t>& entries) {
    const int64_t count = static_cast<int64_t>(entries.size());
    if (target <= 0) {
      w.place = Place();
    } else if (target > count) {
      w.place = Place{Where::kEOF, 0, 0};
    } else {
      w.place = Place{Where::kOn, entries[target - 1], 0};
    }
  }

  void MoveOne(Watched& w) {
    const std::vector<uint32_t> entries = EntriesOf(w.index);
    const int64_t count = static_cast<int64_t>(entries.size());
    const int64_t at = w.place.where == Where::kBOF   ? 0
                       : w.place.where == Where::kEOF ? count + 1
                                                      : EntryOf(entries, w.place.record);
    const uint32_t kind = Draw(10);
    DSStatus got;
    if (kind < 7) {
      static const int32_t kSteps[] = {1, 1, 1, -1, -1, 2, -2, 0};
      const int32_t n = kSteps[Draw(8)];
      got = (*w.cursor)->MoveRelative(n);
      if (n == 0) {
        EXPECT_EQ(got, Expected(w.place)) << w.name << " step " << step_;
        return;
      }
      // A gap after entry p lies half a step past p.
      const int64_t from = (n < 0 && w.place.where == Where::kGap) ? at + 1 : at;
      Land(w, from + n, entries);
    } else if (kind == 7) {
      const uint32_t seq = Draw(static_cast<uint32_t>(count) + 2);
      got = (*w.cursor)->MoveToSeqNo(seq);
      Land(w, seq, entries);
    } else if (kind == 8 && w.index->desc.fieldCount > 0) {
      const int32_t key = static_cast<int32_t>(Draw(5)) + 1;
      std::vector<unsigned char> buffer = ds_.Buffer();
      ds_->PutField(buffer.data(), 1, &key);
      got = (*w.cursor)->MoveToKey(SEARCH_GREATER_EQUAL, 0, 0, buffer.data());
      ASSERT_EQ(got, ERR_NONE);
      // The gap before the first entry whose key is not below the search key.
      size_t before = 0;
      while (before < entries.size() && KeyOf(entries[before]) < key)
        ++before;
      w.place = before == 0 ? Place() : Place{Where::kGap, entries[before - 1], ERR_NO_CURRENT_RECORD};
      return;
    } else {
      const bool toEnd = Draw(2) == 0;
      got = toEnd ? (*w.cursor)->MoveToEOF() : (*w.cursor)->MoveToBOF();
      ASSERT_EQ(got, ERR_NONE);
      w.place = toEnd ? Place{Where::kEOF, 0, 0} : Place();
      return;
    }
    const DSStatus want = w.place.where == Where::kBOF   ? ERR_AT_BOF
                          : w.place.where == Where::kEOF ? ERR_AT_EOF
                                                         : ERR_NONE;
    ASSERT_EQ(got, want) << w.name << " step " << step_;
  }

  int32_t KeyOf(uint32_t rec) {
    int32_t key = 0;
    int blank = 0;
    ds_->GetField(rec, 1, &key, &blank);
    return blank != 0 ? kBlank : key;
  }

  // Takes a bookmark, or goes back to the one taken: to its record's place while that record is
  // listed, to BOF once it has left, to the very end it was taken at. While no entry of the index
  // came or went (its count is the bookmark's), the bookmark is exact: it returns to its place as
  // the changes moved it, onto the new version that took its record's entry.
  void Bookmark(Watched& w) {
    if (!w.marked || Draw(2) == 0) {
      ASSERT_EQ((*w.cursor)->GetCurrentBookMark(w.mark), ERR_NONE);
      w.marked = true;
      w.markedPlace = w.markFollowed = w.place;
      return;
    }
    const bool exact = Word(w.mark, 4) == w.index->id && Word(w.mark, 3) == w.index->changeCounter;
    ASSERT_EQ((*w.cursor)->MoveToBookMark(w.mark), ERR_NONE);
    const std::vector<uint32_t> entries = EntriesOf(w.index);
    Place p = exact ? w.markFollowed : w.markedPlace;
    if ((p.where == Where::kOn || p.where == Where::kGap) && EntryOf(entries, p.record) == 0) {
      // Its record has left; a record of the same number that came back is found again.
      p = Place();
    }
    if (p.where == Where::kEOF) p.record = 0;
    w.place = p;
  }

  static DSStatus Expected(const Place& p) {
    switch (p.where) {
      case Where::kBOF:
        return ERR_AT_BOF;
      case Where::kEOF:
        return ERR_AT_EOF;
      case Where::kOn:
        return ERR_NONE;
      default:
        return p.code;
    }
  }

  // The cursor reports the model's state; on a record or in a gap its bookmark names the
  // model's record at the model's entry.
  void Look(Watched& w) {
    DSCursor* c = w.cursor->get();
    ASSERT_EQ(c->GetCurrentRecord(nullptr), Expected(w.place)) << w.name << " step " << step_;
    unsigned char mark[DS_BOOKMARK_SIZE];
    c->GetCurrentBookMark(mark);
    const std::vector<uint32_t> entries = EntriesOf(w.index);
    if (w.place.where == Where::kOn || w.place.where == Where::kGap) {
      EXPECT_EQ(Word(mark, 2), w.place.record) << w.name << " step " << step_;
      EXPECT_EQ(Word(mark, 0), EntryOf(entries, w.place.record)) << w.name << " step " << step_;
    } else if (w.place.where == Where::kEOF) {
      EXPECT_EQ(Word(mark, 0), entries.size() + 1) << w.name << " step " << step_;
    } else {
      EXPECT_EQ(Word(mark, 0), 0u) << w.name << " step " << step_;
    }
  }

  // From the place as it is, a walk forward visits exactly the entries after it and a walk
  // backward those before it; the cursor returns to its place by an exact bookmark between (a
  // bookmark of the gap before the first entry returns to BOF).
  void Walks(Watched& w) {
    Look(w);
    if (::testing::Test::HasFatalFailure()) return;
    const std::vector<uint32_t> entries = EntriesOf(w.index);
    size_t split = 0;  // entries 1..split lie behind the place
    switch (w.place.where) {
      case Where::kBOF:
        split = 0;
        break;
      case Where::kEOF:
        split = entries.size();
        break;
      default:
        split = EntryOf(entries, w.place.record);
        break;
    }
    std::vector<uint32_t> ahead(entries.begin() + static_cast<ptrdiff_t>(split), entries.end());
    std::vector<uint32_t> behind(entries.begin(), entries.begin() + static_cast<ptrdiff_t>(split));
    if (w.place.where == Where::kOn) behind.pop_back();  // the record itself is neither
    std::reverse(behind.begin(), behind.end());

    unsigned char mark[DS_BOOKMARK_SIZE];
    DSCursor* c = w.cursor->get();
    c->GetCurrentBookMark(mark);
    std::vector<uint32_t> walked;
    while (c->MoveRelative(1) == ERR_NONE)
      walked.push_back(w.cursor->Record());
    EXPECT_EQ(walked, ahead) << w.name << " forward, step " << step_;
    ASSERT_EQ(c->MoveToBookMark(mark), ERR_NONE);
    if (w.place.where == Where::kGap && w.place.record == 0) w.place = Place();
    Look(w);
    walked.clear();
    while (c->MoveRelative(-1) == ERR_NONE)
      walked.push_back(w.cursor->Record());
    EXPECT_EQ(walked, behind) << w.name << " backward, step " << step_;
    ASSERT_EQ(c->MoveToBookMark(mark), ERR_NONE);
    Look(w);
  }

  Dataset ds_{Field("A", FLDTYPE_INT32), Field("tag", FLDTYPE_INT32)};
  Cursor keyedA_{ds_}, keyedB_{ds_}, plain_{ds_}, changes_{ds_};
  std::vector<Watched> watched_;
  std::mt19937 random_;
  uint32_t tags_ = 0;
  int step_ = 0;
};

TEST(CursorModel, PlacesFollowTheRecordsThroughSeveralChanges) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Harness harness(seed);
    harness.Run(3000);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
