// Optimistic concurrency: two users on the same rows, each update mode, deleted rows, key and
// constraint violations, NULL originals, the maximum error count, and the error packet's rows.
#include "sql_support.h"

namespace {

using namespace sqltest;
using tabsql::ResolveOptions;
using tabsql::ResolveResult;
using tabsql::UpdateMode;

class Conflicts : public DatabaseTest {
 protected:
  // SetUp creates the items table and its three rows before each test; if Ready() reports false it
  // stops after the base setup, and no table is made.
  void SetUp() override {
    DatabaseTest::SetUp();
    if (!Ready()) return;
    // Each constraint here is provoked on purpose. The CHECK on qty and the NOT NULL on name are
    // what the refusal and error-count tests break. The nullable note gives rows with NULL
    // originals.
    Exec(*conn_, "CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL,"
                 " qty INTEGER CHECK (qty >= 0), note VARCHAR(30))");
    // Rows 1 and 3 start with note NULL and row 2 with 'ripe'. Tests index Items() by these
    // positions.
    Exec(*conn_, "INSERT INTO items VALUES (1, 'apple', 5, NULL), (2, 'pear', 7, 'ripe'),"
                 " (3, 'plum', 9, NULL)");
  }

  // Values come back as strings: text quoted, NULL as NULL, integers bare.
  std::vector<std::vector<std::string>> Items() {
    return Rows(*conn_, "SELECT id, name, qty, note FROM items ORDER BY id");
  }

  // Applies the table's changes and expects the call itself to succeed.
  void ApplyOk(Table& t, ResolveResult* result, const ResolveOptions& options = {}) {
    // The status only says whether the call ran. Per-row conflicts show in result, so a test can
    // expect this to pass and still see committed false.
    const tabsql::SqlStatus status = Apply(*conn_, t, result, options);
    ASSERT_TRUE(status.ok()) << status.message;
  }

};

// Both tables are fetched before either applies, so b's original qty is 5. Once a commits 50, b's
// original no longer matches the row.
TEST_P(Conflicts, SecondUserGetsTheFirstUsersValues) {
  Table a, b;
  a.Fetch(*conn_, "items");
  b.Fetch(*conn_, "items");
  a.Modify(I(1), {{"qty", I(50)}});
  ResolveResult first;
  ApplyOk(a, &first);
  ASSERT_TRUE(first.committed);

  b.Modify(I(1), {{"qty", I(60)}});
  ResolveResult second;
  ApplyOk(b, &second);
  EXPECT_FALSE(second.committed);  // all or nothing by default
  // The layout Reconcile reads: the six error fields, then the delta's fields.
  Table packet;
  packet.Load(second.errorPacket);
  std::vector<std::pair<std::string, uint32_t>> layout;
  for (const auto& d : packet.descs)
    layout.emplace_back(d.name, d.fieldType);
  // id and qty take whatever types b's own descriptors report for columns 0 and 2, since integer
  // types can differ between backends. name and note are strings on both.
  EXPECT_EQ(layout, (std::vector<std::pair<std::string, uint32_t>>{
                        {"ERROR_RECORDNO", FLDTYPE_INT32},
                        {"ERROR_MESSAGE", FLDTYPE_STRING},
                        {"ERROR_RESPONSE", FLDTYPE_INT32},
                        {"ERROR_CONTEXT", FLDTYPE_STRING},
                        {"ERROR_CATEGORY", FLDTYPE_INT32},
                        {"ERROR_CODE", FLDTYPE_INT32},
                        {"id", b.descs[0].fieldType},
                        {"name", FLDTYPE_STRING},
                        {"qty", b.descs[2].fieldType},
                        {"note", FLDTYPE_STRING}}));
  // PacketRows turns each packet row into a map from field name to formatted value.
  const auto errors = PacketRows(second.errorPacket);
  ASSERT_EQ(errors.size(), 1u);
  const auto& e = errors[0];
  EXPECT_EQ(e.at("ERROR_RECORDNO"), "2");  // the new version's row of the modification
  EXPECT_EQ(e.at("ERROR_MESSAGE"), "'Record changed by another user'");
  // A changed row is reported with ERR_RECORD_NOT_FOUND, the same code as a deleted one. Only the
  // category tells them apart.
  EXPECT_EQ(e.at("ERROR_CODE"), std::to_string(ERR_RECORD_NOT_FOUND));
  EXPECT_EQ(e.at("ERROR_CATEGORY"), std::to_string(tabsql::kCategoryRecordChanged));
  EXPECT_EQ(e.at("ERROR_RESPONSE"), std::to_string(tabsql::kResponseRolledBack));
  EXPECT_EQ(e.at("ERROR_CONTEXT"), "'update'");
  // The row as the first user left it.
  EXPECT_EQ(e.at("id"), "1");
  // The delta fields carry the database's current row, not b's attempted one: qty 50 from a, not
  // 60.
  EXPECT_EQ(e.at("name"), "'apple'");
  EXPECT_EQ(e.at("qty"), "50");
  EXPECT_EQ(e.at("note"), "NULL");
  // b's 60 was rolled back, so the database still holds a's value.
  EXPECT_EQ(Items()[0], (std::vector<std::string>{"1", "'apple'", "50", "NULL"}));

  // On the database's values, the same edit goes in.
  Table rebased;
  // Refetching takes qty 50 as the original, so the same edit now matches.
  rebased.Fetch(*conn_, "items");
  rebased.Modify(I(1), {{"qty", I(60)}});
  ResolveResult third;
  ApplyOk(rebased, &third);
  EXPECT_TRUE(third.committed);
  EXPECT_EQ(third.errors, 0u);
  EXPECT_EQ(Items()[0], (std::vector<std::string>{"1", "'apple'", "60", "NULL"}));
}

TEST_P(Conflicts, UpdateModeDecidesWhatCounts) {
  struct Case {
    UpdateMode mode;
    const char* firstField;
    const char* secondField;
    bool conflict;
    std::vector<std::string> row1;  // row 1 afterwards
  };
  // Worked through: kChanged with qty then qty gives a conflict, because b's original 5 is no
  // longer a's 11. kChanged with qty then name compares only name, so b's 'B' goes in beside 11.
  // kKey compares only the key, so b's 22 overwrites 11. kAll compares every column, so a's change
  // to qty, or even to note, makes b's name edit conflict.
  const Case cases[] = {
      {UpdateMode::kChanged, "qty", "qty", true, {"1", "'apple'", "11", "NULL"}},
      {UpdateMode::kChanged, "qty", "name", false, {"1", "'B'", "11", "NULL"}},
      {UpdateMode::kKey, "qty", "qty", false, {"1", "'apple'", "22", "NULL"}},
      {UpdateMode::kAll, "qty", "name", true, {"1", "'apple'", "11", "NULL"}},
      {UpdateMode::kAll, "note", "name", true, {"1", "'apple'", "5", "'A'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.firstField) + " then " + c.secondField);
    // Resets row 1 to its seeded values, because the previous case left it changed.
    Exec(*conn_, "UPDATE items SET name = 'apple', qty = 5, note = NULL WHERE id = 1");
    Table a, b;
    a.Fetch(*conn_, "items");
    b.Fetch(*conn_, "items");
    // qty takes 11 for the first user and 22 for the second; other fields take 'A' and 'B'. Each
    // expected row therefore shows who wrote what.
    auto value = [](const char* field, bool first) {
      return std::string(field) == "qty" ? I(first ? 11 : 22) : T(first ? "A" : "B");
    };
    a.Modify(I(1), {{c.firstField, value(c.firstField, true)}});
    b.Modify(I(1), {{c.secondField, value(c.secondField, false)}});
    ResolveOptions options;
    options.mode = c.mode;
    ResolveResult first, second;
    // a is applied first, so b's originals are compared against a's committed values.
    ApplyOk(a, &first, options);
    ApplyOk(b, &second, options);
    // On a conflict, the default options roll b's whole delta back, so row 1 shows only a's value.
    EXPECT_EQ(second.errors, c.conflict ? 1u : 0u);
    EXPECT_EQ(Items()[0], c.row1);
  }
}

TEST_P(Conflicts, DeletedByAnotherUser) {
  Table a, b;
  a.Fetch(*conn_, "items");
  b.Fetch(*conn_, "items");
  a.Delete(I(2));
  ResolveResult first;
  ApplyOk(a, &first);
  b.Modify(I(2), {{"qty", I(1)}});
  b.Delete(I(3));
  ResolveResult second;
  ResolveOptions options;
  // With maxErrors -1, the refused modification does not stop b's deletion of row 3 from
  // committing. The error-count test's -1 case likewise commits with two errors.
  options.maxErrors = -1;
  ApplyOk(b, &second, options);
  EXPECT_TRUE(second.committed);
  // Only b's deletion of row 3 went in.
  EXPECT_EQ(second.applied, 1u);
  const auto errors = PacketRows(second.errorPacket);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].at("ERROR_MESSAGE"), "'Record deleted by another user'");
  EXPECT_EQ(errors[0].at("ERROR_CODE"), std::to_string(ERR_RECORD_NOT_FOUND));
  EXPECT_EQ(errors[0].at("ERROR_CATEGORY"), std::to_string(tabsql::kCategoryRecordDeleted));
  // The response tells that the delta committed even though this row was refused.
  EXPECT_EQ(errors[0].at("ERROR_RESPONSE"), std::to_string(tabsql::kResponseCommitted));
  // The row no longer exists, so every delta field in the packet row is NULL.
  for (const char* field : {"id", "name", "qty", "note"})
    EXPECT_EQ(errors[0].at(field), "NULL") << field;
  // Rows 2 and 3 are both gone: 2 deleted by a, 3 by b.
  EXPECT_EQ(Items(), (std::vector<std::vector<std::string>>{{"1", "'apple'", "5", "NULL"}}));
}

TEST_P(Conflicts, RefusalsGetTheirCodes) {
  struct Case {
    const char* what;
    const char* meanwhile;  // another user's statement between fetch and apply
    void (*edit)(Table&);
    int code;
    int category;
    std::string currentName;  // the row read back by key
  };
  // For the duplicate key, t inserts id 7 after its fetch, and the meanwhile statement inserts id
  // 7 before t applies. The name read back is that other row's 'other'. For the NOT NULL insert no
  // row 8 exists, so the name read back is NULL.
  const Case cases[] = {
      {"duplicate key", "INSERT INTO items VALUES (7, 'other', 1, NULL)",
       [](Table& t) { t.Insert({{"id", I(7)}, {"name", T("mine")}}); }, ERR_KEY_VIOLATION,
       tabsql::kCategoryKeyViolation, "'other'"},
      {"check", nullptr, [](Table& t) { t.Modify(I(2), {{"qty", I(-1)}}); }, ERR_CONSTRAINT_FAILED,
       tabsql::kCategoryConstraint, "'pear'"},
      {"not null", nullptr, [](Table& t) { t.Insert({{"id", I(8)}, {"qty", I(1)}}); },
       ERR_CONSTRAINT_FAILED, tabsql::kCategoryConstraint, "NULL"},
      {"not null on update", nullptr, [](Table& t) { t.Modify(I(3), {{"name", N()}}); },
       ERR_CONSTRAINT_FAILED, tabsql::kCategoryConstraint, "'plum'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table t;
    t.Fetch(*conn_, "items");
    c.edit(t);
    // The meanwhile statement runs after the edit and before the apply, as another user's would.
    if (c.meanwhile != nullptr) Exec(*conn_, c.meanwhile);
    ResolveResult result;
    ApplyOk(t, &result);
    EXPECT_FALSE(result.committed);
    const auto errors = PacketRows(result.errorPacket);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at("ERROR_CODE"), std::to_string(c.code));
    EXPECT_EQ(errors[0].at("ERROR_CATEGORY"), std::to_string(c.category));
    EXPECT_NE(errors[0].at("ERROR_MESSAGE"), "NULL");  // the database's own message
    EXPECT_EQ(errors[0].at("name"), c.currentName);
  }
  // Only the duplicate-key case's meanwhile row stays, since every delta rolled back: three seeded
  // rows plus id 7.
  EXPECT_EQ(Items().size(), 4u);
}

TEST_P(Conflicts, MaximumErrorCountDecidesTheCommit) {
  struct Case {
    int32_t maxErrors;
    bool committed;
    uint32_t errorRows;  // the resolver stops at the error that exceeds the maximum
    int32_t response;
  };
  // Worked through: with 0, the first error already exceeds the maximum, so one error row and a
  // rollback. With 1, the second error exceeds it, so two rows and a rollback. With 2, the maximum
  // is never exceeded and the delta commits with two error rows; -1 sets no maximum.
  const Case cases[] = {{0, false, 1, tabsql::kResponseRolledBack},
                        {1, false, 2, tabsql::kResponseRolledBack},
                        {2, true, 2, tabsql::kResponseCommitted},
                        {-1, true, 2, tabsql::kResponseCommitted}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxErrors);
    // Removes the rows 8 and 9 left by the previous case, so the meanwhile insert and the insert
    // of 9 start afresh.
    Exec(*conn_, "DELETE FROM items WHERE id > 3");
    Table t;
    t.Fetch(*conn_, "items");
    t.Modify(I(1), {{"qty", I(-5)}});      // refused: CHECK
    t.Insert({{"id", I(8)}, {"name", T("x")}});    // refused: inserted meanwhile
    t.Insert({{"id", I(9)}, {"name", T("fig")}});  // fine
    // Runs after the edits and before the apply, so the insert of 8 collides.
    Exec(*conn_, "INSERT INTO items VALUES (8, 'other', 1, NULL)");
    ResolveOptions options;
    options.maxErrors = c.maxErrors;
    ResolveResult result;
    ApplyOk(t, &result, options);
    EXPECT_EQ(result.committed, c.committed);
    const auto errors = PacketRows(result.errorPacket);
    ASSERT_EQ(errors.size(), c.errorRows);
    for (const auto& e : errors)
      EXPECT_EQ(e.at("ERROR_RESPONSE"), std::to_string(c.response));
    // Row 9, the one fine change, exists only when the delta committed.
    EXPECT_EQ(Rows(*conn_, "SELECT id FROM items WHERE id = 9").size(), c.committed ? 1u : 0u);
    // Row 1 keeps qty 5 in every case, because its CHECK-breaking change never goes in.
    EXPECT_EQ(Items()[0][2], "5");
  }
}

TEST_P(Conflicts, NullOriginalsCompareSafely) {
  Table a, b;
  a.Fetch(*conn_, "items");
  b.Fetch(*conn_, "items");
  // From NULL to a value with nobody in between: the NULL original matches.
  a.Modify(I(1), {{"note", T("first")}});
  ResolveResult first;
  ApplyOk(a, &first);
  EXPECT_EQ(first.errors, 0u);
  // The second user's NULL original no longer matches.
  b.Modify(I(1), {{"note", T("second")}});
  ResolveResult second;
  ApplyOk(b, &second);
  // a replaced the NULL that b read with 'first', so b's edit is refused.
  EXPECT_EQ(second.errors, 1u);
  // And a value set back to NULL.
  Table c;
  // c is fetched after a's commit, so row 1's original note is 'first', and setting it to NULL is
  // a value-to-NULL change.
  c.Fetch(*conn_, "items");
  c.Modify(I(1), {{"note", N()}});
  c.Modify(I(3), {{"qty", I(10)}});  // original note NULL, compared in mode all
  ResolveOptions all;
  all.mode = UpdateMode::kAll;
  ResolveResult third;
  // In mode all every column is compared, including row 3's NULL note, and both edits still go in
  // without error.
  ApplyOk(c, &third, all);
  EXPECT_EQ(third.errors, 0u);
  EXPECT_EQ(Items()[0], (std::vector<std::string>{"1", "'apple'", "5", "NULL"}));
  EXPECT_EQ(Items()[2], (std::vector<std::string>{"3", "'plum'", "10", "NULL"}));
}

TEST_P(Conflicts, ServerGeneratedValuesComeBack) {
  // db_->Pick chooses between the two statements: the first uses SQLite's AUTOINCREMENT, the
  // second PostgreSQL's SERIAL.
  Exec(*conn_, db_->Pick("CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                         " item VARCHAR(10), state VARCHAR(10) DEFAULT 'new')",
                         "CREATE TABLE orders (id SERIAL PRIMARY KEY, item VARCHAR(10),"
                         " state VARCHAR(10) DEFAULT 'new')"));
  Exec(*conn_, "INSERT INTO orders (item) VALUES ('first')");
  Table t;
  t.Fetch(*conn_, "orders");
  tabsql::TableContext context;
  ASSERT_TRUE(tabsql::ReadContext(t.ds, &context));
  // Only id is listed as generated; state's DEFAULT does not make it a generated column.
  EXPECT_EQ(context.generated, std::vector<std::string>{"id"});
  t.Insert({{"item", T("second")}});  // id and state left blank for the server
  // The negative ids -1 and -2 are provisional; the refresh packet returns the ids the database
  // stored.
  t.Insert({{"id", I(-1)}, {"item", T("third")}, {"state", T("rush")}});  // a provisional key
  t.Insert({{"id", I(-2)}, {"item", T("fourth")}});
  ResolveResult result;
  ApplyOk(t, &result);
  ASSERT_TRUE(result.committed);
  const auto refreshed = PacketRows(result.refreshPacket);
  // There is one refreshed row for each of the three inserts.
  ASSERT_EQ(refreshed.size(), 3u);
  std::map<std::string, std::string> idOf;
  for (const auto& row : refreshed) {
    // Each refreshed row points back to a delta row, never 0.
    EXPECT_NE(row.at("DELTA_RECORDNO"), "0");
    idOf[row.at("item")] = row.at("id");
    if (row.at("item") == "'second'") {
      EXPECT_EQ(row.at("state"), "'new'");
    }
  }
  // The ids are looked up through idOf because the server chooses them. The expected order assumes
  // they ascend in insert order.
  EXPECT_EQ(Rows(*conn_, "SELECT id, item, state FROM orders ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"1", "'first'", "'new'"},
                                                   {idOf["'second'"], "'second'", "'new'"},
                                                   {idOf["'third'"], "'third'", "'rush'"},
                                                   {idOf["'fourth'"], "'fourth'", "'new'"}}));
}

// Each test runs once per backend, and the backend name becomes the test name's suffix.
INSTANTIATE_TEST_SUITE_P(Backends, Conflicts, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
