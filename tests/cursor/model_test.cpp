// A cursor against a plain model of the position rules, through random moves and random changes
// of the dataset underneath it. Keys are distinct and never reused, so where the cursor should
// be is plain: on a record, in the gap after a record, in the gap a vanished key left, or at an
// end.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "cursor/cursor_support.h"

namespace {

using testsupport::Cursor;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;

struct Model {
  enum Kind { kBOF, kEOF, kOn, kAfterRecord, kAfterKey } kind = kBOF;
  int32_t key = 0;  // of the record, or the vanished key

  // The live keys in order.
  const std::set<int32_t>* keys = nullptr;

  DSStatus State() const {
    switch (kind) {
      case kBOF:
        return ERR_AT_BOF;
      case kEOF:
        return ERR_AT_EOF;
      case kOn:
        return ERR_NONE;
      case kAfterRecord:
        return ERR_NO_CURRENT_RECORD;
      default:
        return ERR_RECORD_DELETED;
    }
  }
  void Forward() {
    auto next = kind == kBOF ? keys->begin() : keys->upper_bound(key);
    if (kind == kEOF || next == keys->end()) {
      kind = kEOF;
    } else {
      kind = kOn, key = *next;
    }
  }
  void Backward() {
    if (kind == kAfterRecord) {  // the gap lies right after its record
      kind = kOn;
      return;
    }
    if (kind == kBOF) return;
    auto bound = kind == kEOF ? keys->end()
                              : (kind == kOn ? keys->lower_bound(key) : keys->upper_bound(key));
    if (bound == keys->begin()) {
      kind = kBOF;
    } else {
      kind = kOn, key = *std::prev(bound);
    }
  }
  // A record with this key left the order (deleted, or modified to another key).
  void Vanished(int32_t gone) {
    if ((kind == kOn || kind == kAfterRecord) && key == gone) kind = kAfterKey;
  }
  // The gap before the first key >= k (a key search), or BOF when no key sorts before k.
  void SearchGreaterEqual(int32_t k) {
    auto bound = keys->lower_bound(k);
    if (bound == keys->begin()) {
      kind = kBOF;
    } else {
      kind = kAfterRecord, key = *std::prev(bound);
    }
  }
};

TEST(CursorModel, FollowsThePositionRulesThroughRandomChanges) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    Dataset ds({Field("n", FLDTYPE_INT32)});
    DSIDXDesc byN = IndexDesc("byN", {1});
    ASSERT_EQ(ds->CreateIndex(&byN), ERR_NONE);
    Cursor cursor(ds), bystander(ds);
    ASSERT_EQ(cursor->UseIndexOrder("byN"), ERR_NONE);
    std::mt19937 random(seed);
    std::set<int32_t> keys;
    std::map<int32_t, uint32_t> recordOf;
    int32_t nextKey = 1;
    Model model;
    model.keys = &keys;
    auto freshKey = [&]() {  // distinct, never reused, in random order
      nextKey += 1 + static_cast<int32_t>(random() % 3);
      return (nextKey * 7919) % 100003;
    };

    for (int step = 0; step < 4000; ++step) {
      const int action = static_cast<int>(random() % 10);
      if (action <= 1 || keys.empty()) {
        int32_t key = freshKey();
        uint32_t rec = 0;
        ASSERT_EQ(ds.InsertInt(key, &rec), ERR_NONE);
        keys.insert(key), recordOf[key] = rec;
      } else if (action == 2) {
        auto it = keys.begin();
        std::advance(it, random() % keys.size());
        const int32_t key = *it;
        ASSERT_EQ(ds->DeleteRecord(recordOf[key]), ERR_NONE);
        keys.erase(key), recordOf.erase(key), model.Vanished(key);
      } else if (action == 3) {
        auto it = keys.begin();
        std::advance(it, random() % keys.size());
        const int32_t key = *it, fresh = freshKey();
        std::vector<unsigned char> buffer = ds.Buffer();
        ds->PutField(buffer.data(), 1, &fresh);
        uint32_t rec = 0;
        ASSERT_EQ(ds->ModifyRecord(recordOf[key], buffer.data(), &rec), ERR_NONE);
        keys.erase(key), recordOf.erase(key), model.Vanished(key);
        keys.insert(fresh), recordOf[fresh] = rec;
      } else if (action <= 5) {
        model.Forward();
        ASSERT_EQ(cursor->MoveRelative(1), model.kind == Model::kEOF ? ERR_AT_EOF : ERR_NONE)
            << "step " << step;
      } else if (action <= 7) {
        const bool atBOF = model.kind == Model::kBOF;
        model.Backward();
        ASSERT_EQ(cursor->MoveRelative(-1),
                  atBOF || model.kind == Model::kBOF ? ERR_AT_BOF : ERR_NONE)
            << "step " << step;
      } else if (action == 8) {
        const int32_t k = static_cast<int32_t>(random() % 100003);
        std::vector<unsigned char> key = ds.Buffer();
        ds->PutField(key.data(), 1, &k);
        ASSERT_EQ(cursor->MoveToKey(SEARCH_GREATER_EQUAL, 0, 0, key.data()), ERR_NONE);
        model.SearchGreaterEqual(k);
      } else {
        bystander->MoveRelative(static_cast<int32_t>(random() % 5) - 2);
        if (random() % 2 == 0) {
          cursor->MoveToBOF();
          model.kind = Model::kBOF;
        } else {
          cursor->MoveToEOF();
          model.kind = Model::kEOF;
        }
      }
      // After every step the cursor reports the model's state and, on a record, its key.
      ASSERT_EQ(cursor->MoveRelative(0), model.State()) << "step " << step << " seed " << seed;
      if (model.kind == Model::kOn) {
        ASSERT_EQ(cursor.Current(), model.key) << "step " << step;
      }
      uint32_t count = 0;
      cursor->GetRecordCount(&count);
      ASSERT_EQ(count, keys.size());
    }
  }
}

}  // namespace
