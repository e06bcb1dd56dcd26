// Constraints and defaults that arrive in a packet run on the layout the packet makes: those its
// field descriptors carry judge the fields where they are laid out, and a refused packet leaves
// none of its own behind for the next packet loaded into the dataset.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "cursor/cursor_support.h"
#include "expr/dsconstr.h"
#include "packet/optparam.h"
#include "packet_support.h"
#include "support/sweep.h"
#include "tabcore/expression.h"

namespace {

using testsupport::Append;
using testsupport::Bytes;
using testsupport::ByteWriter;
using testsupport::Dataset;

constexpr uint32_t kInt32 = 0x00010004;
constexpr uint32_t kString = 0x00490001;  // 1-byte prefix; its size comes from "WIDTH"
constexpr uint32_t kFixedString200 = 0x000900C8;
constexpr uint32_t kU16 = 0x00020002;
constexpr uint32_t kBlock = 0x004B0004;  // bytes, variable, 4-byte prefix

std::vector<uint8_t> Parsed(const char* text) {
  tabcore::ParseResult parsed = tabcore::ParseExpression(text);
  EXPECT_TRUE(parsed.ok) << text << ": " << parsed.error;
  return parsed.block;
}

// A constraint or default parameter: its envelope as a variable value.
ByteWriter& Kvq(ByteWriter& w, const char* name, const std::vector<uint8_t>& envelope) {
  w.Param(name, kBlock).U32(static_cast<uint32_t>(envelope.size()));
  w.bytes.insert(w.bytes.end(), envelope.begin(), envelope.end());
  return w;
}

// One int32 field "id" and one row, id 1: a packet that loads.
Bytes GoodPacket() {
  ByteWriter w;
  w.Header(1, 1, true);
  w.FieldDesc("id", kInt32, 0, 0);
  w.U16(0);
  w.U8(0).U8(0).U32(1);
  return w.bytes;
}

// Packets refused after a record constraint on their 200-character string field was read: at
// the dataset level (compiled against the laid-out fields a, name) or on the field's descriptor,
// in a packet that announces a row it does not hold; and on the descriptor of a field whose
// fixed type word (200 bytes) a string is never written with.
struct Refused {
  const char* what;
  Bytes packet;
  DSStatus status;
};
std::vector<Refused> RefusedPacketsWithAConstraint() {
  const std::vector<uint8_t> envelope =
      tabcore::ExprBuilder::Envelope("no x", 0, false, Parsed("name <> 'x'"));
  std::vector<Refused> packets;
  for (const bool fieldLevel : {false, true}) {
    ByteWriter w;
    w.Header(2, 1, true);
    w.FieldDesc("a", kInt32, 0, 0);
    w.FieldDesc("name", kString, 0, fieldLevel ? 2 : 1);
    w.Param("WIDTH", kU16).U16(200);
    if (fieldLevel) Kvq(w, "KVQRECORD_X", envelope);
    w.U16(fieldLevel ? 0 : 1);
    if (!fieldLevel) Kvq(w, "KVQRECORD_X", envelope);
    packets.push_back({fieldLevel ? "field level, rows missing" : "dataset level, rows missing",
                       w.bytes, ERR_PACKET_MISMATCH});
  }
  ByteWriter fixed;
  fixed.Header(1, 0, true);
  fixed.FieldDesc("name", kFixedString200, 0, 1);
  Kvq(fixed, "KVQRECORD_X", envelope);
  fixed.U16(0);
  packets.push_back({"field level, a fixed string", fixed.bytes, ERR_INVALID_FIELD_TYPE});
  return packets;
}

DSStatus InsertId(DSBASE* ds, int32_t id) {
  std::vector<unsigned char> record(ds->recordSize, 0);
  ds->PutField(record.data(), 1, &id);
  return ds->InsertRecord(record.data(), nullptr);
}

// The refused packet's constraint and its parameter are gone with it: the packet loaded next
// takes any record.
TEST(LoadConstraints, ARefusedPacketLeavesNoConstraintForTheNextOne) {
  for (const Refused& refused : RefusedPacketsWithAConstraint()) {
    SCOPED_TRACE(refused.what);
    Dataset ds;
    EXPECT_EQ(Append(ds.get(), refused.packet), refused.status);
    EXPECT_EQ(ds->constraints, nullptr);
    ASSERT_EQ(Append(ds.get(), GoodPacket()), ERR_NONE);
    EXPECT_EQ(InsertId(ds.get(), 256), ERR_NONE);
    EXPECT_EQ(InsertId(ds.get(), -2), ERR_NONE);
    EXPECT_EQ(ds->liveRecordCount, 3u);
    EXPECT_EQ(ds->optParams == nullptr ? 0u : ds->optParams->paramCount, 0u);
  }
}

// A constraint the host added before the load survives a refused packet and comes into force on
// the fields of the packet loaded after it; the refused packet's own is not among them.
TEST(LoadConstraints, TheHostsConstraintOutlivesARefusedPacket) {
  const std::vector<uint8_t> positive =
      tabcore::ExprBuilder::Envelope("id not positive", 0, false, Parsed("id > 0"));
  for (const Refused& refused : RefusedPacketsWithAConstraint()) {
    SCOPED_TRACE(refused.what);
    Dataset ds;
    ASSERT_EQ(ds->AddOptParameter(0, "KVQRECORD_X", kBlock, static_cast<uint32_t>(positive.size()),
                                  positive.data()),
              ERR_NONE);
    EXPECT_EQ(Append(ds.get(), refused.packet), refused.status);
    ASSERT_NE(ds->constraints, nullptr);
    EXPECT_EQ(ds->constraints->Count(), 1u);
    ASSERT_EQ(Append(ds.get(), GoodPacket()), ERR_NONE);
    EXPECT_EQ(InsertId(ds.get(), 256), ERR_NONE);
    EXPECT_EQ(InsertId(ds.get(), -2), ERR_CONSTRAINT_FAILED);
    char message[256] = {};
    ds->GetErrorString(ERR_CONSTRAINT_FAILED, message);
    EXPECT_STREQ(message, "id not positive");
  }
}

// Constraints and defaults carried on the descriptors of fields 2 and 3 of (a, name string(10),
// qty), and so read before the fields are laid out.
Bytes FieldLevelPacket() {
  tabcore::ExprBuilder b;
  std::vector<uint8_t> next;
  std::string error;
  EXPECT_TRUE(b.Finish(
      b.Binary(EXPR_OP_ASSIGN, b.Binary(EXPR_OP_ADD, b.Field("a"), b.Int32(1)), b.Field("qty")),
      &next, &error))
      << error;
  ByteWriter w;
  w.Header(3, 0, true);
  w.FieldDesc("a", kInt32, 0, 0);
  w.FieldDesc("name", kString, 0, 2);
  w.Param("WIDTH", kU16).U16(10);
  Kvq(w, "KVQRECORD_X", tabcore::ExprBuilder::Envelope("no x", 0, false, Parsed("name <> 'x'")));
  w.FieldDesc("qty", kInt32, 0, 2);
  Kvq(w, "KVQDOMAIN_X", tabcore::ExprBuilder::Envelope("no quantity", 3, true, Parsed("qty > 0")));
  Kvq(w, "KVQDEFAULT_X", tabcore::ExprBuilder::Envelope("", 3, false, next));
  w.U16(0);
  return w.bytes;
}

// The constraints and the default of FieldLevelPacket read every field where the layout put it,
// blank indicators included.
void ExpectFieldsReadInPlace(Dataset& ds) {
  EXPECT_NE(ds->fieldDescs[2].attributes & 0x04u, 0u);  // required, from the envelope
  // The first bytes of a hold 1, 0, 0, 0 or 0, 1, 0, 0: a constraint reading qty or its blank
  // indicator in a's place would judge these records the other way.
  auto insert = [&](int32_t a, const char* name, int32_t qty) {
    std::vector<unsigned char> record = ds.Buffer();
    ds->PutField(record.data(), 1, &a);
    char text[11] = {};
    strncpy(text, name, 10);
    ds->PutField(record.data(), 2, text);
    ds->PutField(record.data(), 3, &qty);
    return ds->InsertRecord(record.data(), nullptr);
  };
  EXPECT_EQ(insert(1, "ab", 5), ERR_NONE);
  EXPECT_EQ(insert(256, "ab", -5), ERR_CONSTRAINT_FAILED);
  char message[256] = {};
  ds->GetErrorString(ERR_CONSTRAINT_FAILED, message);
  EXPECT_STREQ(message, "no quantity");
  EXPECT_EQ(insert(1, "y", 5), ERR_NONE);
  EXPECT_EQ(insert(1, "x", 5), ERR_CONSTRAINT_FAILED);

  testsupport::Cursor cursor(ds);
  const int32_t good = 5, bad = -5;
  EXPECT_EQ(cursor->VerifyField(3, &good), ERR_NONE);
  EXPECT_EQ(cursor->VerifyField(3, &bad), ERR_CONSTRAINT_FAILED);

  std::vector<unsigned char> record = ds.Buffer();
  const int32_t one = 1;
  ds->PutField(record.data(), 1, &one);
  ds->PutBlank(record.data(), 0, 3, BLANK_NULL);
  ASSERT_EQ(ds->constraints->ApplyDefaults(record.data()), ERR_NONE);
  int32_t qty = 0;
  int blank = 1;
  ds->GetField(record.data(), 3, &qty, &blank);
  EXPECT_EQ(blank, 0);
  EXPECT_EQ(qty, 2);
}

TEST(LoadConstraints, FieldLevelParametersReadTheLaidOutFields) {
  Dataset ds;
  ASSERT_EQ(Append(ds.get(), FieldLevelPacket()), ERR_NONE);
  ExpectFieldsReadInPlace(ds);
}

// Compiling them once the fields are laid out may run short like any allocation of the load: the
// load answers ERR_NO_MEMORY and leaves nothing of the packet, and loads whole the next time.
TEST(LoadConstraints, AShortageWhileCompilingFailsTheLoad) {
  const Bytes packet = FieldLevelPacket();
  EXPECT_GT(
      testsupport::Sweep([](Dataset&) {}, [&](Dataset& ds) { return Append(ds.get(), packet); },
                         [&](Dataset& ds, DSStatus status) {
                           if (status != ERR_NONE) {
                             EXPECT_EQ(ds->fieldCount, 0u);
                             EXPECT_EQ(ds->constraints, nullptr);
                             ASSERT_EQ(Append(ds.get(), packet), ERR_NONE);
                           }
                           ExpectFieldsReadInPlace(ds);
                         }),
      10u);
}

}  // namespace
