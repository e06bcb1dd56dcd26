// Undo against a plain model: the dataset's states after every change, kept on a stack. After
// every step of random inserts, modifications, deletions and undos, undoing everything must walk
// the stack back to the loaded dataset: record numbers, values, statuses, counters, the log, the
// records of every index, and the exact order of the unique index.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "changelog/changelog_support.h"

namespace {

using testsupport::Capture;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;
using testsupport::Listed;
using testsupport::ModifyInt;
using testsupport::State;
using testsupport::Unordered;

DSStatus TABCORE_CALLBACK Triple(uintptr_t, unsigned char* record) {
  int32_t n;
  memcpy(&n, record, 4);
  n *= 3;
  memcpy(record + 4 + 7, &n, 4);  // field 3, after n and the 7-byte string
  return ERR_NONE;
}

DSFLDDesc Tripled() {
  DSFLDDesc desc = Field("triple", FLDTYPE_INT32);
  desc.calculated = 1;
  return desc;
}

// The dataset under test: a unique order on n, a descending order on s, a calculated field.
struct Subject {
  Dataset ds{Field("n", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 6), Tripled()};
  DSIDX* byN = nullptr;

  Subject() {
    DSIDXDesc byNDesc = IndexDesc("byN", {1}, true), byS = IndexDesc("byS", {2});
    byS.descending[0] = 1;
    EXPECT_EQ(ds->CreateIndex(&byNDesc), ERR_NONE);
    EXPECT_EQ(ds->CreateIndex(&byS), ERR_NONE);
    EXPECT_EQ(ds->FindIndex("byN", &byN), ERR_NONE);
    EXPECT_EQ(ds->SetFieldCalculation(0, Triple), ERR_NONE);
    ds->SetPropA(DSPROP_LOG_CHANGES, 0);
    for (int32_t v = 100; v < 106; ++v)
      Insert(v);
    ds->SetPropA(DSPROP_LOG_CHANGES, 1);
  }
  DSStatus Insert(int32_t v) {
    std::vector<unsigned char> buffer = ds.Buffer();
    ds->PutField(buffer.data(), 1, &v);
    std::string s = std::to_string(v % 7);
    s.resize(7, '\0');  // the field's whole length is copied
    ds->PutField(buffer.data(), 2, s.data());
    return ds->InsertRecord(buffer.data(), nullptr);
  }
};

struct Snapshot {
  State state;
  std::vector<uint32_t> byN;
};

Snapshot Take(Subject& subject) {
  return {Capture(subject.ds), Listed(subject.byN)};
}

void ExpectSame(Subject& subject, const Snapshot& expected, const std::string& where) {
  const Snapshot now = Take(subject);
  EXPECT_EQ(Unordered(now.state), Unordered(expected.state)) << where;
  EXPECT_EQ(now.byN, expected.byN) << where;
}

// One random step; answers whether it was an undo, and its status.
bool Step(Subject& subject, std::mt19937& random, DSStatus* status) {
  Dataset& ds = subject.ds;
  const std::vector<uint32_t> visible = Listed(ds->defaultOrder);
  const int32_t value = static_cast<int32_t>(random() % 30);
  const uint32_t choice = random() % 10;
  if (visible.empty() || choice < 3) {
    *status = subject.Insert(value);
    return false;
  }
  const uint32_t rec = visible[random() % visible.size()];
  if (choice < 6) {
    *status = ModifyInt(ds, rec, value);
  } else if (choice < 8) {
    *status = ds->DeleteRecord(rec);
  } else {
    *status = ds->UndoLastChange(nullptr);
    return true;
  }
  return false;
}

TEST(UndoModel, UndoingEverythingAfterAnyStepRestoresTheLoadedDataset) {
  constexpr int kSteps = 40;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    for (int steps = 1; steps <= kSteps; ++steps) {
      Subject subject;
      std::vector<Snapshot> stack{Take(subject)};
      std::mt19937 random(seed);
      for (int i = 0; i < steps; ++i) {
        const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(i + 1);
        DSStatus status = ERR_NONE;
        const bool undo = Step(subject, random, &status);
        if (undo && status == ERR_NONE) {
          ASSERT_GT(stack.size(), 1u) << where;
          stack.pop_back();
        } else if (undo) {
          ASSERT_EQ(status, ERR_NOTHING_TO_UNDO) << where;
          ASSERT_EQ(stack.size(), 1u) << where;
        } else if (status == ERR_NONE) {
          stack.push_back(Take(subject));
        } else {
          ASSERT_EQ(status, ERR_KEY_VIOLATION) << where;
        }
        ExpectSame(subject, stack.back(), where);
        if (::testing::Test::HasFailure()) return;
      }
      // Undo everything, one change at a time.
      while (stack.size() > 1) {
        uint32_t rec = 0;
        ASSERT_EQ(subject.ds->UndoLastChange(&rec), ERR_NONE);
        stack.pop_back();
        ExpectSame(subject, stack.back(),
                   "seed " + std::to_string(seed) + " after " + std::to_string(steps) +
                       " steps, undo back to " + std::to_string(stack.size() - 1));
        if (::testing::Test::HasFailure()) return;
      }
      EXPECT_EQ(subject.ds->UndoLastChange(nullptr), ERR_NOTHING_TO_UNDO);
      EXPECT_TRUE(Listed(subject.ds->changeIndex).empty());
    }
  }
}

}  // namespace
