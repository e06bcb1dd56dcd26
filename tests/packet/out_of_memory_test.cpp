// Shortage of memory while packets are saved and loaded: every allocation is made to fail in
// turn. Each failure answers ERR_NO_MEMORY, leaks nothing, and leaves a dataset that still works:
// a refused first packet leaves it not created and able to load, a refused appended packet
// leaves the load partial.
#include <gtest/gtest.h>

#include "packet_support.h"
#include "support/sweep.h"

namespace {

using testsupport::Append;
using testsupport::Bytes;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::InsertValues;
using testsupport::Int32;
using testsupport::Save;
using testsupport::Sweep;
using testsupport::Text;

// A packet with every kind of content: parameters of both levels, a keyed default order, BLOBs,
// a change log with a modification and a deletion; as a dataset loaded from it saves it.
Bytes RichPacket() {
  Dataset ds{Field("id", FLDTYPE_INT32), Field("name", FLDTYPE_STRING, 12),
             Field("pic", FLDTYPE_BLOB), Field("amount", FLDTYPE_BCD, 8, 2)};
  DSIDXDesc order = testsupport::IndexDesc("DEFAULT_ORDER", {2, 1});
  EXPECT_EQ(ds->CreateIndex(&order), ERR_NONE);
  const uint8_t note[200] = {7};
  EXPECT_EQ(ds->AddOptParameter(0, "NOTE", 0x000B00C8, 200, note), ERR_NONE);
  EXPECT_EQ(ds->AddOptParameter(2, "HINT", 0x00490001, 3, note), ERR_NONE);
  testsupport::Value pic{false, Bytes(300, 0x5A)};
  for (int32_t i = 0; i < 30; ++i)
    EXPECT_EQ(InsertValues(ds.get(), {Int32(i), Text("n" + std::to_string(i % 4)), pic, testsupport::Blank()}), ERR_NONE);
  std::vector<unsigned char> record(ds->recordSize, 0);
  EXPECT_EQ(ds->GetRecord(3, record.data()), ERR_NONE);
  EXPECT_EQ(ds->ModifyRecord(3, record.data(), nullptr), ERR_NONE);
  EXPECT_EQ(ds->DeleteRecord(5), ERR_NONE);
  return testsupport::Resave(Save(ds.get()));
}

TEST(OutOfMemory, LoadingAFirstPacket) {
  const Bytes packet = RichPacket();
  EXPECT_GT(Sweep([](Dataset&) {}, [&](Dataset& ds) { return Append(ds.get(), packet); },
                  [&](Dataset& ds, DSStatus status) {
                    if (status != ERR_NONE) {
                      EXPECT_EQ(ds->creationState, -1);
                      EXPECT_EQ(ds->fieldCount, 0u);
                      ASSERT_EQ(Append(ds.get(), packet), ERR_NONE);
                    }
                    EXPECT_EQ(ds->liveRecordCount, 29u);
                    EXPECT_EQ(testsupport::Hex(Save(ds.get())), testsupport::Hex(packet));
                    EXPECT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
                    EXPECT_EQ(ds->liveRecordCount, 30u);
                  }),
            20u);
}

TEST(OutOfMemory, AppendingAPacket) {
  Dataset source{Field("id", FLDTYPE_INT32), Field("pic", FLDTYPE_BLOB)};
  ASSERT_EQ(source->SetPropA(DSPROP_LOG_CHANGES, 0), ERR_NONE);
  testsupport::Value pic{false, Bytes(50, 1)};
  for (int32_t i = 0; i < 120; ++i)
    ASSERT_EQ(InsertValues(source.get(), {Int32(i), pic}), ERR_NONE);
  const Bytes first = Save(source.get());
  ASSERT_EQ(source->SetPropA(DSPROP_DATA_ONLY, 1), ERR_NONE);
  const Bytes more = Save(source.get());
  EXPECT_GT(Sweep([&](Dataset& ds) { ASSERT_EQ(Append(ds.get(), first, 0), ERR_NONE); },
                  [&](Dataset& ds) { return Append(ds.get(), more, 0); },
                  [&](Dataset& ds, DSStatus) {
                    EXPECT_EQ(ds->creationState, 1);
                    const uint32_t before = ds->liveRecordCount;
                    EXPECT_EQ(Append(ds.get(), more, 1), ERR_NONE);
                    EXPECT_EQ(ds->liveRecordCount, before + 120);
                  }),
            5u);
}

TEST(OutOfMemory, Saving) {
  const Bytes packet = RichPacket();
  EXPECT_GT(Sweep([&](Dataset& ds) { ASSERT_EQ(Append(ds.get(), packet), ERR_NONE); },
                  [](Dataset& ds) {
                    SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
                    const DSStatus status = ds->StreamDS(&out);
                    if (status != ERR_NONE) {
                      EXPECT_EQ(out, nullptr);
                    }
                    testsupport::PacketArray holder(out);
                    return status;
                  },
                  [&](Dataset& ds, DSStatus) { EXPECT_EQ(testsupport::Hex(Save(ds.get())), testsupport::Hex(packet)); }),
            2u);
}

}  // namespace
