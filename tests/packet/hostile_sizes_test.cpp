// Packets that declare counts and lengths far beyond the bytes they hold: each is refused (or
// loads what it really holds), and no block larger than the packet's own size can justify is
// ever asked for, as a first packet, as an appended one, and as the error packet of a reconcile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "changelog/dslog.h"
#include "packet/format.h"
#include "packet/packet_support.h"
#include "store/block_alloc.h"

namespace {

using testsupport::Append;
using testsupport::Bytes;
using testsupport::ByteWriter;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::InsertValues;
using testsupport::Int32;
using testsupport::PacketArray;
using testsupport::Save;
using testsupport::Text;

constexpr uint32_t kInt32 = PKTCLASS_INT << 16 | 4;
constexpr uint32_t kString = PKTCLASS_STRING << 16 | 1 | TYPEWORD_VARIABLE;
constexpr uint32_t kBlob = PKTCLASS_BYTES << 16 | 4 | TYPEWORD_VARIABLE;
constexpr uint32_t kInt32Array = PKTCLASS_INT << 16 | 4 | TYPEWORD_ARRAY;

// What a packet of n bytes may make the engine ask for at once: the fixed structures of a dataset
// and growth steps, or a small multiple of what it holds.
size_t Justified(size_t n) {
  return 64 * 1024 + 16 * n;
}

struct Case {
  const char* name;
  Bytes packet;
};

std::vector<Case> HostileCases() {
  std::vector<Case> cases;
  {
    ByteWriter w;  // two billion rows declared, one given
    w.Header(1, 0x7FFFFFFF, true).FieldDesc("ID", kInt32, 0, 0).U16(0);
    w.U8(0).U8(0).U32(7);
    cases.push_back({"row count", w.bytes});
  }
  {
    ByteWriter w;  // 65,535 fields declared, one described
    w.Header(0xFFFF, 1, true).FieldDesc("ID", kInt32, 0, 0);
    cases.push_back({"field count", w.bytes});
  }
  {
    ByteWriter w;  // a BLOB of almost 4 GB declared, three bytes given
    w.Header(1, 1, true).FieldDesc("B", kBlob, 0, 0).U16(0);
    w.U8(0).U8(0).U32(0xFFFFFF00).Raw("abc");
    cases.push_back({"BLOB length", w.bytes});
  }
  {
    ByteWriter w;  // a parameter array of a billion elements
    w.Header(1, 0, true).FieldDesc("ID", kInt32, 0, 0).U16(1);
    w.Param("LIST", kInt32Array).U32(0x40000000).U32(1);
    cases.push_back({"parameter array count", w.bytes});
  }
  {
    ByteWriter w;  // a change log of a billion entries
    w.Header(1, 0, true).FieldDesc("ID", kInt32, 0, 0).U16(1);
    w.Param("CHANGE_LOG", kInt32Array).U32(0x7FFFFFF0).U32(1).U32(0).U32(4);
    cases.push_back({"change log count", w.bytes});
  }
  {
    ByteWriter w;  // a parameter value with a 4-byte length prefix far past the end
    w.Header(1, 0, true).FieldDesc("ID", kInt32, 0, 0).U16(1);
    w.Param("NOTE", PKTCLASS_BYTES << 16 | 4 | TYPEWORD_VARIABLE).U32(0xFFFFFFF0).Raw("x");
    cases.push_back({"parameter length", w.bytes});
  }
  {
    ByteWriter w;  // a name longer than the packet
    w.Header(1, 0, true).U8(255).Raw("AB");
    cases.push_back({"name length", w.bytes});
  }
  {
    ByteWriter w;  // a string field declared as wide as a type word allows
    w.Header(1, 1, true).FieldDesc("S", kString, 0, 1).Param("WIDTH", 0x00020002).U16(0xFFFF);
    w.U16(0).U8(0).U8(0).U8(250).Raw("abc");
    cases.push_back({"string width", w.bytes});
  }
  return cases;
}

TEST(HostileSizes, NoAllocationBeyondWhatThePacketHolds) {
  for (const Case& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    const int64_t live = BlockFaultInjector::LiveBlocks();
    {
      Dataset first;
      BlockFaultInjector::Arm(0);
      const DSStatus status = Append(first.get(), c.packet);
      EXPECT_LE(BlockFaultInjector::LargestRequest(), Justified(c.packet.size()));
      if (status == ERR_NONE) {
        // Whatever loaded is what the packet held, and saves again.
        EXPECT_LE(first->liveRecordCount, 1u);
        EXPECT_FALSE(Save(first.get()).empty());
      }
    }
    EXPECT_EQ(BlockFaultInjector::LiveBlocks(), live);
  }
}

// The same packets as the error packet of a reconcile against real pending changes.
TEST(HostileSizes, ErrorPacketsOfAReconcile) {
  DSFLDDesc fields[] = {Field("ID", FLDTYPE_INT32), Field("S", FLDTYPE_STRING, 8)};
  for (const Case& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    Dataset ds;
    ASSERT_EQ(ds->Create(2, fields, "T"), ERR_NONE);
    ASSERT_EQ(InsertValues(ds.get(), {Int32(1), Text("a")}), ERR_NONE);
    TDSBASE* delta = nullptr;
    ASSERT_EQ(ds->GetDelta(&delta), ERR_NONE);
    const Bytes deltaPacket = Save(static_cast<DSBASE*>(delta));
    delta->Release();
    PacketArray deltaArray(deltaPacket), errorArray(c.packet);
    BlockFaultInjector::Arm(0);
    EXPECT_NE(ds->Reconcile(deltaArray.get(), errorArray.get(), 0, nullptr), ERR_NONE);
    EXPECT_LE(BlockFaultInjector::LargestRequest(), Justified(c.packet.size() + deltaPacket.size()));
    EXPECT_EQ(ds->changeLog->logCount, 1u);  // the insert is still pending
  }
}

}  // namespace
