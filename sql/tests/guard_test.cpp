// What a delta may write: only the table the host names (never a system catalogue, whatever the
// host or the delta says), only the columns the host allows, its key the table's primary key,
// and no more changes or deletions than the caps. Every refused delta leaves the database as it
// was: nothing of it ran.
#include <unistd.h>

#include <functional>

#include "sql_support.h"

namespace {

using namespace sqltest;
using tabsql::Refusal;
using tabsql::ResolveOptions;
using tabsql::ResolveResult;

class Guard : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (!Ready()) return;
    Exec(*conn_,
         "CREATE TABLE users (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER,"
         " pwhash VARCHAR(40), is_admin INTEGER)");
    Exec(*conn_, "CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20))");
    Seed(30);
  }

  // Users 1..n: name un, qty n, pwhash hn, is_admin 0.
  void Seed(int n) {
    Exec(*conn_, "DELETE FROM users");
    Exec(*conn_, db_->Pick("WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g"
                           " WHERE n < " +
                               std::to_string(n) +
                               ") INSERT INTO users"
                               " SELECT n, 'u' || n, n, 'h' || n, 0 FROM g",
                           "INSERT INTO users SELECT n, 'u' || n, n, 'h' || n, 0"
                           " FROM generate_series(1, " +
                               std::to_string(n) + ") n"));
  }

  // Resolves the table's delta with these options as they are (Apply pins the table's own).
  tabsql::SqlStatus ResolveAs(Table& t, const ResolveOptions& options, ResolveResult* result) {
    Packet delta;
    t.Delta(&delta);
    return tabsql::Resolve(*conn_, delta.p, options, result);
  }

  std::vector<std::vector<std::string>> Users() {
    return Rows(*conn_, "SELECT id, name, qty, pwhash, is_admin FROM users ORDER BY id");
  }

  // Applies and expects the refusal, with its message, and the table as it was.
  void ExpectRefused(Table& t, const ResolveOptions& options, Refusal why,
                     const std::string& message) {
    const auto before = Users();
    ResolveResult result;
    const tabsql::SqlStatus status = Apply(*conn_, t, &result, options);
    EXPECT_EQ(status.status, ERR_INVALID_PARAMETER);
    EXPECT_EQ(result.refusal, why);
    EXPECT_EQ(status.message, message);
    EXPECT_EQ(result.applied, 0u);
    EXPECT_EQ(Users(), before);
  }

  void ExpectApplied(Table& t, const ResolveOptions& options) {
    ResolveResult result;
    const tabsql::SqlStatus status = Apply(*conn_, t, &result, options);
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(result.refusal, Refusal::kNone);
    EXPECT_EQ(result.errors, 0u);
    EXPECT_TRUE(result.committed);
  }
};

ResolveOptions Pinned(const std::vector<std::string>& table) {
  ResolveOptions options;
  options.table = table;
  return options;
}

// A delta's table is its sender's claim: without a table of the host's nothing is written, and
// a delta for another table than the host's is refused.
TEST_P(Guard, OnlyTheTableTheHostNamesIsWritten) {
  Table t;
  t.Fetch(*conn_, "users");
  t.Modify(I(1), {{"is_admin", I(1)}});
  struct Case {
    std::vector<std::string> table;
    Refusal refusal;
    std::string message;
  };
  const Case cases[] = {
      {{},
       Refusal::kNoTable,
       "No table is given that the delta may write: the table a delta names is its sender's "
       "claim, so only the table the host names is written."},
      {{"items"},
       Refusal::kOtherTable,
       "The delta names the table users, not items, the one it may write."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ResolveResult result;
    const auto before = Users();
    const tabsql::SqlStatus status = ResolveAs(t, Pinned(c.table), &result);
    EXPECT_EQ(status.status, ERR_INVALID_PARAMETER);
    EXPECT_EQ(result.refusal, c.refusal);
    EXPECT_EQ(status.message, c.message);
    EXPECT_EQ(Users(), before);
  }
  ExpectApplied(t, Pinned({"users"}));
  EXPECT_EQ(Users()[0][4], "1");
}

// The delta of a query on a system catalogue, its changes meant for that catalogue: refused
// whatever table the host names, however the name is spelled, and the catalogue unchanged.
TEST_P(Guard, SystemCataloguesAreNeverWritten) {
  struct Case {
    std::vector<std::string> table;
    Refusal refusal;
    std::string shown;  // the table as the message names it
  };
  std::vector<Case> cases;
  std::string check;  // a query of the value the delta would change
  std::string role;
  Table t;
  if (GetParam() == "sqlite") {
    // On SQLite: sqlite_sequence, which numbers AUTOINCREMENT keys.
    Exec(*conn_, "CREATE TABLE seq (id INTEGER PRIMARY KEY AUTOINCREMENT, v INTEGER)");
    Exec(*conn_, "INSERT INTO seq (v) VALUES (1)");
    tabsql::FetchOptions options;
    options.table = {"sqlite_sequence"};
    options.key = {"name"};
    t.Query(*conn_, "SELECT name, seq FROM sqlite_sequence", options);
    t.Modify(T("seq"), {{"seq", I(-100)}});
    check = "SELECT seq FROM sqlite_sequence WHERE name = 'seq'";
    cases = {{{"sqlite_sequence"}, Refusal::kSystemTable, "sqlite_sequence"},
             {{"main", "sqlite_sequence"}, Refusal::kSystemTable, "main.sqlite_sequence"},
             {{"SQLITE_SEQUENCE"}, Refusal::kSystemTable, "SQLITE_SEQUENCE"},
             {{"temp", "Sqlite_Master"}, Refusal::kSystemTable, "temp.Sqlite_Master"},
             {{"sqlite_schema"}, Refusal::kSystemTable, "sqlite_schema"},
             {{"items"}, Refusal::kOtherTable, ""},
             {{}, Refusal::kNoTable, ""}};
  } else {
    // On PostgreSQL: an ordinary role, and a delta of pg_authid that makes it a superuser (the
    // test's connection is one, so nothing but the resolver stands in the way).
    role = "tabcore_guard_" + std::to_string(getpid());
    Exec(*conn_, "DROP ROLE IF EXISTS " + role);
    Exec(*conn_, "CREATE ROLE " + role + " LOGIN PASSWORD 'app-secret'");
    tabsql::FetchOptions options;
    options.table = {"pg_catalog", "pg_authid"};
    options.key = {"oid"};
    t.Query(*conn_, "SELECT rolname, oid, rolsuper FROM pg_catalog.pg_authid WHERE rolname = $1",
            options, {T(role)});
    t.Modify(T(role), {{"rolsuper", I(1)}});
    check = "SELECT rolsuper FROM pg_authid WHERE rolname = '" + role + "'";
    cases = {{{"pg_catalog", "pg_authid"}, Refusal::kSystemTable, "pg_catalog.pg_authid"},
             {{"pg_authid"}, Refusal::kSystemTable, "pg_authid"},
             {{"PG_CATALOG", "pg_authid"}, Refusal::kSystemTable, "PG_CATALOG.pg_authid"},
             {{"Pg_Authid"}, Refusal::kSystemTable, "Pg_Authid"},
             {{"information_schema", "sql_features"},
              Refusal::kSystemTable,
              "information_schema.sql_features"},
             {{"users"}, Refusal::kOtherTable, ""},
             {{}, Refusal::kNoTable, ""}};
  }
  const auto before = Rows(*conn_, check);
  ASSERT_EQ(before.size(), 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    ResolveResult result;
    const tabsql::SqlStatus status = ResolveAs(t, Pinned(c.table), &result);
    EXPECT_EQ(status.status, ERR_INVALID_PARAMETER);
    EXPECT_EQ(result.refusal, c.refusal) << status.message;
    if (c.refusal == Refusal::kSystemTable) {
      EXPECT_EQ(status.message, "The table " + c.shown +
                                    " is a system catalogue of the database; no delta may write "
                                    "it.");
    }
    EXPECT_EQ(Rows(*conn_, check), before);
  }
  if (GetParam() == "postgresql") {
    // A name without schema is judged by where the search_path takes it.
    Exec(*conn_, "SET search_path = information_schema, pg_catalog");
    ResolveResult result;
    const tabsql::SqlStatus status = ResolveAs(t, Pinned({"sql_features"}), &result);
    EXPECT_EQ(result.refusal, Refusal::kSystemTable);
    EXPECT_EQ(status.message,
              "The table sql_features (information_schema.sql_features) is a "
              "system catalogue of the database; no delta may write it.");
    Exec(*conn_, "RESET search_path");
    EXPECT_EQ(Rows(*conn_, check), (std::vector<std::vector<std::string>>{{"0"}}));
    Exec(*conn_, "DROP ROLE " + role);
  }
}

TEST_P(Guard, OnlyTheAllowedColumnsAreWritten) {
  struct Case {
    const char* what;
    std::vector<std::string> columns;
    std::function<void(Table&)> edit;
    std::string refusal;  // the message; empty when the delta goes in
  };
  const Case cases[] = {
      {"an allowed column",
       {"qty"},
       [](Table& t) {
         t.Modify(I(1), {{"qty", I(9)}});
       },
       ""},
      {"another column",
       {"qty"},
       [](Table& t) {
         t.Modify(I(1), {{"pwhash", T("mine")}});
       },
       "The delta writes the column pwhash (delta row 2), which is not among those it may "
       "write: qty."},
      {"one bad change among good ones",
       {"qty", "name"},
       [](Table& t) {
         t.Modify(I(1), {{"qty", I(9)}});
         t.Modify(I(2), {{"name", T("x")}, {"is_admin", I(1)}});
       },
       "The delta writes the column is_admin (delta row 4), which is not among those it may "
       "write: qty, name."},
      {"an insert writes its key",
       {"name", "qty"},
       [](Table& t) {
         t.Insert({{"id", I(99)}, {"name", T("new")}});
       },
       "The delta writes the column id (delta row 1), which is not among those it may write: "
       "name, qty."},
      {"an insert of allowed columns",
       {"id", "name", "qty"},
       [](Table& t) {
         t.Insert({{"id", I(99)}, {"name", T("new")}});
       },
       ""},
      {"a deletion writes no column", {"qty"}, [](Table& t) { t.Delete(I(3)); }, ""},
      {"no list: every column",
       {},
       [](Table& t) {
         t.Modify(I(1), {{"pwhash", T("x")}});
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seed(30);
    Table t;
    t.Fetch(*conn_, "users");
    c.edit(t);
    ResolveOptions options;
    options.columns = c.columns;
    if (c.refusal.empty())
      ExpectApplied(t, options);
    else
      ExpectRefused(t, options, Refusal::kColumn, c.refusal);
  }
}

TEST_P(Guard, TheKeyMustBeThePrimaryKey) {
  Table t;
  tabsql::FetchOptions options;
  options.table = {"users"};
  options.key = {"name"};
  t.Query(*conn_, "SELECT * FROM users", options);
  t.Modify(I(1), {{"qty", I(0)}});
  ExpectRefused(t, {}, Refusal::kKey,
                "The delta's key (name) is not the table's primary key (id).");
}

TEST_P(Guard, ChangesAndDeletionsAreCapped) {
  struct Case {
    int deletes, modifies;
    int32_t maxChanges, maxDeletes;
    Refusal refusal;
    std::string message;
  };
  const Case cases[] = {
      {30, 0, -1, 29, Refusal::kTooManyDeletes,
       "The delta deletes 30 rows, more than the 29 a delta may delete."},
      {1, 0, -1, 0, Refusal::kTooManyDeletes,
       "The delta deletes 1 row, more than the 0 a delta may delete."},
      {10, 20, 29, -1, Refusal::kTooManyChanges,
       "The delta holds 30 changes, more than the 29 a delta may hold."},
      {30, 0, -1, 30, Refusal::kNone, ""},
      {10, 20, 30, 10, Refusal::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Seed(30);
    Table t;
    t.Fetch(*conn_, "users");
    for (int id = 1; id <= c.deletes; ++id)
      t.Delete(I(id));
    for (int id = 30; id > 30 - c.modifies; --id)
      t.Modify(I(id), {{"qty", I(0)}});
    ResolveOptions options;
    options.maxChanges = c.maxChanges;
    options.maxDeletes = c.maxDeletes;
    if (c.refusal == Refusal::kNone)
      ExpectApplied(t, options);
    else
      ExpectRefused(t, options, c.refusal, c.message);
  }

  // The defaults: 10,000 changes and 1,000 deletions.
  const ResolveOptions defaults;
  EXPECT_EQ(defaults.maxChanges, 10000);
  EXPECT_EQ(defaults.maxDeletes, 1000);
  Seed(1001);
  Table all;
  all.Fetch(*conn_, "users");
  for (int id = 1; id <= 1001; ++id)
    all.Delete(I(id));
  ExpectRefused(all, {}, Refusal::kTooManyDeletes,
                "The delta deletes 1001 rows, more than the 1000 a delta may delete.");
  Table many;
  many.Fetch(*conn_, "items");
  for (int id = 1; id <= 10001; ++id)
    many.Insert({{"id", I(id)}});
  ResolveResult result;
  const tabsql::SqlStatus status = Apply(*conn_, many, &result);
  EXPECT_EQ(result.refusal, Refusal::kTooManyChanges);
  EXPECT_EQ(status.message, "The delta holds 10001 changes, more than the 10000 a delta may hold.");
  EXPECT_EQ(Rows(*conn_, "SELECT count(*) FROM items"),
            (std::vector<std::vector<std::string>>{{"0"}}));
}

INSTANTIATE_TEST_SUITE_P(Backends, Guard, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
