// Memory running out at every allocation of every public operation. For each scenario of the
// table the operation runs once to count its allocations, then once for each k with the k-th
// allocation failing, each time on a freshly built dataset: it must answer ERR_NO_MEMORY (or
// succeed, where the shortage was recovered from), leak nothing, and leave the dataset exactly as
// it was before or exactly as a run without the failure leaves it: the same saved packet and the
// same order in every index.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "changelog/dslog.h"
#include "cursor/cursor_support.h"
#include "index/dsidx.h"
#include "packet/format.h"
#include "packet/packet_support.h"
#include "store/block_alloc.h"
#include "tabcore/expression.h"

namespace {

using testsupport::Bytes;
using testsupport::Cursor;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;
using testsupport::InsertValues;
using testsupport::Int32;
using testsupport::PacketArray;
using testsupport::Text;

constexpr uint32_t kBlockType = PKTCLASS_BYTES << 16 | 4 | TYPEWORD_VARIABLE;

// The dataset every scenario starts from: fields A (int32), S (string(8)) and B (BLOB); an index
// on A; five loaded records and three pending changes; two cursors, one on the index.
struct World {
  World() {
    DSFLDDesc fields[] = {Field("A", FLDTYPE_INT32), Field("S", FLDTYPE_STRING, 8),
                          Field("B", FLDTYPE_BLOB)};
    EXPECT_EQ(ds->Create(3, fields, "SWEEP"), ERR_NONE);
    DSIDXDesc byA = IndexDesc("IA", {1});
    EXPECT_EQ(ds->CreateIndex(&byA), ERR_NONE);
    for (int32_t a : {5, 3, 8, 3, 1})
      EXPECT_EQ(InsertValues(ds.get(), {Int32(a), Text("s" + std::to_string(a)), Text("blob")}),
                ERR_NONE);
    EXPECT_EQ(ds->AcceptChanges(), ERR_NONE);
    EXPECT_EQ(InsertValues(ds.get(), {Int32(7), Text("new"), Text("b")}), ERR_NONE);
    EXPECT_EQ(ds->DeleteRecord(2), ERR_NONE);
    std::vector<unsigned char> record = Record(4, "mod");
    EXPECT_EQ(ds->ModifyRecord(3, record.data(), nullptr), ERR_NONE);
    first = std::make_unique<Cursor>(ds);
    second = std::make_unique<Cursor>(ds);
    EXPECT_EQ((*second)->UseIndexOrder("IA"), ERR_NONE);
    EXPECT_EQ((*second)->MoveRelative(2), ERR_NONE);
  }

  std::vector<unsigned char> Record(int32_t a, const char* s) {
    std::vector<unsigned char> record = ds.Buffer();
    char text[9] = {};
    strncpy(text, s, 8);
    ds->PutField(record.data(), 1, &a);
    ds->PutField(record.data(), 2, text);
    ds->PutBlank(record.data(), 0, 3, BLANK_NULL);
    return record;
  }

  // What a host can see of the dataset: its saved packet and the order of every index.
  std::string State() {
    std::string state;
    SAFEARRAY* array = nullptr;
    if (ds->StreamDS(&array) == ERR_NONE) {
      const Bytes packet = testsupport::FromArray(array);
      state.assign(packet.begin(), packet.end());
    }
    SafeArrayDestroy(array);
    for (DSIDX* index = ds->indexList; index != nullptr; index = index->next) {
      state += "|";
      state += index->desc.name;
      for (uint32_t p = 1; p <= index->entries.Count(); ++p)
        state += " " + std::to_string(index->entries.At(p));
    }
    return state;
  }

  Dataset ds;
  std::unique_ptr<Cursor> first, second;
  Bytes packet, otherPacket;  // made by a scenario's preparation
};

std::vector<uint8_t> Parse(const char* text) {
  tabcore::ParseResult parsed = tabcore::ParseExpression(text);
  EXPECT_TRUE(parsed.ok) << parsed.error;
  return parsed.block;
}

Bytes SavedPacket() {
  World world;
  return testsupport::Save(world.ds.get());
}

struct Scenario {
  const char* name;
  std::function<DSStatus(World&)> operation;
  std::function<void(World&)> prepare = nullptr;  // runs before memory can run out
  // Where a shortage is handed to the host, which decides what becomes of the work (a
  // reconcile's host is asked again), what the host's other answer leaves.
  std::function<DSStatus(World&)> alternative = nullptr;
};

// The delta packet of the world, and an error packet refusing its first row with the other
// side's values.
void PrepareReconcile(World& w) {
  TDSBASE* made = nullptr;
  ASSERT_EQ(w.ds->GetDelta(&made), ERR_NONE);
  w.packet = testsupport::Save(static_cast<DSBASE*>(made));
  made->Release();
  Dataset errors;
  DSFLDDesc fields[] = {Field("ERROR_RECORDNO", FLDTYPE_INT32),
                        Field("ERROR_MESSAGE", FLDTYPE_STRING, 20),
                        Field("ERROR_RESPONSE", FLDTYPE_INT32),
                        Field("ERROR_CONTEXT", FLDTYPE_STRING, 8),
                        Field("ERROR_CATEGORY", FLDTYPE_INT32),
                        Field("ERROR_CODE", FLDTYPE_INT32),
                        Field("A", FLDTYPE_INT32),
                        Field("S", FLDTYPE_STRING, 8),
                        Field("B", FLDTYPE_BLOB)};
  ASSERT_EQ(errors->Create(9, fields, "ERR"), ERR_NONE);
  ASSERT_EQ(InsertValues(errors.get(), {Int32(1), Text("no"), Int32(0), Text("c"), Int32(1),
                                        Int32(0), Int32(7), Text("srv"), Text("x")}),
            ERR_NONE);
  w.otherPacket = testsupport::Save(errors.get());
}

// Fills the store's slots and the change log's entries up to their capacity, so that the next
// change has to grow both.
void FillUp(World& w) {
  std::vector<unsigned char> record = w.Record(4, "fill");
  while (w.ds->nextRecordNumber < w.ds->capacity)
    ASSERT_EQ(w.ds->InsertRecord(record.data(), nullptr), ERR_NONE);
  // Deletions take log entries but no slots.
  for (uint32_t rec = w.ds->nextRecordNumber - 1;
       w.ds->changeLog->logCount < w.ds->changeLog->logCapacity; --rec)
    ASSERT_EQ(w.ds->DeleteRecord(rec), ERR_NONE);
}

std::vector<Scenario> Scenarios() {
  static const Bytes packet = SavedPacket();
  return {
      {"AddField",
       [](World& w) {
         DSFLDDesc extra = Field("X", FLDTYPE_INT32);
         return w.ds->AddField(&extra);
       }},
      {"AppendData into a new dataset",
       [](World&) {
         Dataset other;
         const DSStatus status = testsupport::Append(other.get(), packet);
         // A refused packet leaves the new dataset as it was: not created.
         if (status != ERR_NONE) {
           EXPECT_TRUE(other->creationState == -1 && other->fieldCount == 0);
         }
         return status;
       }},
      {"StreamDS",
       [](World& w) {
         SAFEARRAY* array = nullptr;
         const DSStatus status = w.ds->StreamDS(&array);
         SafeArrayDestroy(array);
         return status;
       }},
      {"CreateIndex",
       [](World& w) {
         DSIDXDesc desc = IndexDesc("IS", {2, 1});
         return w.ds->CreateIndex(&desc);
       }},
      {"RemoveIndex", [](World& w) { return w.ds->RemoveIndex("IA"); }},
      {"InsertRecord",
       [](World& w) {
         std::vector<unsigned char> record = w.Record(2, "ins");
         return w.ds->InsertRecord(record.data(), nullptr);
       }},
      {"ModifyRecord",
       [](World& w) {
         std::vector<unsigned char> record = w.Record(9, "m");
         return w.ds->ModifyRecord(1, record.data(), nullptr);
       }},
      {"DeleteRecord", [](World& w) { return w.ds->DeleteRecord(5); }},
      {"InsertRecord growing the store and the log",
       [](World& w) {
         std::vector<unsigned char> record = w.Record(2, "ins");
         return w.ds->InsertRecord(record.data(), nullptr);
       },
       FillUp},
      {"ModifyRecord growing the store and the log",
       [](World& w) {
         std::vector<unsigned char> record = w.Record(9, "m");
         return w.ds->ModifyRecord(1, record.data(), nullptr);
       },
       FillUp},
      {"cursor InsertRecord growing the store and the log",
       [](World& w) {
         std::vector<unsigned char> record = w.Record(6, "c");
         return (*w.second)->InsertRecord(record.data());
       },
       FillUp},
      {"cursor InsertRecord",
       [](World& w) {
         std::vector<unsigned char> record = w.Record(6, "c");
         return (*w.second)->InsertRecord(record.data());
       }},
      {"cursor ModifyRecord",
       [](World& w) {
         std::vector<unsigned char> record = w.Record(0, "c");
         return (*w.second)->ModifyRecord(record.data());
       }},
      {"cursor DeleteRecord", [](World& w) { return (*w.second)->DeleteRecord(); }},
      {"UndoLastChange", [](World& w) { return w.ds->UndoLastChange(nullptr); }},
      {"cursor UndoLastChange", [](World& w) { return (*w.second)->UndoLastChange(1); }},
      {"AcceptChanges", [](World& w) { return w.ds->AcceptChanges(); }},
      {"GetDelta",
       [](World& w) {
         TDSBASE* delta = nullptr;
         const DSStatus status = w.ds->GetDelta(&delta);
         if (delta != nullptr) delta->Release();
         return status;
       }},
      {"Reconcile",
       [](World& w) {
         PacketArray deltaArray(w.packet), errorArray(w.otherPacket);
         // The host takes the other side's values, and leaves the change pending when that fails.
         auto host = [](uintptr_t, uint32_t status, uint8_t, int32_t, uint32_t, char*, char*,
                        unsigned char*, unsigned char*, unsigned char*) -> uint32_t {
           return status == ERR_NONE ? RECONCILE_TAKE_SERVER : RECONCILE_PENDING_ALL;
         };
         return w.ds->Reconcile(deltaArray.get(), errorArray.get(), 0, host);
       },
       PrepareReconcile,
       [](World& w) {
         PacketArray deltaArray(w.packet), errorArray(w.otherPacket);
         return w.ds->Reconcile(deltaArray.get(), errorArray.get(), 0, nullptr);
       }},
      {"AddFilter",
       [](World& w) {
         const std::vector<uint8_t> block = Parse("A > 2");
         uint32_t id = 0;
         return (*w.second)->AddFilter(block.data(), static_cast<uint32_t>(block.size()), &id);
       }},
      {"SortOnFields",
       [](World& w) {
         const uint32_t fields[] = {2};
         return (*w.first)->SortOnFields(1, fields, nullptr, nullptr);
       }},
      {"record constraint",
       [](World& w) {
         const std::vector<uint8_t> block =
             tabcore::ExprBuilder::Envelope("A too small", 0, false, Parse("A > 0"));
         return w.ds->AddOptParameter(0, "KVQRECORD_X", kBlockType,
                                      static_cast<uint32_t>(block.size()), block.data());
       }},
      {"LocateWithFilter",
       [](World& w) {
         const std::vector<uint8_t> block = Parse("S = 's8'");
         return (*w.first)->LocateWithFilter(block.data(), static_cast<uint32_t>(block.size()));
       }},
  };
}

TEST(AllocationSweep, EveryPublicOperation) {
  uint64_t total = 0;
  std::string report;
  for (const Scenario& scenario : Scenarios()) {
    SCOPED_TRACE(scenario.name);
    std::string before, after, other;
    DSStatus clean = ERR_NONE;
    uint64_t allocations = 0;
    {
      World world;
      if (scenario.prepare) scenario.prepare(world);
      before = world.State();
      BlockFaultInjector::Arm(0);
      clean = scenario.operation(world);
      allocations = BlockFaultInjector::Count();
      after = world.State();
    }
    if (scenario.alternative) {
      World world;
      if (scenario.prepare) scenario.prepare(world);
      EXPECT_EQ(scenario.alternative(world), clean);
      other = world.State();
    }
    uint64_t swept = 0;
    for (uint64_t k = 1; k <= allocations; ++k) {
      const int64_t live = BlockFaultInjector::LiveBlocks();
      {
        World world;
        if (scenario.prepare) scenario.prepare(world);
        BlockFaultInjector::Arm(k);
        const DSStatus status = scenario.operation(world);
        const bool fired = BlockFaultInjector::Fired();
        BlockFaultInjector::Disarm();
        if (!fired) continue;
        ++swept;
        const std::string state = world.State();
        if (status == clean) {
          if (state != other) {
            EXPECT_EQ(state, after) << "allocation " << k << " recovered, yet the result differs";
          }
        } else {
          EXPECT_EQ(status, ERR_NO_MEMORY) << "allocation " << k;
          EXPECT_EQ(state, before) << "allocation " << k << " left the dataset changed";
        }
      }
      EXPECT_EQ(BlockFaultInjector::LiveBlocks(), live) << "allocation " << k << " leaked";
      if (::testing::Test::HasFailure()) break;
    }
    total += swept;
    report += std::string(scenario.name) + ": " + std::to_string(swept) + "\n";
    if (::testing::Test::HasFailure()) break;
  }
  RecordProperty("failure_points", static_cast<int>(total));
  std::printf("failure points swept per operation:\n%s", report.c_str());
}

}  // namespace
