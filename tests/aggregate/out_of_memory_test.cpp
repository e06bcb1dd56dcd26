// Every allocation failure of adding an aggregate, and of a record operation that maintains
// aggregates, answers ERR_NO_MEMORY, leaks nothing and leaves the records and the values as they
// were.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "aggregate_support.h"
#include "platform/lock.h"
#include "support/sweep.h"

namespace {

using namespace aggtest;
using testsupport::Sweep;

const char* const kTexts[] = {"MIN(Qty)", "MAX(Name)", "SUM(Price)", "SUM(Price * Qty) / COUNT(Qty)"};

// Records with distinct values, so that the multisets of MIN and MAX have no node to spare.
void Fill(Dataset& ds, int rows) {
  CreateFields(ds);
  for (int i = 0; i < rows; ++i) {
    Row r = QtyRow(i, static_cast<int16_t>(i * 3));
    r.hasPrice = r.hasName = true;
    r.price = i * 0.5;
    r.name = std::string(1, static_cast<char>('a' + i % 26)) + static_cast<char>('a' + i / 26);
    Insert(ds.get(), r);
  }
}

std::vector<AggValue> Values(Dataset& ds) {
  std::vector<AggValue> values;
  for (uint32_t i = 0; ds->aggregates != nullptr && i < ds->aggregates->Count(); ++i)
    values.push_back(ValueOf(ds.get(), ds->aggregates->At(i).id));
  return values;
}

bool Same(const std::vector<AggValue>& a, const std::vector<AggValue>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].blank != b[i].blank || (!a[i].blank && a[i].bytes != b[i].bytes)) return false;
  return true;
}

TEST(AggregatesOutOfMemory, AddingAnAggregate) {
  for (const char* text : kTexts) {
    const std::vector<uint8_t> block = Block(text);
    EXPECT_GT(Sweep(
                  [&](Dataset& ds) {
                    Fill(ds, 30);
                    AddAgg(ds.get(), "COUNT(Qty)");
                  },
                  [&](Dataset& ds) {
                    uint32_t id = 0;
                    return ds->AddAggregate(block.data(), static_cast<uint32_t>(block.size()),
                                            nullptr, &id);
                  },
                  [&](Dataset& ds, DSStatus status) {
                    if (status == ERR_NONE) return;
                    // Nothing added, no identifier used up, the other aggregate untouched.
                    EXPECT_EQ(ds->aggregates->Count(), 1u);
                    EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), 1)), 30);
                    EXPECT_EQ(AddAgg(ds.get(), text), 2u);
                    Insert(ds.get(), QtyRow(99, 1));
                    EXPECT_EQ(As<int32_t>(ValueOf(ds.get(), 1)), 31);
                  }),
              2u)
        << text;
  }
}

// A record operation on a dataset whose aggregates must grow to take the change.
TEST(AggregatesOutOfMemory, RecordOperations) {
  Row fresh = QtyRow(500, -7);
  fresh.hasPrice = fresh.hasName = true;
  fresh.price = -3.5;
  fresh.name = "zz";
  const struct {
    const char* name;
    std::function<DSStatus(Dataset&)> run;
  } operations[] = {
      {"insert", [&](Dataset& ds) {
         std::vector<unsigned char> record = Encode(ds.get(), fresh);
         return ds->InsertRecord(record.data(), nullptr);
       }},
      {"modify", [&](Dataset& ds) {
         std::vector<unsigned char> record = Encode(ds.get(), fresh);
         return ds->ModifyRecord(5, record.data(), nullptr);
       }},
      {"delete", [&](Dataset& ds) { return ds->DeleteRecord(5); }},
      {"undo", [&](Dataset& ds) { return ds->UndoLastChange(nullptr); }},
      {"rewrite", [&](Dataset& ds) {
         std::vector<unsigned char> record = Encode(ds.get(), fresh);
         platform::LockGuard guard(ds->Lock());
         return ds->OverWriteRecord(5, record.data(), 0);
       }},
  };
  auto setup = [](Dataset& ds) {
    Fill(ds, 20);
    ASSERT_EQ(ds->DeleteRecord(3), ERR_NONE);  // for the undo to bring back
    for (const char* text : kTexts) AddAgg(ds.get(), text);
  };
  for (const auto& operation : operations) {
    // The values before and after, from a run without failures.
    std::vector<AggValue> before, after;
    {
      Dataset ds;
      setup(ds);
      before = Values(ds);
      ASSERT_EQ(operation.run(ds), ERR_NONE) << operation.name;
      after = Values(ds);
      ASSERT_FALSE(Same(before, after)) << operation.name;
    }
    // Each needs room for one more value at least.
    EXPECT_GT(Sweep(setup, operation.run, [&](Dataset& ds, DSStatus status) {
      if (status == ERR_NONE) {
        EXPECT_TRUE(Same(Values(ds), after)) << operation.name;
        return;
      }
      EXPECT_EQ(ds->liveRecordCount, 19u) << operation.name;
      EXPECT_TRUE(Same(Values(ds), before)) << operation.name;
      // Usable: the operation goes through now.
      ASSERT_EQ(operation.run(ds), ERR_NONE) << operation.name;
      EXPECT_TRUE(Same(Values(ds), after)) << operation.name;
    }), 0u) << operation.name;
  }
}

}  // namespace
