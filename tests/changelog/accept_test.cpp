// Acceptance of changes: current versions keep their records with status 0, older versions and
// deleted records become unused slots, the log and the change index empty.
#include <gtest/gtest.h>

#include <string.h>
#include <random>
#include <vector>

#include "changelog/changelog_support.h"
#include "index/dsidx.h"

namespace {

using testsupport::Capture;
using testsupport::Dataset;
using testsupport::Entries;
using testsupport::Field;
using testsupport::IndexDesc;
using testsupport::Listed;
using testsupport::Load;
using testsupport::ModifyInt;
using testsupport::RandomStep;
using testsupport::State;

bool AllBlank(Dataset& ds, uint32_t rec) {
  for (uint32_t k = 1; k <= ds->fieldCount; ++k) {
    int blank = 0;
    ds->GetField(rec, k, nullptr, &blank);
    if (blank != BLANK_NULL) return false;
  }
  return true;
}

TEST(Accept, InsertModifyAndDeletionOfALoadedRecord) {
  Dataset ds({Field("n", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 5)});
  Load(ds, {30});                             // record 1
  ASSERT_EQ(ds.InsertInt(10), ERR_NONE);      // record 2
  ASSERT_EQ(ModifyInt(ds, 2, 11), ERR_NONE);  // record 3
  ASSERT_EQ(ds->DeleteRecord(1), ERR_NONE);
  ASSERT_EQ(ds->AcceptChanges(), ERR_NONE);

  EXPECT_EQ(ds.StatusOf(3), 0);
  EXPECT_EQ(ds.IntAt(3), 11);
  for (uint32_t rec : {1u, 2u}) {
    EXPECT_NE(ds.StatusOf(rec) & RECSTAT_UNUSED, 0) << rec;
    EXPECT_TRUE(AllBlank(ds, rec)) << rec;
  }
  EXPECT_EQ(ds->nextRecordNumber, 4u);  // slots are not reclaimed
  EXPECT_EQ(ds->liveRecordCount, 1u);
  EXPECT_EQ(ds->changeLog->logCount, 0u);
  EXPECT_TRUE(Listed(ds->changeIndex).empty());
  EXPECT_EQ(Listed(ds->defaultOrder), std::vector<uint32_t>{3});
  EXPECT_EQ(ds->UndoLastChange(nullptr), ERR_NOTHING_TO_UNDO);
  EXPECT_EQ(ds->AcceptChanges(), ERR_NONE);  // nothing more to accept
}

// Appends a junk entry in front of the log: an unknown kind naming no slot. No chain takes it.
void PrependJunk(Dataset& ds) {
  DSLOG* log = ds->changeLog;
  ASSERT_EQ(log->Append(0, 0, 0), ERR_NONE);
  memmove(log->logEntries + 1, log->logEntries, (log->logCount - 1) * sizeof(DSLOGEntry));
  log->logEntries[0] = DSLOGEntry{0xFFFFFF00u, 0, 1};
}

// Accepting in one sweep agrees with the acceptance passes, chain by chain. The junk entry in
// front makes the second dataset take the passes; it must not keep the changes after it pending.
TEST(Accept, OneSweepAgreesWithTheChainPassesOnRandomLogs) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    Dataset sweep({Field("n", FLDTYPE_INT32), Field("m", FLDTYPE_INT32)}),
        passes({Field("n", FLDTYPE_INT32), Field("m", FLDTYPE_INT32)});
    for (Dataset* ds : {&sweep, &passes}) {
      DSIDXDesc unique = IndexDesc("unique", {1}, true);
      ASSERT_EQ((*ds)->CreateIndex(&unique), ERR_NONE);
      Load(*ds, {100, 101, 102, 103});
      std::mt19937 random(seed);
      for (int step = 0; step < 30; ++step)
        RandomStep(*ds, random, true);
    }
    ASSERT_EQ(Capture(sweep), Capture(passes));
    const std::vector<testsupport::Entry> log = Entries(sweep->changeLog);
    PrependJunk(passes);

    ASSERT_EQ(sweep->AcceptChanges(), ERR_NONE);
    ASSERT_EQ(passes->AcceptChanges(), ERR_NONE);
    const State accepted = Capture(sweep);
    EXPECT_EQ(accepted, Capture(passes));
    EXPECT_TRUE(accepted.log.empty());
    EXPECT_TRUE(Listed(sweep->changeIndex).empty());
    // Visible records are unchanged versions now; every other version the log named is unused.
    for (uint32_t rec = 1; rec < sweep->nextRecordNumber; ++rec) {
      const uint8_t status = sweep.StatusOf(rec);
      if ((status & 0x23) == 0) {
        EXPECT_EQ(status, 0) << rec;
      }
    }
    for (const testsupport::Entry& e : log)
      for (uint32_t rec : {e.record, e.previous})
        if (rec != 0 && (sweep.StatusOf(rec) & 0x23) != 0) {
          EXPECT_TRUE((sweep.StatusOf(rec) & RECSTAT_UNUSED) != 0 && AllBlank(sweep, rec)) << rec;
        }
  }
}

}  // namespace
