// Fetch, edit through cursors, delta, apply: against a SQLite file and the run's PostgreSQL
// server alike.
#include <algorithm>

#include "sql_support.h"

namespace {

using namespace sqltest;

// Each test gets a fresh database of the parameter's backend holding three items rows: ids 1 to 3,
// quantities 5, 7 and 9, a note only on row 2.
class RoundTrip : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A skipped or failed base SetUp leaves no usable connection, so making tables here would run
    // on a null or broken connection.
    if (!Ready()) return;
    Exec(*conn_, "CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER,"
                 " note VARCHAR(30))");
    Exec(*conn_, "INSERT INTO items VALUES (1, 'apple', 5, NULL), (2, 'pear', 7, 'ripe'),"
                 " (3, 'plum', 9, NULL)");
  }

  // Ordered by id so that both backends give rows in the same order and comparisons with expected
  // vectors hold.
  std::vector<std::vector<std::string>> Items() {
    return Rows(*conn_, "SELECT id, name, qty, note FROM items ORDER BY id");
  }

};

TEST_P(RoundTrip, FetchGivesKeyContextAndRows) {
  Table t;
  t.Fetch(*conn_, "items");
  ASSERT_EQ(t.descs.size(), 4u);
  // Field 2 of the dataset is the second column; its VARCHAR(20) declaration becomes a string
  // field 20 wide.
  EXPECT_STREQ(t.descs[1].name, "name");
  EXPECT_EQ(t.descs[1].fieldType, FLDTYPE_STRING);
  EXPECT_EQ(t.descs[1].width, 20u);
  // The key is the default order, unique, and travels as a parameter.
  char name[] = "UNIQUE_KEY";
  char* pointer = name;
  uint32_t typeWord = 0, length = 0;
  char* value = nullptr;
  // The parameter's name is passed through a pointer to its pointer; the call fills in its type
  // word, length and value.
  ASSERT_EQ(t.ds->GetOptParameter(0, 0, &pointer, &typeWord, &length, &value), ERR_NONE);
  ASSERT_EQ(length, 6u);
  EXPECT_EQ(value[4], 1);
  tabsql::TableContext context;
  // ReadContext recovers from the dataset the table, its key and each field's source column.
  ASSERT_TRUE(tabsql::ReadContext(t.ds, &context));
  EXPECT_EQ(context.table, std::vector<std::string>{"items"});
  EXPECT_EQ(context.key, std::vector<std::string>{"id"});
  EXPECT_EQ(context.columns, (std::vector<std::string>{"id", "name", "qty", "note"}));
  // Show writes text in quotes and NULL as the word NULL, so the expected rows are spelled in that
  // form.
  const auto expected = std::vector<std::vector<std::string>>{
      {"1", "'apple'", "5", "NULL"}, {"2", "'pear'", "7", "'ripe'"}, {"3", "'plum'", "9", "NULL"}};
  EXPECT_EQ(t.All(), expected);

  // The same through a packet: the context survives saving and loading.
  Packet packet;
  tabsql::FetchOptions options;
  options.table = {"items"};
  // The backend supplies its own parameter mark; bound to 6, the filter keeps rows 2 (qty 7) and 3
  // (qty 9), hence expected[1] and expected[2] below.
  ASSERT_TRUE(tabsql::FetchPacket(*conn_, "SELECT * FROM items WHERE qty > " + conn_->Placeholder(1),
                                  {I(6)}, options, &packet.p).ok());
  Table loaded;
  loaded.Load(packet.p);
  EXPECT_EQ(loaded.All(), (std::vector<std::vector<std::string>>{expected[1], expected[2]}));
  ASSERT_TRUE(tabsql::ReadContext(loaded.ds, &context));
  EXPECT_EQ(context.key, std::vector<std::string>{"id"});
}

TEST_P(RoundTrip, EditsApplyInOneTransaction) {
  Table t;
  t.Fetch(*conn_, "items");
  // Three changes in all: a modify, a delete and an insert, which is the total the progress hook
  // reports.
  t.Modify(I(1), {{"qty", I(6)}, {"note", T("crisp")}});
  t.Delete(I(2));
  t.Insert({{"id", I(4)}, {"name", T("fig")}, {"qty", I(1)}});
  tabsql::ResolveResult result;
  // The progress hook hears of every change tried, out of all of them.
  std::vector<std::pair<uint32_t, uint32_t>> heard;
  tabsql::ResolveOptions options;
  options.progressData = &heard;
  // The hook is a plain function pointer, so the lambda captures nothing and reaches the vector
  // through progressData.
  options.progress = [](void* data, uint32_t done, uint32_t total) {
    static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(data)->push_back({done, total});
  };
  const tabsql::SqlStatus status = Apply(*conn_, t, &result, options);
  ASSERT_TRUE(status.ok()) << status.message;
  // One call per change, counting up to the total: 1, 2 and 3 of 3.
  EXPECT_EQ(heard, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}, {2, 3}, {3, 3}}));
  EXPECT_TRUE(result.committed);
  EXPECT_EQ(result.applied, 3u);
  EXPECT_EQ(result.errors, 0u);
  EXPECT_TRUE(PacketRows(result.errorPacket).empty());
  // Row 2 is gone; row 4's note is NULL because Insert sets every field to NULL before putting the
  // given values.
  EXPECT_EQ(Items(), (std::vector<std::vector<std::string>>{{"1", "'apple'", "6", "'crisp'"},
                                                            {"3", "'plum'", "9", "NULL"},
                                                            {"4", "'fig'", "1", "NULL"}}));
  // The refresh packet holds the modified and the inserted row as stored.
  const auto refreshed = PacketRows(result.refreshPacket);
  // Only the modified and the inserted row come back; the deleted row has nothing to refresh.
  ASSERT_EQ(refreshed.size(), 2u);
  EXPECT_EQ(refreshed[0].at("DELTA_RECORDNO"), "2");
  EXPECT_EQ(refreshed[0].at("qty"), "6");
  EXPECT_EQ(refreshed[1].at("DELTA_RECORDNO"), "4");
  EXPECT_EQ(refreshed[1].at("name"), "'fig'");
}

TEST_P(RoundTrip, QueryColumnsMapToTheirTable) {
  // The table comes from the database's column metadata; a computed column is no column of it.
  TDSBASE* made = nullptr;
  // A query that is no plain table: the third column is computed and maps to no column of items.
  ASSERT_TRUE(tabsql::FetchQuery(*conn_, "SELECT name, id, qty * 2 AS twice FROM items", {}, {},
                                 &made)
                  .ok());
  Table t;
  t.Adopt(made);
  tabsql::TableContext context;
  ASSERT_TRUE(tabsql::ReadContext(t.ds, &context));
  EXPECT_EQ(context.table.back(), "items");
  EXPECT_EQ(context.key, std::vector<std::string>{"id"});
  // The computed column's source is the empty string.
  EXPECT_EQ(context.columns, (std::vector<std::string>{"name", "id", ""}));
  // Taking the table from the context means the resolver is pinned to the name the context gives,
  // schema included on PostgreSQL.
  t.target = context.table;  // items, in the test's schema on PostgreSQL
  // Find compares field 1, which here is name, so this lands on the row with id 2.
  ASSERT_TRUE(t.Find(T("pear")));
  // The computed field is changed too but has no column to write, so qty stays 7 as the check
  // below shows.
  t.Put("twice", I(100));
  t.Put("name", T("pearl"));
  ASSERT_EQ(t.cursor->ModifyRecord(t.record.data()), ERR_NONE);
  tabsql::ResolveResult result;
  ASSERT_TRUE(Apply(*conn_, t, &result).ok());
  EXPECT_EQ(result.errors, 0u);
  EXPECT_EQ(Items()[1], (std::vector<std::string>{"2", "'pearl'", "7", "'ripe'"}));

  // Without a key the row is found by all its original values.
  Exec(*conn_, "CREATE TABLE loose (a INTEGER, b VARCHAR(5))");
  Exec(*conn_, "INSERT INTO loose VALUES (1, 'x'), (1, 'y'), (2, NULL)");
  Table l;
  l.Fetch(*conn_, "loose");
  // The original b of this row is NULL, so matching by original values must handle NULL; it
  // becomes 'z'.
  l.Modify(I(2), {{"b", T("z")}});
  // Find stops at the first record with a = 1, which the result shows is (1, 'x'); it becomes 'w'
  // while (1, 'y') is untouched.
  ASSERT_TRUE(l.Find(I(1)));
  l.Put("b", T("w"));
  ASSERT_EQ(l.cursor->ModifyRecord(l.record.data()), ERR_NONE);
  ASSERT_TRUE(Apply(*conn_, l, &result).ok());
  EXPECT_EQ(result.errors, 0u);
  EXPECT_EQ(Rows(*conn_, "SELECT a, b FROM loose ORDER BY a, b"),
            (std::vector<std::vector<std::string>>{{"1", "'w'"}, {"1", "'y'"}, {"2", "'z'"}}));
}

TEST_P(RoundTrip, APinnedTableRefusesDeltasForOthers) {
  Exec(*conn_, "CREATE TABLE secrets (id INTEGER PRIMARY KEY, v VARCHAR(5))");
  Exec(*conn_, "INSERT INTO secrets VALUES (1, 'a')");
  Table t;
  t.Fetch(*conn_, "secrets");
  t.Modify(I(1), {{"v", T("b")}});
  tabsql::ResolveOptions options;
  // Apply fills the table only when the options leave it empty, so this pin overrides
  // Table::target.
  options.table = {"items"};
  tabsql::ResolveResult result;
  const tabsql::SqlStatus status = Apply(*conn_, t, &result, options);
  EXPECT_EQ(status.status, ERR_INVALID_PARAMETER);
  EXPECT_EQ(result.refusal, tabsql::Refusal::kOtherTable);
  EXPECT_EQ(status.message, "The delta names the table secrets, not items, the one it may write.");
  // The refusal happens before any write: secrets still holds 'a'.
  EXPECT_EQ(Rows(*conn_, "SELECT v FROM secrets"),
            (std::vector<std::vector<std::string>>{{"'a'"}}));
  options.table = {"secrets"};
  // The same pending change, taken again from the dataset, goes through once the pin names its own
  // table.
  EXPECT_TRUE(Apply(*conn_, t, &result, options).ok());
  EXPECT_EQ(Rows(*conn_, "SELECT v FROM secrets"),
            (std::vector<std::vector<std::string>>{{"'b'"}}));
}

TEST_P(RoundTrip, PacketsThatAreNoDeltaOfATableAreRefused) {
  tabsql::ResolveResult result;
  tabsql::ResolveOptions items;
  items.table = {"items"};
  // No packet at all is an invalid parameter.
  EXPECT_EQ(tabsql::Resolve(*conn_, nullptr, items, &result).status, ERR_INVALID_PARAMETER);
  // A full packet is no delta.
  Packet full;
  ASSERT_TRUE(tabsql::FetchPacket(*conn_, "SELECT * FROM items", {}, {}, &full.p).ok());
  // A packet of fetched rows holds no changes, so it is no delta.
  EXPECT_EQ(tabsql::Resolve(*conn_, full.p, items, &result).status, ERR_PACKET_MISMATCH);
  // A delta of a dataset that came from no table.
  TDSBASE* made = nullptr;
  // SELECT 1 AS one names no source table, so its delta has no table to write; nothing is written
  // and no error packet is made.
  ASSERT_TRUE(tabsql::FetchQuery(*conn_, "SELECT 1 AS one", {}, {}, &made).ok());
  Table t;
  t.Adopt(made);
  t.Insert({{"one", I(2)}});
  EXPECT_EQ(Apply(*conn_, t, &result, items).status, ERR_PACKET_MISMATCH);
  EXPECT_EQ(result.errorPacket, nullptr);
  EXPECT_EQ(Items().size(), 3u);
}

// What the reconcile callback answers, by the kind of the refused change.
struct Answers {
  uint32_t modified;
  uint32_t inserted;
  int calls = 0;
};

// The context is the Answers pointer passed as an integer to Reconcile; the unnamed arguments are
// ignored.
uint32_t TABCORE_CALLBACK Answer(uintptr_t context, uint32_t status, uint8_t recordKind, int32_t,
                                 uint32_t, char*, char*, unsigned char*, unsigned char*,
                                 unsigned char*) {
  Answers* answers = reinterpret_cast<Answers*>(context);
  ++answers->calls;
  if (status != 0) return RECONCILE_PENDING;  // an action failed: keep the change
  return recordKind == RECSTAT_INSERTED ? answers->inserted : answers->modified;
}

// The whole round trip: fetch, edit, delta, apply with conflicts, error packet, reconcile with
// each action, apply again; afterwards the database and the dataset agree.
TEST_P(RoundTrip, ReconcileSettlesTheErrorsAndTheRestIsAccepted) {
  struct Case {
    uint32_t modified, inserted;
    std::vector<std::string> row1, row7;  // in the database and the dataset afterwards
    bool pending;                         // changes still pending after the reconcile
  };
  // Both cases meet the same two conflicts, row 1 and the insert of id 7; rebase keeps my values
  // pending, take-server keeps theirs and leaves nothing pending.
  const Case cases[] = {
      {RECONCILE_REBASE, RECONCILE_REBASE, {"1", "'apple'", "60", "'theirs'"},
       {"7", "'mine'", "2", "NULL"}, true},
      {RECONCILE_TAKE_SERVER, RECONCILE_TAKE_SERVER, {"1", "'apple'", "50", "'theirs'"},
       {"7", "'other'", "1", "NULL"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modified);
    // Each case starts from the same three rows, since the previous case changed them.
    Exec(*conn_, "DELETE FROM items");
    Exec(*conn_, "INSERT INTO items VALUES (1, 'apple', 5, NULL), (2, 'pear', 7, 'ripe'),"
                 " (3, 'plum', 9, NULL)");
    Table mine;
    mine.Fetch(*conn_, "items");
    // Another user, meanwhile.
    Exec(*conn_, "UPDATE items SET qty = 50, note = 'theirs' WHERE id = 1");
    Exec(*conn_, "INSERT INTO items VALUES (7, 'other', 1, NULL)");

    mine.Modify(I(1), {{"qty", I(60)}});
    // Row 2 and the delete of row 3 meet no conflict and apply, leaving exactly the two errors
    // checked below.
    mine.Modify(I(2), {{"name", T("pearl")}});
    mine.Insert({{"id", I(7)}, {"name", T("mine")}, {"qty", I(2)}});
    mine.Delete(I(3));
    Packet delta;
    mine.Delta(&delta);
    tabsql::ResolveOptions options;
    options.table = {"items"};
    options.maxErrors = -1;
    tabsql::ResolveResult result;
    // Resolve is called directly because the same delta packet must be handed to Reconcile
    // afterwards.
    ASSERT_TRUE(tabsql::Resolve(*conn_, delta.p, options, &result).ok());
    ASSERT_EQ(result.errors, 2u);

    Answers answers{c.modified, c.inserted};
    const DSStatus status = mine.ds->Reconcile(delta.p, result.errorPacket,
                                               reinterpret_cast<uintptr_t>(&answers), Answer);
    ASSERT_EQ(status, ERR_NONE);
    // One callback call per error in the error packet.
    EXPECT_EQ(answers.calls, 2);

    TDSBASE* rest = nullptr;
    // ERR_NONE from GetDelta means changes are still pending; any delta returned is released
    // either way.
    const DSStatus pending = mine.ds->GetDelta(&rest);
    if (rest != nullptr) rest->Release();
    EXPECT_EQ(pending == ERR_NONE, c.pending);
    if (c.pending) {
      tabsql::ResolveResult again;
      // The rebased changes now match the stored rows and apply without errors.
      ASSERT_TRUE(Apply(*conn_, mine, &again).ok());
      EXPECT_EQ(again.errors, 0u);
      ASSERT_TRUE(again.committed);
      Packet second;
      mine.Delta(&second);
      // A second reconcile with no callback settles the dataset's changes that this apply
      // accepted.
      ASSERT_EQ(mine.ds->Reconcile(second.p, again.errorPacket, 0, nullptr), ERR_NONE);
    }
    const auto expected = std::vector<std::vector<std::string>>{
        c.row1, {"2", "'pearl'", "7", "'ripe'"}, c.row7};
    EXPECT_EQ(Items(), expected);
    auto rows = mine.All();
    // The dataset's record order need not match the database's, so rows are sorted before
    // comparing.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, expected);
  }
}

// Every test runs once per backend, its name suffixed with the backend's name.
INSTANTIATE_TEST_SUITE_P(Backends, RoundTrip, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
