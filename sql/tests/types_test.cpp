// Every column type the provider maps, fetched, edited, applied and fetched again; and names
// and values that must stay data.
#include <algorithm>

#include "sql_support.h"
#include "tabcore/expression.h"

namespace {

using namespace sqltest;

class Types : public DatabaseTest {};

struct Column {
  const char* name;
  const char* sqlite;
  const char* postgresql;
  uint32_t fieldType;
  SqlValue first;   // put in by SQL
  SqlValue second;  // put in through the dataset
  std::string shown;  // first as the dataset shows it
};

std::vector<Column> Columns() {
  const std::string memo(300, 'm');
  return {
      // SQLite's INTEGER is 64 bits wide but its values fit 32: a 32-bit field, as in PostgreSQL.
      {"id", "INTEGER PRIMARY KEY", "INTEGER PRIMARY KEY", FLDTYPE_INT32, I(1), I(2), "1"},
      {"b", "BOOLEAN", "BOOLEAN", FLDTYPE_BOOL16, I(1), I(0), "1"},
      {"i16", "SMALLINT", "SMALLINT", FLDTYPE_INT16, I(-300), I(32767), "-300"},
      {"i32", "MEDIUMINT", "INTEGER", FLDTYPE_INT32, I(100000), I(-2147483647 - 1), "100000"},
      {"i64", "BIGINT", "BIGINT", FLDTYPE_INT64, I(5000000000), I(-5000000000), "5000000000"},
      {"f", "DOUBLE PRECISION", "DOUBLE PRECISION", FLDTYPE_FLOAT, SqlValue::Float(0.1),
       SqlValue::Float(-2.5e300), "0.10000000000000001"},
      {"n", "NUMERIC(10,2)", "NUMERIC(10,2)", FLDTYPE_BCD, T("-1234.50"), T("99999999.99"),
       "'-1234.50'"},
      {"s", "VARCHAR(12)", "VARCHAR(12)", FLDTYPE_STRING, T("it's; \xC3\xBC "), T(""),
       "'it's; \xC3\xBC '"},
      {"d", "DATE", "DATE", FLDTYPE_DATE, T("2024-02-29"), T("0001-01-01"), "'2024-02-29'"},
      {"t", "TIME", "TIME", FLDTYPE_TIME, T("13:45:30.250"), T("00:00:00"), "'13:45:30.250'"},
      {"ts", "TIMESTAMP", "TIMESTAMP", FLDTYPE_TIMESTAMP, T("1999-12-31 23:59:59.500"),
       T("2038-01-19 03:14:08"), "'1999-12-31 23:59:59.500'"},
      {"bl", "BLOB", "BYTEA", FLDTYPE_BLOB, SqlValue::Blob(std::string("\0\1\xFF", 3)),
       SqlValue::Blob("abc"), "x'0001ff'"},
      {"memo", "TEXT", "TEXT", FLDTYPE_BLOB, T(memo), T("short"), "'" + memo + "'"},
  };
}

TEST_P(Types, EveryTypeRoundTrips) {
  const bool sqlite = GetParam() == "sqlite";
  const auto columns = Columns();
  std::string create = "CREATE TABLE everything (", insert = "INSERT INTO everything VALUES (";
  std::vector<SqlValue> values;
  for (size_t i = 0; i < columns.size(); ++i) {
    create += std::string(i > 0 ? ", " : "") + columns[i].name + " " +
              (sqlite ? columns[i].sqlite : columns[i].postgresql);
    insert += (i > 0 ? ", " : "") + conn_->Placeholder(static_cast<int>(i + 1));
    values.push_back(columns[i].first);
  }
  Exec(*conn_, create + ")");
  Exec(*conn_, insert + ")", values);

  Table t;
  t.Fetch(*conn_, "everything");
  ASSERT_EQ(t.descs.size(), columns.size());
  ASSERT_TRUE(t.Find(I(1)));
  for (size_t i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE(columns[i].name);
    EXPECT_EQ(t.descs[i].fieldType, columns[i].fieldType);
    EXPECT_EQ(Show(t.Get(static_cast<uint32_t>(i + 1))), columns[i].shown);
  }
  EXPECT_EQ(t.descs[6].width, 10u);  // NUMERIC(10,2)
  EXPECT_EQ(t.descs[6].decimals, 2u);
  EXPECT_EQ(t.descs[7].width, 12u);  // VARCHAR(12)
  EXPECT_EQ(t.descs[12].subType, tabsql::kSubTypeText);

  // Row 2 through the dataset, and row 1 changed in every field but its key.
  std::map<std::string, SqlValue> second, changed;
  for (const auto& c : columns) {
    second[c.name] = c.second;
    if (std::string(c.name) != "id") changed[c.name] = c.second;
  }
  t.Insert(second);
  t.Modify(I(1), changed);
  tabsql::ResolveResult result;
  const tabsql::SqlStatus status = Apply(*conn_, t, &result);
  ASSERT_TRUE(status.ok()) << status.message;
  ASSERT_EQ(result.errors, 0u) << PacketRows(result.errorPacket)[0].at("ERROR_MESSAGE");

  Table again;
  again.Fetch(*conn_, "everything");
  auto rows = again.All();
  auto expected = t.All();
  std::sort(rows.begin(), rows.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows, expected);
}

// An integer column becomes the narrowest of its width that holds every fetched value, so that
// the usual keys are 32-bit fields that filters and constraints compare; a value beyond 32 bits
// widens the field to 64.
TEST_P(Types, IntegerFieldsFitTheirValues) {
  // SQLite's INTEGER takes the value beyond 32 bits and widens; PostgreSQL's needs BIGINT.
  const bool sqlite = GetParam() == "sqlite";
  Exec(*conn_, std::string("CREATE TABLE nums (id INTEGER PRIMARY KEY, small INTEGER, big ") +
                   (sqlite ? "INTEGER" : "BIGINT") + ")");
  Exec(*conn_, "INSERT INTO nums VALUES (1, 7, 5000000000), (2, 8, 3)");
  Table t;
  TDSBASE* made = nullptr;
  ASSERT_TRUE(tabsql::FetchTable(*conn_, {"nums"}, &made).ok());
  t.Adopt(made);
  ASSERT_EQ(t.descs.size(), 3u);
  EXPECT_EQ(t.descs[0].fieldType, FLDTYPE_INT32);
  EXPECT_EQ(t.descs[1].fieldType, FLDTYPE_INT32);
  EXPECT_EQ(t.descs[2].fieldType, FLDTYPE_INT64);
  const tabcore::ParseResult filter = tabcore::ParseExpression("id = 2");
  ASSERT_TRUE(filter.ok);
  uint32_t id = 0;
  ASSERT_EQ(t.cursor->AddFilter(filter.block.data(), static_cast<uint32_t>(filter.block.size()), &id),
            ERR_NONE);
  uint32_t count = 0;
  ASSERT_EQ(t.cursor->GetRecordCount(&count), ERR_NONE);
  EXPECT_EQ(count, 1u);
}

TEST_P(Types, HostileNamesAndValuesStayData) {
  const std::string table = "we\"ird; DROP TABLE items;--";
  const std::string key = "i\"d", semi = "na;me", unicode = "\xC3\xBCn\xC3\xAF c\xC3\xB6" "d\xC3\xA9",
                    longName = "a_column_name_longer_than_a_field_name_may_be";
  auto q = [&](const std::string& name) { return conn_->QuoteIdentifier(name); };
  Exec(*conn_, "CREATE TABLE items (id INTEGER PRIMARY KEY)");
  Exec(*conn_, "CREATE TABLE " + q(table) + " (" + q(key) + " INTEGER PRIMARY KEY, " + q(semi) +
                   " VARCHAR(40), " + q(unicode) + " VARCHAR(40), " + q(longName) +
                   " INTEGER)");
  const std::string evil = "O'Brien\"; DROP TABLE items; --";
  const std::string kanji = "\xE6\x97\xA5\xE6\x9C\xAC \xE2\x9C\x93";
  Exec(*conn_, "INSERT INTO " + q(table) + " VALUES (1, " + conn_->Placeholder(1) + ", " +
                   conn_->Placeholder(2) + ", 10)",
       {T(evil), T(kanji)});

  Table t;
  TDSBASE* made = nullptr;
  ASSERT_TRUE(tabsql::FetchTable(*conn_, {table}, &made).ok());
  t.Adopt(made);
  t.target = {table};
  ASSERT_EQ(t.descs.size(), 4u);
  EXPECT_EQ(std::string(t.descs[3].name), longName.substr(0, 31));
  EXPECT_EQ(t.All(), (std::vector<std::vector<std::string>>{
                         {"1", "'" + evil + "'", "'" + kanji + "'", "10"}}));
  t.Modify(I(1), {{semi, T(kanji + "'; --")}, {t.descs[3].name, I(11)}});
  t.Insert({{key, I(2)}, {semi, T("'); DELETE FROM items; --")}, {unicode, T(evil)}});
  tabsql::ResolveResult result;
  const tabsql::SqlStatus status = Apply(*conn_, t, &result);
  ASSERT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(result.errors, 0u);
  EXPECT_EQ(Rows(*conn_, "SELECT * FROM " + q(table) + " ORDER BY 1"),
            (std::vector<std::vector<std::string>>{
                {"1", "'" + kanji + "'; --'", "'" + kanji + "'", "11"},
                {"2", "''); DELETE FROM items; --'", "'" + evil + "'", "NULL"}}));
  EXPECT_EQ(Rows(*conn_, "SELECT count(*) FROM items"),
            (std::vector<std::vector<std::string>>{{"0"}}));

  // A query's parameter is a value too.
  tabsql::FetchOptions options;
  options.table = {table};
  ASSERT_TRUE(tabsql::FetchQuery(*conn_,
                                 "SELECT * FROM " + q(table) + " WHERE " + q(semi) + " = " +
                                     conn_->Placeholder(1),
                                 {T("'); DELETE FROM items; --")}, options, &made)
                  .ok());
  t.Adopt(made);
  EXPECT_EQ(t.All().size(), 1u);
}

TEST_P(Types, TimesStoredFinerOrSpelledOtherwiseStillMatch) {
  // Microseconds (PostgreSQL's default precision), or text another program wrote to SQLite.
  Exec(*conn_, "CREATE TABLE stamps (id INTEGER PRIMARY KEY, ts TIMESTAMP, t TIME, n INTEGER)");
  Exec(*conn_, db_->Pick("INSERT INTO stamps VALUES (1, '2024-01-01T10:00:00', '10:00', 0),"
                         " (2, '2024-01-01 10:00:00.123456', '10:00:00.999999', 0)",
                         "INSERT INTO stamps VALUES (1, '2024-01-01 10:00:00', '10:00', 0),"
                         " (2, '2024-01-01 10:00:00.123456', '10:00:00.999999', 0)"));
  Table t;
  t.Fetch(*conn_, "stamps");
  ASSERT_TRUE(t.Find(I(2)));
  EXPECT_EQ(Show(t.Get("ts")), "'2024-01-01 10:00:00.123'");
  EXPECT_EQ(Show(t.Get("t")), "'10:00:01'");
  t.Modify(I(1), {{"n", I(1)}});
  t.Modify(I(2), {{"n", I(2)}});
  tabsql::ResolveOptions all;
  all.mode = tabsql::UpdateMode::kAll;  // the times are compared too
  tabsql::ResolveResult result;
  ASSERT_TRUE(Apply(*conn_, t, &result, all).ok());
  EXPECT_EQ(result.errors, 0u);
  EXPECT_EQ(Rows(*conn_, "SELECT n FROM stamps ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
  // A time another user changed still counts as changed.
  Table u;
  u.Fetch(*conn_, "stamps");
  Exec(*conn_, "UPDATE stamps SET ts = '2024-01-01 10:00:00.124' WHERE id = 2");
  u.Modify(I(2), {{"n", I(3)}});
  ASSERT_TRUE(Apply(*conn_, u, &result, all).ok());
  EXPECT_EQ(result.errors, 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, Types, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
