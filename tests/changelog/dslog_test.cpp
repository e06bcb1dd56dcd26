// The change log itself: growth, RemoveAt, the effective changes (Compact) and chain extraction.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "changelog/changelog_support.h"
#include "changelog/dslog.h"

namespace {

using testsupport::Delete;
using testsupport::Entries;
using testsupport::Entry;
using testsupport::Insert;
using testsupport::Modify;

// A log holding these entries, destroyed with the holder.
class Log {
 public:
  // Appends the entries in the given order, so entry i of the vector is entry i of the log. A
  // failed append is reported but construction goes on. The growth test shows that Make(0) starts
  // the log with no capacity.
  explicit Log(const std::vector<Entry>& entries) : log_(DSLOG::Make(0)) {
    for (const Entry& e : entries)
      EXPECT_EQ(log_->Append(e.kind, e.previous, e.record), ERR_NONE);
  }
  ~Log() { delete log_; }
  // Copying is deleted so that only one holder deletes log_.
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  // Lets tests call DSLOG methods and read its fields directly, as in log->Append or
  // log->logCount.
  DSLOG* operator->() const { return log_; }
  DSLOG* get() const { return log_; }

 private:
  DSLOG* log_;
};

// Compacts into a second, empty log. The result is read from that log, and the source log is
// checked for being unchanged.
std::vector<Entry> Compacted(const std::vector<Entry>& entries) {
  Log log(entries), net({});
  EXPECT_EQ(log->Compact(net.get()), ERR_NONE);
  EXPECT_EQ(Entries(log.get()), entries);  // the source log is left alone
  return Entries(net.get());
}

// The effective changes straight from their rules, scanning the rest of the log for every step.
std::vector<Entry> CompactModel(const std::vector<Entry>& log) {
  std::vector<Entry> out;
  // Marks entries already folded into an earlier chain, so the outer loop skips them instead of
  // reporting them a second time.
  std::vector<bool> consumed(log.size(), false);
  for (size_t i = 0; i < log.size(); ++i) {
    if (consumed[i]) continue;
    // Only the low byte decides the kind, so 0x100 | LOG_INSERT counts as an insertion.
    const uint32_t kind = log[i].kind & 0xFF;
    // A deletion that no earlier chain consumed stands alone. For example, {Delete(5)} gives
    // {Delete(5)}.
    if (kind == LOG_DELETE) {
      out.push_back(Delete(log[i].record));
      continue;
    }
    // Entries of any other kind produce no output.
    if (kind != LOG_INSERT && kind != LOG_MODIFY) continue;
    // r tracks the chain's latest record number as later modifications extend it.
    uint32_t r = log[i].record;
    bool deleted = false;
    for (size_t j = i + 1; j < log.size() && !deleted; ++j) {
      // Any later entry whose record is r is consumed. If it is a deletion, it also ends the
      // chain.
      if (log[j].record == r) {
        consumed[j] = true;
        deleted = (log[j].kind & 0xFF) == LOG_DELETE;
      } else if (log[j].previous == r) {
        consumed[j] = true;
        r = log[j].record;
      }
    }
    // An insertion that is deleted later leaves nothing. Otherwise it is reported under its latest
    // record.
    if (kind == LOG_INSERT && !deleted) out.push_back(Insert(r));
    // A modification keeps its original record: Modify(1, 2), Modify(2, 3) gives Modify(1, 3), and
    // Modify(1, 2), Delete(2) gives Delete(1).
    if (kind == LOG_MODIFY)
      out.push_back(deleted ? Delete(log[i].previous) : Modify(log[i].previous, r));
  }
  return out;
}

TEST(ChangeLog, GrowsBySixteenAtLeastAndGeometricallyBeyond) {
  Log log({});
  EXPECT_EQ(log->logCapacity, 0u);
  ASSERT_EQ(log->Append(LOG_INSERT, 0, 1), ERR_NONE);
  // The first append on an empty log allocates 16 entries.
  EXPECT_EQ(log->logCapacity, 16u);
  for (uint32_t rec = 2; rec <= 1000; ++rec)
    ASSERT_EQ(log->Append(LOG_INSERT, 0, rec), ERR_NONE);
  EXPECT_EQ(log->logCount, 1000u);
  // After 1000 appends the capacity stays below twice the count, which bounds how far growth may
  // overshoot.
  EXPECT_LT(log->logCapacity, 2000u);
  EXPECT_EQ(log->logEntries[999].record, 1000u);
}

TEST(ChangeLog, RemoveAtShiftsTheNewerEntriesDown) {
  Log log({Insert(1), Insert(2), Modify(1, 3), Delete(2)});
  // Positions count from 0. Position 4 equals the count of four entries, so it is past the end.
  EXPECT_EQ(log->RemoveAt(4), ERR_NOT_APPLICABLE);
  ASSERT_EQ(log->RemoveAt(1), ERR_NONE);
  EXPECT_EQ(Entries(log.get()), (std::vector<Entry>{Insert(1), Modify(1, 3), Delete(2)}));
  // After the removal, three entries remain, so slot 3 is the vacated one.
  EXPECT_EQ(log->logEntries[3].record, 0u);  // the vacated entry is cleared
  ASSERT_EQ(log->RemoveAt(2), ERR_NONE);
  EXPECT_EQ(Entries(log.get()), (std::vector<Entry>{Insert(1), Modify(1, 3)}));
  uint32_t kind = 0, previous = 0, record = 0;
  // Reads the newest entry, which is now Modify(1, 3).
  ASSERT_EQ(log->PeekLast(&kind, &previous, &record), ERR_NONE);
  EXPECT_EQ((Entry{kind, previous, record}), Modify(1, 3));
}

TEST(ChangeLog, CompactKeepsOnlyTheEffectiveChanges) {
  struct Case {
    std::vector<Entry> log, effective;
  } cases[] = {
      {{Insert(1), Modify(1, 2), Modify(2, 3)}, {Insert(3)}},
      {{Insert(1), Delete(1)}, {}},
      {{Modify(1, 2), Delete(2)}, {Delete(1)}},
      {{Modify(1, 2), Modify(2, 3)}, {Modify(1, 3)}},
      {{Delete(5)}, {Delete(5)}},
      {{Insert(1), Modify(1, 2), Delete(2)}, {}},
      // Interleaved chains come out in the order of their first entries.
      {{Insert(4), Modify(1, 5), Modify(4, 6), Delete(2), Modify(5, 7)},
       {Insert(6), Modify(1, 7), Delete(2)}},
      // An entry of another kind is left out; only the low byte of a kind counts.
      {{{1, 0, 3}, {0x100 | LOG_INSERT, 0, 4}}, {Insert(4)}},
  };
  // Each case compacts a fresh log. The failing log is printed with the failure.
  for (const Case& c : cases)
    EXPECT_EQ(Compacted(c.log), c.effective) << ::testing::PrintToString(c.log);
}

TEST(ChangeLog, CompactAgreesWithItsRulesOnAnyLog) {
  // Small record numbers, stray kinds and zeros make chains meet, fork and repeat.
  std::mt19937 random(7);
  // The kinds include 1, which the fixed cases treat as another kind, and a modification with high
  // bits set. Listing LOG_MODIFY twice makes it the most common kind.
  const uint32_t kinds[] = {LOG_INSERT, LOG_DELETE, LOG_MODIFY, LOG_MODIFY, 1, 0x200 | LOG_MODIFY};
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 11, so empty logs are covered.
    std::vector<Entry> log(random() % 12);
    for (Entry& e : log) {
      e.kind = kinds[random() % 6];
      e.record = random() % 7;
      // Entries whose low byte is LOG_MODIFY always get a random previous. One other entry in
      // eight gets one too, and the rest get 0.
      e.previous = (e.kind & 0xFF) == LOG_MODIFY || random() % 8 == 0 ? random() % 7 : 0;
    }
    ASSERT_EQ(Compacted(log), CompactModel(log)) << ::testing::PrintToString(log);
  }
}

// Taking chains out between BeginRemovals and EndRemovals (holes closed at the end) lists the
// same versions and leaves the same entries as taking them out one by one.
TEST(ChangeLog, BatchedRemovalsAgreeWithSingleOnes) {
  std::mt19937 random(11);
  const uint32_t kinds[] = {LOG_INSERT, LOG_DELETE, LOG_MODIFY, LOG_MODIFY};
  for (int round = 0; round < 2000; ++round) {
    std::vector<Entry> entries(random() % 14);
    for (Entry& e : entries) {
      e.kind = kinds[random() % 4];
      // Record numbers start at 1, so no record is 0.
      e.record = 1 + random() % 8;
      e.previous = e.kind == LOG_MODIFY ? 1 + random() % 8 : 0;
    }
    // Between zero and four extractions, each with a starting record and a kind.
    std::vector<std::pair<uint32_t, uint32_t>> takes(random() % 5);
    for (auto& take : takes)
      take = {1 + static_cast<uint32_t>(random() % 8), kinds[random() % 4]};
    // Two identical logs. Only the batched one defers closing the holes left by extractions.
    Log single(entries), batched(entries);
    batched->BeginRemovals();
    for (const auto& [start, kind] : takes) {
      // A chain lists its first record plus each entry's record, so n entries list at most n + 1
      // numbers. For example, the forward test lists 1, 4, 6 from three entries.
      std::vector<uint32_t> one(entries.size() + 1), other(entries.size() + 1);
      uint32_t oneCount = 0, otherCount = 0;
      // The statuses must match too, including ERR_NOT_APPLICABLE for a start that no entry names.
      EXPECT_EQ(single->ExtractChain(one.data(), &oneCount, start, kind),
                batched->ExtractChain(other.data(), &otherCount, start, kind));
      one.resize(oneCount);
      other.resize(otherCount);
      ASSERT_EQ(one, other) << ::testing::PrintToString(entries);
    }
    // Only after EndRemovals must both logs hold the same entries.
    batched->EndRemovals();
    ASSERT_EQ(Entries(single.get()), Entries(batched.get())) << ::testing::PrintToString(entries);
  }
}

TEST(ChangeLog, ExtractChainFollowsForwardFromAnOriginal) {
  // Modify(1, 4), Modify(4, 6) and Delete(6) form the chain from 1. The other two entries are
  // unrelated to it and stay.
  Log log({Modify(1, 4), Insert(5), Modify(4, 6), Delete(6), Modify(2, 7)});
  std::vector<uint32_t> out(log->logCount + 1);
  uint32_t count = 0;
  ASSERT_EQ(log->ExtractChain(out.data(), &count, 1, LOG_MODIFY), ERR_NONE);
  out.resize(count);
  EXPECT_EQ(out, (std::vector<uint32_t>{1, 4, 6}));
  EXPECT_EQ(Entries(log.get()), (std::vector<Entry>{Insert(5), Modify(2, 7)}));
}

TEST(ChangeLog, ExtractChainFollowsAnInsertBackwardFromItsLatestVersion) {
  // Starting from 8 with LOG_INSERT, the chain goes back through Modify(7, 8) and Modify(5, 7) to
  // Insert(5). Those three entries are removed.
  Log log({Insert(5), Modify(1, 4), Modify(5, 7), Modify(7, 8)});
  std::vector<uint32_t> out(log->logCount + 1);
  uint32_t count = 0;
  ASSERT_EQ(log->ExtractChain(out.data(), &count, 8, LOG_INSERT), ERR_NONE);
  out.resize(count);
  EXPECT_EQ(out, (std::vector<uint32_t>{8, 7, 5}));
  EXPECT_EQ(Entries(log.get()), (std::vector<Entry>{Modify(1, 4)}));
}

TEST(ChangeLog, ExtractChainOfAnotherKindOrAnUnnamedRecord) {
  Log log({Insert(1), Delete(2)});
  std::vector<uint32_t> out(3);
  // Starts at 9 to show that the call resets the count even on failure.
  uint32_t count = 9;
  // No entry names record 3, so there is no chain to extract.
  EXPECT_EQ(log->ExtractChain(out.data(), &count, 3, LOG_DELETE), ERR_NOT_APPLICABLE);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(log->ExtractChain(out.data(), &count, 2, 1), ERR_NONE);  // lists and removes nothing
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(log->logCount, 2u);
  // Record 2 has only a deletion, so its chain is just 2.
  ASSERT_EQ(log->ExtractChain(out.data(), &count, 2, LOG_DELETE), ERR_NONE);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(out[0], 2u);
  EXPECT_EQ(Entries(log.get()), (std::vector<Entry>{Insert(1)}));
}

}  // namespace
