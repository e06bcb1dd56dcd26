// Saving and loading a 1,000,000-record packet (five fields; and the same with a string(200)
// field), beside memcpy of the same packet bytes and beside SQLite's in-memory bulk insert of the
// same rows and sqlite3_serialize / sqlite3_deserialize of that database, in one run. Every
// benchmark reports the packet's bytes per second, so that the MB/s columns compare directly.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/safearray.h"
#include "store/dsbase.h"
#include "support/descs.h"
#include "support/kestrel.h"

namespace {

using testsupport::Field;

constexpr uint32_t kRecords = 1000000;

// Row i: id, a name of the variant's width (20 or 200 characters), a price, a date and a BCD(10,2)
// amount.
struct Row {
  int32_t id;
  std::string name;
  double price;
  int32_t date;
  uint8_t amount[7];
};

Row MakeRow(int32_t i, uint32_t nameWidth) {
  Row row;
  row.id = i;
  char name[32];
  snprintf(name, sizeof name, "customer-%011d", i);
  row.name = name;
  while (row.name.size() < nameWidth)
    row.name += static_cast<char>('a' + row.name.size() % 26);
  row.price = i * 0.25;
  row.date = 730000 + i % 3650;
  memset(row.amount, 0, sizeof row.amount);
  row.amount[0] = 10;
  row.amount[1] = 2;
  uint32_t v = static_cast<uint32_t>(i);
  for (int digit = 9; digit >= 0; --digit, v /= 10) {
    uint8_t& byte = row.amount[2 + digit / 2];
    byte = static_cast<uint8_t>(byte | (v % 10) << (digit % 2 == 0 ? 4 : 0));
  }
  return row;
}

// The rows, the dataset holding them and its packet, made once per variant.
struct Fixture {
  explicit Fixture(uint32_t nameWidth) {
    for (uint32_t i = 0; i < kRecords; ++i)
      rows.push_back(MakeRow(static_cast<int32_t>(i), nameWidth));
    ds = static_cast<DSBASE*>(testsupport::NewDataset());
    DSFLDDesc fields[] = {Field("id", FLDTYPE_INT32), Field("name", FLDTYPE_STRING, nameWidth),
                          Field("price", FLDTYPE_FLOAT), Field("date", FLDTYPE_DATE),
                          Field("amount", FLDTYPE_BCD, 10, 2)};
    ds->Create(5, fields, "bench");
    ds->SetPropA(DSPROP_LOG_CHANGES, 0);
    std::vector<unsigned char> buffer(ds->recordSize);
    for (const Row& row : rows) {
      ds->PutField(buffer.data(), 1, &row.id);
      ds->PutField(buffer.data(), 2, row.name.c_str());
      ds->PutField(buffer.data(), 3, &row.price);
      ds->PutField(buffer.data(), 4, &row.date);
      ds->PutField(buffer.data(), 5, row.amount);
      ds->InsertRecord(buffer.data(), nullptr);
    }
    ds->StreamDS(&packet);
    packetBytes = packet->rgsabound[0].cElements;
  }
  ~Fixture() {
    SafeArrayDestroy(packet);
    ds->Release();
  }

  std::vector<Row> rows;
  DSBASE* ds = nullptr;
  SAFEARRAY* packet = nullptr;
  size_t packetBytes = 0;
};

Fixture& Variant(int64_t nameWidth) {
  static std::unique_ptr<Fixture> narrow, wide;
  std::unique_ptr<Fixture>& made = nameWidth == 20 ? narrow : wide;
  if (!made) made = std::make_unique<Fixture>(static_cast<uint32_t>(nameWidth));
  return *made;
}

void Report(benchmark::State& state, const Fixture& f) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.packetBytes));
  state.counters["packet MB"] = static_cast<double>(f.packetBytes) / 1e6;
}

void BM_PacketSave(benchmark::State& state) {
  Fixture& f = Variant(state.range(0));
  for (auto _ : state) {
    SAFEARRAY* packet = nullptr;
    f.ds->StreamDS(&packet);
    state.PauseTiming();
    SafeArrayDestroy(packet);
    state.ResumeTiming();
  }
  Report(state, f);
}

void BM_PacketLoad(benchmark::State& state) {
  Fixture& f = Variant(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    TDSBASE* ds = testsupport::NewDataset();
    state.ResumeTiming();
    if (ds->AppendData(f.packet, 1) != ERR_NONE) state.SkipWithError("load failed");
    state.PauseTiming();
    ds->Release();
    state.ResumeTiming();
  }
  Report(state, f);
}

void BM_Memcpy(benchmark::State& state) {
  Fixture& f = Variant(state.range(0));
  void* source = nullptr;
  SafeArrayAccessData(f.packet, &source);
  std::vector<uint8_t> target(f.packetBytes);
  for (auto _ : state) {
    memcpy(target.data(), source, f.packetBytes);
    benchmark::ClobberMemory();
  }
  SafeArrayUnaccessData(f.packet);
  Report(state, f);
}

// The same copy into a new buffer each time, as a saved packet is new memory: the first touch of
// its pages is part of the cost.
void BM_MemcpyFresh(benchmark::State& state) {
  Fixture& f = Variant(state.range(0));
  void* source = nullptr;
  SafeArrayAccessData(f.packet, &source);
  for (auto _ : state) {
    void* target = malloc(f.packetBytes);
    memcpy(target, source, f.packetBytes);
    benchmark::DoNotOptimize(target);
    state.PauseTiming();
    free(target);
    state.ResumeTiming();
  }
  SafeArrayUnaccessData(f.packet);
  Report(state, f);
}

sqlite3* SqliteBulkInsert(const Fixture& f) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db,
               "CREATE TABLE t(id INTEGER, name TEXT, price REAL, date INTEGER, amount INTEGER)",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &insert, nullptr);
  for (const Row& row : f.rows) {
    sqlite3_bind_int(insert, 1, row.id);
    sqlite3_bind_text(insert, 2, row.name.c_str(), static_cast<int>(row.name.size()),
                      SQLITE_STATIC);
    sqlite3_bind_double(insert, 3, row.price);
    sqlite3_bind_int(insert, 4, row.date);
    sqlite3_bind_int64(insert, 5, row.id);  // the amount in cents
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

void BM_SqliteBulkInsert(benchmark::State& state) {
  Fixture& f = Variant(state.range(0));
  for (auto _ : state) {
    sqlite3* db = SqliteBulkInsert(f);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  Report(state, f);
}

void BM_SqliteSerialize(benchmark::State& state) {
  Fixture& f = Variant(state.range(0));
  sqlite3* db = SqliteBulkInsert(f);
  sqlite3_int64 size = 0;
  for (auto _ : state) {
    unsigned char* image = sqlite3_serialize(db, "main", &size, 0);
    benchmark::DoNotOptimize(image);
    sqlite3_free(image);
  }
  sqlite3_close(db);
  Report(state, f);
  state.counters["database MB"] = static_cast<double>(size) / 1e6;
}

void BM_SqliteDeserialize(benchmark::State& state) {
  Fixture& f = Variant(state.range(0));
  sqlite3* source = SqliteBulkInsert(f);
  sqlite3_int64 size = 0;
  unsigned char* image = sqlite3_serialize(source, "main", &size, 0);
  sqlite3_close(source);
  for (auto _ : state) {
    // The database takes a copy of the image it owns, as a host handing bytes over would.
    unsigned char* copy = static_cast<unsigned char*>(sqlite3_malloc64(size));
    memcpy(copy, image, static_cast<size_t>(size));
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_deserialize(db, "main", copy, size, size,
                        SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
    // A first read, so that the image is taken in as a database.
    sqlite3_exec(db, "SELECT count(*) FROM t", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  sqlite3_free(image);
  Report(state, f);
}

#define PACKET_BENCH(name) \
  BENCHMARK(name)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3)

PACKET_BENCH(BM_PacketSave);
PACKET_BENCH(BM_PacketLoad);
PACKET_BENCH(BM_Memcpy);
PACKET_BENCH(BM_MemcpyFresh);
PACKET_BENCH(BM_SqliteBulkInsert);
PACKET_BENCH(BM_SqliteSerialize);
PACKET_BENCH(BM_SqliteDeserialize);

}  // namespace
