// Helpers of the SQL tests: a scratch database of either backend, datasets edited through
// cursors, deltas and packets read back as rows.
#ifndef TABCORE_SQL_TESTS_SQL_SUPPORT_H
#define TABCORE_SQL_TESTS_SQL_SUPPORT_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sql/backend.h"
#include "sql/context.h"
#include "sql/fields.h"
#include "sql/provider.h"
#include "sql/resolver.h"

namespace sqltest {

using tabsql::SqlBackend;
using tabsql::SqlValue;

// A value as text, so that comparisons show what differs: NULL, 5, 1.5, 'text', x'0a0b'.
inline std::string Show(const SqlValue& v) {
  char text[64];
  switch (v.kind) {
    case SqlValue::kNull:
      return "NULL";
    case SqlValue::kInt:
      return std::to_string(v.i);
    case SqlValue::kFloat:
      snprintf(text, sizeof text, "%.17g", v.f);
      return text;
    case SqlValue::kText:
      return "'" + v.s + "'";
    default: {
      std::string out = "x'";
      for (unsigned char c : v.s) {
        snprintf(text, sizeof text, "%02x", c);
        out += text;
      }
      return out + "'";
    }
  }
}

inline std::vector<std::string> ShowRow(const std::vector<SqlValue>& row) {
  std::vector<std::string> out;
  for (const auto& v : row)
    out.push_back(Show(v));
  return out;
}

inline SqlValue I(int64_t v) { return SqlValue::Int(v); }
inline SqlValue T(const std::string& v) { return SqlValue::Text(v); }
inline SqlValue N() { return SqlValue::Null(); }

// A scratch database: a SQLite file, or a schema of its own on the test run's PostgreSQL server.
class TestDb {
 public:
  // Null (and the test skipped or failed) when the backend cannot be reached.
  static std::unique_ptr<TestDb> Make(const std::string& kind) {
    std::unique_ptr<TestDb> db(new TestDb);
    db->kind = kind;
    static std::atomic<int> counter{0};
    const std::string tag = std::to_string(getpid()) + "_" + std::to_string(counter++);
    if (kind == "sqlite") {
      const char* tmp = getenv("TMPDIR");
      db->path_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/tabsql_test_" + tag + ".db";
      remove(db->path_.c_str());
      db->url = "sqlite:" + db->path_;
    } else {
      const char* file = getenv("TABCORE_PG_CONNFILE");
      if (file == nullptr) return nullptr;
      std::ifstream in(file);
      std::string conninfo;
      if (!std::getline(in, conninfo) || conninfo.empty()) {
        ADD_FAILURE() << "the PostgreSQL server of the run is not up (" << file << ")";
        return nullptr;
      }
      db->admin_ = conninfo;
      db->schema_ = "t" + tag;
      auto admin = Open(conninfo);
      if (admin == nullptr) return nullptr;
      tabsql::SqlError error;
      if (!admin->Run("CREATE SCHEMA " + db->schema_, {}, nullptr, &error)) {
        ADD_FAILURE() << error.message;
        return nullptr;
      }
      db->url = conninfo + " options='-c search_path=" + db->schema_ + "'";
    }
    return db;
  }

  ~TestDb() {
    if (!path_.empty()) remove(path_.c_str());
    if (!schema_.empty()) {
      auto admin = Open(admin_);
      if (admin != nullptr) admin->Run("DROP SCHEMA " + schema_ + " CASCADE", {}, nullptr, nullptr);
    }
  }

  static std::unique_ptr<SqlBackend> Open(const std::string& url) {
    tabsql::SqlError error;
    auto backend = tabsql::Connect(url, &error);
    EXPECT_NE(backend, nullptr) << error.message;
    return backend;
  }
  std::unique_ptr<SqlBackend> Open() const { return Open(url); }

  // Picks the statement written for this backend.
  const std::string& Pick(const std::string& sqlite, const std::string& postgresql) const {
    return kind == "sqlite" ? sqlite : postgresql;
  }

  std::string kind;
  std::string url;

 private:
  std::string path_;
  std::string admin_;
  std::string schema_;
};

inline void Exec(SqlBackend& db, const std::string& sql, const std::vector<SqlValue>& params = {}) {
  tabsql::SqlError error;
  ASSERT_TRUE(db.Run(sql, params, nullptr, &error)) << sql << ": " << error.message;
}

inline std::vector<std::vector<std::string>> Rows(SqlBackend& db, const std::string& sql) {
  tabsql::SqlResult result;
  tabsql::SqlError error;
  EXPECT_TRUE(db.Run(sql, {}, &result, &error)) << sql << ": " << error.message;
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : result.rows)
    rows.push_back(ShowRow(row));
  return rows;
}

// A packet owned by the test.
struct Packet {
  SAFEARRAY* p = nullptr;
  Packet() = default;
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;
  ~Packet() { SafeArrayDestroy(p); }
};

// A dataset with a cursor, edited by the values of its fields.
class Table {
 public:
  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table() { Drop(); }

  void Drop() {
    if (cursor != nullptr) cursor->Release();
    if (ds != nullptr) ds->Release();
    cursor = nullptr;
    ds = nullptr;
  }

  // Takes over a dataset (its one reference) and opens a cursor on it.
  void Adopt(TDSBASE* dataset) {
    Drop();
    ds = dataset;
    DSProps props;
    ASSERT_EQ(ds->GetProps(&props), ERR_NONE);
    descs.resize(props.fieldCount);
    ASSERT_EQ(ds->GetFieldDescs(descs.data()), ERR_NONE);
    record.assign(props.recordSize, 0);
    cursor = tabsql::NewCursor(ds);
    ASSERT_NE(cursor, nullptr);
  }

  // Loads a packet into a new dataset.
  void Load(SAFEARRAY* packet) {
    TDSBASE* made = tabsql::NewDataset();
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->AppendData(packet, 1), ERR_NONE);
    Adopt(made);
  }

  void Fetch(SqlBackend& db, const std::string& table) {
    TDSBASE* made = nullptr;
    const tabsql::SqlStatus status = tabsql::FetchTable(db, {table}, &made);
    ASSERT_TRUE(status.ok()) << status.message;
    Adopt(made);
    target = {table};
  }

  // A query's rows, its changes meant for the table options.table names (or the query's).
  void Query(SqlBackend& db, const std::string& sql, const tabsql::FetchOptions& options,
             const std::vector<SqlValue>& params = {}) {
    TDSBASE* made = nullptr;
    const tabsql::SqlStatus status = tabsql::FetchQuery(db, sql, params, options, &made);
    ASSERT_TRUE(status.ok()) << status.message;
    Adopt(made);
    target = options.table;
  }

  uint32_t Field(const std::string& name) const {
    for (size_t k = 0; k < descs.size(); ++k)
      if (name == descs[k].name) return static_cast<uint32_t>(k + 1);
    ADD_FAILURE() << "no field " << name;
    return 0;
  }

  SqlValue Get(uint32_t field) const {
    SqlValue v;
    if (!tabsql::FieldToSql(cursor, descs[field - 1], field, record.data(), &v))
      return SqlValue::Text("<unchanged>");
    return v;
  }
  SqlValue Get(const std::string& name) const { return Get(Field(name)); }

  void Put(const std::string& name, const SqlValue& v) {
    const uint32_t k = Field(name);
    std::string why;
    ASSERT_TRUE(tabsql::SqlToField(cursor, descs[k - 1], k, v, record.data(), &why)) << why;
  }

  // Moves to the record whose field 1 shows as this value; false when there is none.
  bool Find(const SqlValue& key) {
    cursor->MoveToBOF();
    while (cursor->MoveRelative(1) == ERR_NONE) {
      if (cursor->GetCurrentRecord(record.data()) != ERR_NONE) return false;
      if (Show(Get(1)) == Show(key)) return true;
    }
    return false;
  }

  void Modify(const SqlValue& key, const std::map<std::string, SqlValue>& values) {
    ASSERT_TRUE(Find(key)) << Show(key);
    for (const auto& [name, v] : values)
      Put(name, v);
    ASSERT_EQ(cursor->ModifyRecord(record.data()), ERR_NONE);
  }

  void Delete(const SqlValue& key) {
    ASSERT_TRUE(Find(key)) << Show(key);
    ASSERT_EQ(cursor->DeleteRecord(), ERR_NONE);
  }

  void Insert(const std::map<std::string, SqlValue>& values) {
    ASSERT_EQ(cursor->InitRecord(record.data()), ERR_NONE);
    for (size_t k = 1; k <= descs.size(); ++k)
      cursor->PutField(record.data(), static_cast<uint32_t>(k), nullptr);
    for (const auto& [name, v] : values)
      Put(name, v);
    ASSERT_EQ(cursor->InsertRecord(record.data()), ERR_NONE);
  }

  // Every record in cursor order, as shown values.
  std::vector<std::vector<std::string>> All() {
    std::vector<std::vector<std::string>> rows;
    cursor->MoveToBOF();
    while (cursor->MoveRelative(1) == ERR_NONE) {
      EXPECT_EQ(cursor->GetCurrentRecord(record.data()), ERR_NONE);
      std::vector<std::string> row;
      for (uint32_t k = 1; k <= descs.size(); ++k)
        row.push_back(Show(Get(k)));
      rows.push_back(row);
    }
    return rows;
  }

  // The pending changes as a delta packet.
  void Delta(Packet* packet) {
    TDSBASE* delta = nullptr;
    ASSERT_EQ(ds->GetDelta(&delta), ERR_NONE);
    const DSStatus status = delta->StreamDS(&packet->p);
    delta->Release();
    ASSERT_EQ(status, ERR_NONE);
  }

  TDSBASE* ds = nullptr;
  TDSCursor* cursor = nullptr;
  std::vector<DSFLDDesc> descs;
  std::vector<unsigned char> record;
  // The table the test means its changes for (set by Fetch): the table Apply lets the resolver
  // write, as a host pins it.
  std::vector<std::string> target;
};

// The rows of a packet (an error or refresh packet) by field name.
inline std::vector<std::map<std::string, std::string>> PacketRows(SAFEARRAY* packet) {
  Table table;
  table.Load(packet);
  std::vector<std::map<std::string, std::string>> rows;
  if (table.ds == nullptr) return rows;
  table.cursor->MoveToBOF();
  while (table.cursor->MoveRelative(1) == ERR_NONE) {
    EXPECT_EQ(table.cursor->GetCurrentRecord(table.record.data()), ERR_NONE);
    std::map<std::string, std::string> row;
    for (uint32_t k = 1; k <= table.descs.size(); ++k)
      row[table.descs[k - 1].name] = Show(table.Get(k));
    rows.push_back(row);
  }
  return rows;
}

// A test run on each database of the run (the parameter: "sqlite" or "postgresql"), on a fresh
// database with a connection to it. Without a PostgreSQL server the PostgreSQL tests are skipped.
// A subclass makes its tables after calling this SetUp, unless the test was skipped or failed.
class DatabaseTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    db_ = TestDb::Make(GetParam());
    if (db_ == nullptr) {
      if (!HasFailure()) GTEST_SKIP() << "no PostgreSQL server for this run";
      return;
    }
    conn_ = db_->Open();
    ASSERT_NE(conn_, nullptr);
  }
  // Whether SetUp left a connection to make tables on.
  bool Ready() const { return conn_ != nullptr && !IsSkipped() && !HasFailure(); }

  std::unique_ptr<TestDb> db_;
  std::unique_ptr<SqlBackend> conn_;
};

// Applies the table's pending changes to the table it names (Table::target) unless the options
// name one.
inline tabsql::SqlStatus Apply(SqlBackend& db, Table& table, tabsql::ResolveResult* result,
                               const tabsql::ResolveOptions& options = {}) {
  Packet delta;
  table.Delta(&delta);
  tabsql::ResolveOptions pinned = options;
  if (pinned.table.empty()) pinned.table = table.target;
  return tabsql::Resolve(db, delta.p, pinned, result);
}

}  // namespace sqltest

#endif  // TABCORE_SQL_TESTS_SQL_SUPPORT_H
