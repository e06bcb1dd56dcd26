// Conversions of dates, times, timestamps and decimals; the table context; connection URLs and
// their passwords.
#include <string.h>

#include "sql/context.h"
#include "sql/values.h"
#include "sql_support.h"

namespace {

using namespace tabsql;

TEST(Values, DatesTimesAndTimestampsReadAndWriteBack) {
  struct Case {
    const char* text;
    bool ok;
    const char* back;  // as written back (null: the same text)
  };
  const Case dates[] = {{"2024-02-29", true, nullptr}, {"0001-01-01", true, nullptr},
                        {"9999-12-31", true, nullptr}, {"2023-02-29", false, nullptr},
                        {"2024-13-01", false, nullptr}, {"0000-01-01", false, nullptr},
                        {"2024-1-01", false, nullptr},  {"2024-01-01x", false, nullptr}};
  for (const Case& c : dates) {
    int32_t date = 0;
    EXPECT_EQ(ParseDate(c.text, &date), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(FormatDate(date), c.back != nullptr ? c.back : c.text);
    }
  }
  const Case times[] = {{"13:45:30.250", true, nullptr}, {"00:00:00", true, nullptr},
                        {"23:59:59.999999", true, "23:59:59.999"},
                        {"10:00:00.1235", true, "10:00:00.124"}, {"10:00:00.1234", true, "10:00:00.123"}, {"12:30", true, "12:30:00"},
                        {"10:00:00+00", true, "10:00:00"}, {"24:00:00", false, nullptr},
                        {"12:60:00", false, nullptr}, {"12:00:00.", false, nullptr}};
  for (const Case& c : times) {
    int32_t time = 0;
    EXPECT_EQ(ParseTime(c.text, &time), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(FormatTime(time), c.back != nullptr ? c.back : c.text);
    }
  }
  const Case stamps[] = {{"1999-12-31 23:59:59.500", true, nullptr},
                         {"2024-06-01T08:00:00Z", true, "2024-06-01 08:00:00"},
                         {"2024-06-01 08:00:00+00", true, "2024-06-01 08:00:00"},
                         {"2024-06-01", true, "2024-06-01 00:00:00"},
                         {"2024-02-29 23:59:59.9996", true, "2024-03-01 00:00:00"},
                         {"2024-06-01 8:00:00", false, nullptr},
                         {"2024-06-01 08:00:00 junk", false, nullptr}};
  for (const Case& c : stamps) {
    double stamp = 0;
    EXPECT_EQ(ParseTimestamp(c.text, &stamp), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(FormatTimestamp(stamp), c.back != nullptr ? c.back : c.text);
    }
  }
}

TEST(Values, DecimalsFitTheirPrecisionAndScale) {
  struct Case {
    const char* text;
    uint32_t precision, scale;
    const char* back;  // null: refused
  };
  const Case cases[] = {
      {"-1234.50", 10, 2, "-1234.50"}, {"3", 5, 2, "3.00"},         {"0.125", 4, 2, "0.12"},
      {"-0.00", 4, 2, "0.00"},         {"99999999.99", 10, 2, "99999999.99"},
      {"123456789", 10, 2, nullptr},   {"1e3", 10, 2, nullptr},     {"", 10, 2, nullptr},
      {"12.5", 3, 0, "12"},            {"000012", 2, 0, "12"},      {"+7.1", 9, 1, "7.1"},
      {"1.5", 65, 1, nullptr}};
  for (const Case& c : cases) {
    uint8_t bcd[40] = {};
    const bool ok = ParseDecimal(c.text, c.precision, c.scale, bcd);
    EXPECT_EQ(ok, c.back != nullptr) << c.text;
    if (ok) {
      EXPECT_EQ(FormatDecimal(bcd), c.back) << c.text;
    }
  }
  uint32_t whole = 0, fraction = 0;
  EXPECT_TRUE(DecimalShape("-0012.340", &whole, &fraction));
  EXPECT_EQ(whole, 2u);
  EXPECT_EQ(fraction, 3u);
  EXPECT_EQ(FormatDouble(0.1), "0.1");
  EXPECT_EQ(FormatDouble(1.0 / 3), "0.3333333333333333");
  EXPECT_EQ(FormatDouble(2.5), "2.5");
}

TEST(Values, ContextKeepsEveryNameExactly) {
  TableContext context;
  context.table = {"sch.ema", "ta,ble;=%"};
  context.key = {"k1", "k,2"};
  context.generated = {"k1"};
  context.columns = {"k1", "", "k,2", "\xC3\xBC \"q\"", "a%20b"};
  const std::string text = EncodeContext(context);
  EXPECT_EQ(text.find(' ', 8), std::string::npos);  // nothing of a name is left unencoded
  TableContext back;
  ASSERT_TRUE(DecodeContext(text, &back));
  EXPECT_EQ(back.table, context.table);
  EXPECT_EQ(back.key, context.key);
  EXPECT_EQ(back.columns, context.columns);
  EXPECT_EQ(back.generated, context.generated);
  ASSERT_TRUE(DecodeContext("tabsql 1;table=t;key=a;columns=a,b", &back));  // no generated list
  EXPECT_TRUE(back.generated.empty());
  EXPECT_EQ(back.key, std::vector<std::string>{"a"});
  for (const char* bad : {"", "tabsql 2;table=a;key=;columns=a", "tabsql 1;table=a;columns=a",
                          "tabsql 1;table=a%2;key=;columns=a", "tabsql 1;table=;key=;columns=a",
                          "tabsql 1;table=a b;key=;columns=a"})
    EXPECT_FALSE(DecodeContext(bad, &back)) << bad;
}

TEST(Values, PasswordsNeverShow) {
  struct Case {
    const char* url;
    const char* redacted;
  };
  const Case cases[] = {
      {"postgresql://ann:s3cret@db.example/prod", "postgresql://ann:***@db.example/prod"},
      {"postgres://ann@db/prod?sslmode=require&password=s3cret",
       "postgres://ann@db/prod?sslmode=require&password=***"},
      {"host=db user=ann password=s3cret dbname=prod", "host=db user=ann password=*** dbname=prod"},
      {"host=db password = 's3 cret' dbname=prod", "host=db password = *** dbname=prod"},
      {"host=db passfile=/x/pgpass", "host=db passfile=/x/pgpass"},
      {"sqlite:/tmp/a.db", "sqlite:/tmp/a.db"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RedactUrl(c.url), c.redacted);
  SqlError error;
  EXPECT_EQ(Connect("mysql://ann:s3cret@db/prod", &error), nullptr);
  EXPECT_EQ(error.message.find("s3cret"), std::string::npos) << error.message;
  EXPECT_EQ(Connect("sqlite:", &error), nullptr);
}

TEST(Values, SqliteRunsOneStatementWithItsParameters) {
  SqlError error;
  auto db = Connect("sqlite::memory:", &error);
  ASSERT_NE(db, nullptr) << error.message;
  EXPECT_FALSE(db->Run("CREATE TABLE a (x); CREATE TABLE b (y)", {}, nullptr, &error));
  EXPECT_TRUE(db->Run("CREATE TABLE a (x)", {}, nullptr, &error));
  EXPECT_FALSE(db->Run("INSERT INTO a VALUES (?)", {}, nullptr, &error));  // a value is missing
  EXPECT_EQ(db->QuoteIdentifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(db->QuoteIdentifier(std::string("a\0b", 3)), "");
}

TEST(ConnectionPostgresql, UrlAndKeywordFormsReachTheServer) {
  const char* file = getenv("TABCORE_PG_CONNFILE");
  if (file == nullptr) GTEST_SKIP() << "no PostgreSQL server for this run";
  std::ifstream in(file);
  std::string conninfo;
  ASSERT_TRUE(std::getline(in, conninfo));
  // host=DIR port=P user=U dbname=D passfile=F as a URL.
  std::map<std::string, std::string> keys;
  size_t at = 0;
  while (at < conninfo.size()) {
    size_t end = conninfo.find(' ', at);
    if (end == std::string::npos) end = conninfo.size();
    const std::string pair = conninfo.substr(at, end - at);
    const size_t eq = pair.find('=');
    keys[pair.substr(0, eq)] = pair.substr(eq + 1);
    at = end + 1;
  }
  const std::string url = "postgresql://" + keys["user"] + "@/" + keys["dbname"] + "?host=" +
                          keys["host"] + "&port=" + keys["port"] + "&passfile=" + keys["passfile"];
  for (const std::string& form : {conninfo, url}) {
    SqlError error;
    auto db = Connect(form, &error);
    ASSERT_NE(db, nullptr) << error.message;
    SqlResult result;
    ASSERT_TRUE(db->Run("SELECT 1 + " + db->Placeholder(1), {SqlValue::Int(2)}, &result, &error));
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0][0].i, 3);
  }
}

TEST(ConnectionPostgresql, AWrongPasswordIsNotEchoed) {
  const char* file = getenv("TABCORE_PG_CONNFILE");
  if (file == nullptr) GTEST_SKIP() << "no PostgreSQL server for this run";
  std::ifstream in(file);
  std::string conninfo;
  ASSERT_TRUE(std::getline(in, conninfo));
  // The same server and role, a wrong password instead of the password file.
  const size_t passfile = conninfo.find(" passfile=");
  ASSERT_NE(passfile, std::string::npos);
  conninfo = conninfo.substr(0, passfile) + " password=Wr0ngSecret-42";
  SqlError error;
  EXPECT_EQ(Connect(conninfo, &error), nullptr);
  EXPECT_NE(error.message, "");
  EXPECT_EQ(error.message.find("Wr0ngSecret"), std::string::npos) << error.message;
}

}  // namespace
