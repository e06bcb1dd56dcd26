// The time-out of an apply: while another connection holds the lock the delta needs (SQLite's
// write lock, a PostgreSQL row lock), the apply gives up after the time-out, rolls everything
// back and says so; once the lock is free the same delta goes in.
#include "sql_support.h"

namespace {

using namespace sqltest;

class Timeouts : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (!Ready()) return;
    Exec(*conn_, "CREATE TABLE items (id INTEGER PRIMARY KEY, qty INTEGER)");
    Exec(*conn_, "INSERT INTO items VALUES (1, 5), (2, 7)");
  }
};

TEST_P(Timeouts, ALockHeldElsewhereEndsTheApplyAfterTheTimeOut) {
  const bool sqlite = GetParam() == "sqlite";
  Table t;
  t.Fetch(*conn_, "items");
  t.Modify(I(1), {{"qty", I(50)}});
  t.Modify(I(2), {{"qty", I(70)}});

  auto other = db_->Open();
  ASSERT_NE(other, nullptr);
  if (sqlite) {
    Exec(*other, "BEGIN IMMEDIATE");  // SQLite's write lock
  } else {
    Exec(*other, "BEGIN");
    Exec(*other, "UPDATE items SET qty = qty WHERE id = 2");  // row 2's lock
  }
  tabsql::ResolveOptions options;
  options.timeoutMs = 250;
  tabsql::ResolveResult result;
  const tabsql::SqlStatus status = Apply(*conn_, t, &result, options);
  EXPECT_EQ(status.status, ERR_NOT_APPLICABLE);
  EXPECT_EQ(status.error.kind, tabsql::SqlErrorKind::kTimeout);
  EXPECT_EQ(status.message,
            sqlite ? "The transaction cannot begin within the time-out of 0.25 s: database is "
                     "locked"
                   : "Delta row 4 was not applied within the time-out of 0.25 s, so nothing was: "
                     "canceling statement due to statement timeout");
  EXPECT_FALSE(result.committed);
  EXPECT_EQ(result.applied, 0u);
  Exec(*other, "ROLLBACK");
  const auto unchanged = std::vector<std::vector<std::string>>{{"1", "5"}, {"2", "7"}};
  EXPECT_EQ(Rows(*conn_, "SELECT id, qty FROM items ORDER BY id"), unchanged);
  // PostgreSQL's time-out was the transaction's (SET LOCAL), not the session's.
  if (!sqlite) {
    EXPECT_EQ(Rows(*conn_, "SHOW statement_timeout"),
              (std::vector<std::vector<std::string>>{{"'0'"}}));
  }

  ASSERT_TRUE(Apply(*conn_, t, &result, options).ok());
  EXPECT_TRUE(result.committed);
  EXPECT_EQ(Rows(*conn_, "SELECT id, qty FROM items ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"1", "50"}, {"2", "70"}}));
}

INSTANTIATE_TEST_SUITE_P(Backends, Timeouts, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
