// Passwords never reach a message: a table of passwords with the characters that broke the old
// redaction ('/', '@', '%', quotes, blanks, newlines, backslashes), each written in every way a
// connection string can hold it, and every message that could repeat it: the string itself, a
// database client's message that echoes the string or the password, plain messages that must
// stay as they are. Then real connections to the run's PostgreSQL server with those passwords.
#include <unistd.h>

#include "sql_support.h"

namespace {

using namespace sqltest;

const std::vector<std::string> kPasswords = {
    "pa/ss",      "p@ss@word", "100%",        "%41%zz",      "it's",
    "say \"hi\"", "two words", "line\nbreak", "back\\slash", "/@% '\"\n\\mix"};

std::string Encoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A keyword value in single quotes, as libpq reads it.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// A keyword value without quotes: blanks, quotes and backslashes escaped.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (isspace(static_cast<unsigned char>(c)) || c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

struct Form {
  const char* what;
  std::string url;
  std::string written;  // the password as the string spells it
};

// Every way a connection string to db.example, user ann, database prod, holds the password.
std::vector<Form> Forms(const std::string& p) {
  return {
      {"URL, raw", "postgresql://ann:" + p + "@db.example/prod", p},
      {"URL, percent-encoded", "postgresql://ann:" + Encoded(p) + "@db.example/prod", Encoded(p)},
      {"URL query", "postgresql://ann@db.example/prod?sslmode=disable&password=" + Encoded(p),
       Encoded(p)},
      {"keywords, quoted", "host=db.example user=ann password=" + Quoted(p) + " dbname=prod",
       Quoted(p)},
      {"keywords, after a newline",
       "host=db.example user=ann\npassword=" + Quoted(p) + "\ndbname=prod", Quoted(p)},
      {"keywords, escaped", "host=db.example user=ann password=" + Escaped(p) + " dbname=prod",
       Escaped(p)},
      {"keywords, as typed", "host=db.example user=ann password=" + p + " dbname=prod", p},
  };
}

TEST(Redact, NoSpellingOfAPasswordSurvives) {
  const std::string plain = "password authentication failed for user \"ann\"";
  for (const std::string& p : kPasswords) {
    for (const Form& form : Forms(p)) {
      SCOPED_TRACE(std::string(form.what) + ": " + form.url);
      const std::string messages[] = {
          form.url,
          "could not connect with \"" + form.url + "\": bad",
          "invalid percent-encoded token: \"" + form.written + "\"",
          "the server said: " + p + ".",
      };
      for (const std::string& message : messages) {
        const std::string out = tabsql::Redact(message, form.url);
        EXPECT_EQ(out.find(p), std::string::npos) << out;
        EXPECT_EQ(out.find(form.written), std::string::npos) << out;
        EXPECT_NE(out.find("***"), std::string::npos) << out;
      }
      // The message after the string is still there.
      const std::string echoed = tabsql::Redact(messages[1], form.url);
      EXPECT_EQ(echoed.substr(echoed.size() - 6), "\": bad") << echoed;
      // What is no secret stays.
      const std::string shown = tabsql::RedactUrl(form.url);
      EXPECT_NE(shown.find("ann"), std::string::npos) << shown;
      EXPECT_NE(shown.find("db.example"), std::string::npos) << shown;
      EXPECT_EQ(tabsql::Redact(plain, form.url), plain);
    }
  }
}

TEST(Redact, ShapesOfPasswordsAreHiddenWhoseverTheyAre) {
  const std::pair<std::string, std::string> cases[] = {
      {"postgresql://ann:pa/ss@db/prod", "postgresql://ann:***@db/prod"},
      {"postgres://ann:p@ss@db:5433/prod?sslmode=require",
       "postgres://ann:***@db:5433/prod?sslmode=require"},
      {"mysql://ann:s3cret@db/prod", "mysql://ann:***@db/prod"},
      {"postgresql://db/prod?user=ann&password=s3cret&sslmode=require",
       "postgresql://db/prod?user=ann&password=***&sslmode=require"},
      {"postgresql://ann@db/prod", "postgresql://ann@db/prod"},
      {"host=db user=password password = 'it\\'s x' dbname=prod",
       "host=db user=password password = *** dbname=prod"},
      {"host=db\tpassword=s3cret\ndbname=prod", "host=db\tpassword=***\ndbname=prod"},
      {"host=db passfile=/home/ann/.pgpass", "host=db passfile=/home/ann/.pgpass"},
      {"dbname='postgresql://ann:s3cret@db/prod'", "dbname='postgresql://ann:***@db/prod'"},
  };
  for (const auto& [url, shown] : cases)
    EXPECT_EQ(tabsql::RedactUrl(url), shown);
  // Another connection's URL or keywords in a message: hidden by their shape.
  EXPECT_EQ(
      tabsql::Redact("see postgresql://bob:hunter2@h/db and host=h password=x2 dbname=db", ""),
      "see postgresql://bob:***@h/db and host=h password=*** dbname=db");
}

// The run's server: an ordinary role whose password holds every awkward character connects
// through each spelling of it; wrong passwords of the table are answered without any trace of
// them, by libpq or by the refusal of a string whose password libpq would misread.
TEST(RedactPostgresql, ConnectionMessagesHoldNoPassword) {
  const char* file = getenv("TABCORE_PG_CONNFILE");
  if (file == nullptr) GTEST_SKIP() << "no PostgreSQL server for this run";
  std::ifstream in(file);
  std::string conninfo;
  ASSERT_TRUE(std::getline(in, conninfo)) << file;
  const size_t at = conninfo.find("host=");
  ASSERT_NE(at, std::string::npos);
  const std::string dir = conninfo.substr(at + 5, conninfo.find(' ', at) - at - 5);
  auto admin = TestDb::Open(conninfo);
  ASSERT_NE(admin, nullptr);
  const std::string role = "tabcore_redact_" + std::to_string(getpid());
  const std::string real = "r/@%' \"x\ny\\z";
  Exec(*admin, "DROP ROLE IF EXISTS " + role);
  Exec(*admin, "CREATE ROLE " + role + " LOGIN PASSWORD 'r/@%'' \"x\ny\\z'");
  const std::string keywords = "host=" + dir + " port=5432 user=" + role + " dbname=postgres";
  const std::string url = "postgresql://" + role + ":";
  const std::string where = "@/postgres?host=" + dir + "&port=5432";

  for (const std::string& good :
       {keywords + " password=" + Quoted(real), url + Encoded(real) + where}) {
    tabsql::SqlError error;
    EXPECT_NE(tabsql::Connect(good, &error), nullptr) << error.message;
  }
  for (const std::string& p : kPasswords) {
    const Form forms[] = {
        {"keywords, quoted", keywords + " password=" + Quoted(p), Quoted(p)},
        {"keywords, as typed", keywords + " password=" + p, p},
        {"URL, percent-encoded", url + Encoded(p) + where, Encoded(p)},
        {"URL, raw", url + p + where, p},
    };
    for (const Form& form : forms) {
      SCOPED_TRACE(std::string(form.what) + ": " + p);
      tabsql::SqlError error;
      EXPECT_EQ(tabsql::Connect(form.url, &error), nullptr);
      EXPECT_FALSE(error.message.empty());
      EXPECT_EQ(error.message.find(p), std::string::npos) << error.message;
      EXPECT_EQ(error.message.find(form.written), std::string::npos) << error.message;
    }
  }
  Exec(*admin, "DROP ROLE " + role);
}

}  // namespace
