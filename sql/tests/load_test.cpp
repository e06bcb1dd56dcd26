// Eight clients, each with its own connection and datasets, apply deltas on overlapping rows of
// one PostgreSQL table at once. Afterwards every change is either in the database or came back as
// an error row, and the table equals a serial replay of the accepted changes in commit order, each
// of which found the row as the previous accepted change left it: no update was lost.
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "sql_support.h"

namespace {

using namespace sqltest;

constexpr int kClients = 8;
constexpr int kDeltas = 200;
// Forty rows shared by eight clients, three edits each, make clients often meet on the same row,
// so conflicts occur.
constexpr int kRows = 40;
constexpr int kEditsPerDelta = 3;

// Records one change, holding the values the client read as originals and the values it wrote.
// newLast is the client's number.
struct Edit {
  int id;
  int64_t hits, last;        // as the client read them (last -1: NULL)
  int64_t newHits, newLast;  // as the client wrote them
};

// Holds one delta's commit sequence, taken by the hook, and those of its edits that were not
// refused.
struct Commit {
  uint64_t sequence;
  std::vector<Edit> accepted;
};

// commitLock orders commits, and nextSequence is read and bumped only while it is held. logLock
// guards commits and the three counters.
struct Shared {
  std::mutex commitLock;  // held across each COMMIT, so that commits have one order
  uint64_t nextSequence = 0;
  std::mutex logLock;
  std::vector<Commit> commits;
  uint64_t refusedConflicts = 0, refusedOther = 0, attempted = 0;
};

// The hook's state is per client; sequence is overwritten at each commit and read after Apply
// returns.
struct ClientHook {
  Shared* shared;
  uint64_t sequence = 0;
};

// A true call locks and a false call takes the next sequence and unlocks. Calls must therefore
// pair, true then false, on the same thread, as std::mutex requires. Sequence numbers then follow
// the order in which commits pass this section.
void Hook(void* data, bool before) {
  ClientHook* hook = static_cast<ClientHook*>(data);
  if (before) {
    hook->shared->commitLock.lock();
  } else {
    hook->sequence = hook->shared->nextSequence++;
    hook->shared->commitLock.unlock();
  }
}

// NULL maps to -1 so that the seeded NULL matches the model's initial -1. Written values are
// client numbers 0 to 7, so they never collide with it.
int64_t Number(const SqlValue& v) {
  return v.kind == SqlValue::kNull ? -1 : v.i;
}

void RunClient(const std::string& url, int client, Shared* shared, std::string* failure) {
  auto conn = TestDb::Open(url);
  if (conn == nullptr) {
    *failure = "no connection";
    return;
  }
  // Seeding per client fixes each client's row choices from run to run; only the interleaving
  // varies.
  std::mt19937 random(static_cast<uint32_t>(1000 + client));
  ClientHook hook{shared};
  tabsql::ResolveOptions options;
  options.table = {"counters"};
  // Without an error maximum, refused edits never roll back accepted ones, so committed is
  // expected true below.
  options.maxErrors = -1;
  options.commitHook = Hook;
  options.commitHookData = &hook;
  for (int d = 0; d < kDeltas && failure->empty(); ++d) {
    Table t;
    TDSBASE* made = nullptr;
    // Fetching afresh for each delta makes the originals the values committed at fetch time.
    const tabsql::SqlStatus fetched = tabsql::FetchTable(*conn, {"counters"}, &made);
    if (!fetched.ok()) {
      *failure = "fetch: " + fetched.message;
      return;
    }
    t.Adopt(made);
    // Distinct rows, edited in key order so that no two transactions wait for each other in a
    // circle.
    std::vector<int> ids;
    // Draws until three distinct ids in 1..40 are found.
    while (ids.size() < kEditsPerDelta) {
      const int id = 1 + static_cast<int>(random() % kRows);
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    std::vector<Edit> edits;
    for (int id : ids) {
      if (!t.Find(I(id))) {
        *failure = "row " + std::to_string(id) + " missing";
        return;
      }
      // newHits is the read hits plus 1, and newLast is this client's number.
      Edit e{id, Number(t.Get("hits")), Number(t.Get("last")), 0, client};
      e.newHits = e.hits + 1;
      t.Put("hits", I(e.newHits));
      t.Put("last", I(e.newLast));
      if (t.cursor->ModifyRecord(t.record.data()) != ERR_NONE) {
        *failure = "modify";
        return;
      }
      edits.push_back(e);
    }
    tabsql::ResolveResult result;
    const tabsql::SqlStatus status = Apply(*conn, t, &result, options);
    if (!status.ok() || !result.committed) {
      *failure = "apply: " + status.message;
      return;
    }
    // Modifications only: the new version of edit i is delta row 2 (i + 1).
    std::vector<bool> refused(edits.size(), false);
    uint64_t conflicts = 0, other = 0;
    for (const auto& row : PacketRows(result.errorPacket)) {
      // Worked through: edits 0, 1 and 2 have their new versions at delta rows 2, 4 and 6, so row
      // 4 gives 4 / 2 - 1 = 1. A row number of 0 or 1 wraps to a huge size_t and is caught below.
      const size_t i = static_cast<size_t>(std::stoi(row.at("ERROR_RECORDNO"))) / 2 - 1;
      if (i >= edits.size() || refused[i]) {
        *failure = "an error row names no change of the delta";
        return;
      }
      refused[i] = true;
      (row.at("ERROR_CODE") == std::to_string(ERR_RECORD_NOT_FOUND) ? conflicts : other)++;
    }
    // Every edit of the delta must be either applied or refused.
    if (result.applied + result.errors != edits.size()) {
      *failure = "a change is neither applied nor refused";
      return;
    }
    // hook.sequence now holds this Apply's commit sequence, set by Hook during the call.
    Commit commit{hook.sequence, {}};
    for (size_t i = 0; i < edits.size(); ++i)
      if (!refused[i]) commit.accepted.push_back(edits[i]);
    // Only logLock is taken here; commitLock was already released by the hook.
    std::lock_guard<std::mutex> guard(shared->logLock);
    shared->commits.push_back(commit);
    shared->refusedConflicts += conflicts;
    shared->refusedOther += other;
    shared->attempted += edits.size();
  }
}

TEST(LoadPostgresql, EightClientsLoseNoUpdate) {
  auto db = TestDb::Make("postgresql");
  if (db == nullptr) {
    // Skips when no server is available, unless Make has already recorded a failure.
    if (!HasFailure()) GTEST_SKIP() << "no PostgreSQL server for this run";
    return;
  }
  auto conn = db->Open();
  ASSERT_NE(conn, nullptr);
  Exec(*conn, "CREATE TABLE counters (id INTEGER PRIMARY KEY, hits INTEGER NOT NULL,"
              " last INTEGER)");
  Exec(*conn, "INSERT INTO counters SELECT g, 0, NULL FROM generate_series(1, " +
                  std::to_string(kRows) + ") g");

  Shared shared;
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back(RunClient, db->url, c, &shared, &failures[c]);
  for (auto& thread : threads)
    thread.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int c = 0; c < kClients; ++c)
    ASSERT_EQ(failures[c], "") << "client " << c;

  // The serial replay in commit order.
  std::sort(shared.commits.begin(), shared.commits.end(),
            [](const Commit& a, const Commit& b) { return a.sequence < b.sequence; });
  // Maps each id to (hits, last), starting from the seeded 0 and NULL, written as -1.
  std::map<int, std::pair<int64_t, int64_t>> model;
  for (int id = 1; id <= kRows; ++id)
    model[id] = {0, -1};
  uint64_t accepted = 0;
  for (const Commit& commit : shared.commits) {
    for (const Edit& e : commit.accepted) {
      // An accepted edit must have read exactly the model's current values. Reading values another
      // commit had already replaced would be a lost update.
      ASSERT_EQ(model[e.id], std::make_pair(e.hits, e.last))
          << "an accepted change of row " << e.id << " was based on values another commit had "
          << "already replaced (commit " << commit.sequence << ")";
      model[e.id] = {e.newHits, e.newLast};
      ++accepted;
    }
  }
  tabsql::SqlResult result;
  tabsql::SqlError error;
  ASSERT_TRUE(conn->Run("SELECT id, hits, last FROM counters ORDER BY id", {}, &result, &error));
  ASSERT_EQ(result.rows.size(), static_cast<size_t>(kRows));
  int64_t total = 0;
  for (const auto& row : result.rows) {
    const int id = static_cast<int>(row[0].i);
    // The final table must equal the serial replay.
    EXPECT_EQ(std::make_pair(row[1].i, Number(row[2])), model[id]) << "row " << id;
    total += row[1].i;
  }
  // Each accepted edit adds 1 to hits, so the hits sum to the count of accepted edits.
  EXPECT_EQ(total, static_cast<int64_t>(accepted));  // every accepted increment is there
  // 8 clients times 200 deltas times 3 edits give 4,800 attempted edits.
  EXPECT_EQ(shared.attempted, static_cast<uint64_t>(kClients * kDeltas * kEditsPerDelta));
  EXPECT_EQ(accepted + shared.refusedConflicts + shared.refusedOther, shared.attempted);

  // The rate counts every refusal, conflicts and others, as a fraction of the attempted edits.
  const double rate = static_cast<double>(shared.refusedConflicts + shared.refusedOther) /
                      static_cast<double>(shared.attempted);
  printf("load: %d clients x %d deltas x %d changes in %.2f s: %.0f changes/s applied, "
         "%.0f deltas/s, conflict rate %.1f%% (%llu conflicts, %llu other refusals)\n",
         kClients, kDeltas, kEditsPerDelta, seconds, static_cast<double>(accepted) / seconds,
         kClients * kDeltas / seconds, 100 * rate,
         static_cast<unsigned long long>(shared.refusedConflicts),
         static_cast<unsigned long long>(shared.refusedOther));
  // RecordProperty stores the figures in the test's report output.
  RecordProperty("changes_per_second", std::to_string(static_cast<double>(accepted) / seconds));
  RecordProperty("conflict_rate", std::to_string(rate));
}

}  // namespace
