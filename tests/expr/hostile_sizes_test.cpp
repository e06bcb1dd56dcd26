// Expression blocks whose size words claim far more than the block holds: a list of 65,535
// elements of 65,535 bytes, a constant of 65,535 bytes, a constraint message of 4 GB. Each is
// refused or kept out of force (or read as far as the block goes), and no block larger than the
// expression can justify is ever asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cursor/cursor_support.h"
#include "expr/dsconstr.h"
#include "packet/format.h"
#include "store/block_alloc.h"
#include "tabcore/expression.h"

namespace {

using testsupport::Cursor;
using testsupport::Dataset;
using testsupport::Field;

size_t Justified(size_t n) {
  return 64 * 1024 + 16 * n;
}

uint32_t Get16(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8;
}
void Put16(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}

std::vector<uint8_t> Parse(const char* text) {
  tabcore::ParseResult parsed = tabcore::ParseExpression(text);
  EXPECT_TRUE(parsed.ok) << parsed.error;
  return parsed.block;
}

TEST(ExpressionHostileSizes, SizeWordsBeyondTheBlock) {
  // The root of "A IN (1, 2, 3)" is the membership node; its list node's words follow.
  std::vector<uint8_t> list = Parse("A IN (1, 2, 3)");
  const size_t nodes = Get16(list, 6);
  const size_t listNode = nodes + Get16(list, nodes + 10);
  Put16(&list, listNode + 10, 0xFFFF);  // total size
  Put16(&list, listNode + 12, 0xFFFF);  // element size
  Put16(&list, listNode + 14, 0xFFFF);  // element count
  // The root of "S = 'abc'" compares a field with a constant node, the last node of the block.
  std::vector<uint8_t> constant = Parse("S = 'abc'");
  bool patched = false;
  for (size_t at = Get16(constant, 6); at + 14 <= Get16(constant, 8); at += 2) {
    if (Get16(constant, at + 4) == 14 && Get16(constant, at + 8) == FLDTYPE_STRING) {
      Put16(&constant, at + 10, 0xFFFF);  // a constant of 65,535 bytes
      patched = true;
    }
  }
  ASSERT_TRUE(patched);

  Dataset ds{Field("A", FLDTYPE_INT32), Field("S", FLDTYPE_STRING, 8)};
  Cursor cursor(ds);
  for (const std::vector<uint8_t>* block : {&list, &constant}) {
    SCOPED_TRACE(block == &list ? "list" : "constant");
    BlockFaultInjector::Arm(0);
    uint32_t id = 0;
    cursor->AddFilter(block->data(), static_cast<uint32_t>(block->size()), &id);
    EXPECT_LE(BlockFaultInjector::LargestRequest(), Justified(block->size()));
    BlockFaultInjector::Arm(0);
    cursor->LocateWithFilter(block->data(), static_cast<uint32_t>(block->size()));
    EXPECT_LE(BlockFaultInjector::LargestRequest(), Justified(block->size()));
  }

  // A constraint whose envelope claims a message of 4 GB: the parameter is kept, its constraint
  // out of force.
  std::vector<uint8_t> envelope = tabcore::ExprBuilder::Envelope("short", 0, false, Parse("A > 0"));
  envelope[0] = envelope[1] = envelope[2] = 0xFF;
  envelope[3] = 0xFF;
  BlockFaultInjector::Arm(0);
  EXPECT_EQ(ds->AddOptParameter(0, "KVQRECORD_X", PKTCLASS_BYTES << 16 | 4 | TYPEWORD_VARIABLE,
                                static_cast<uint32_t>(envelope.size()), envelope.data()),
            ERR_NONE);
  EXPECT_LE(BlockFaultInjector::LargestRequest(), Justified(envelope.size()));
  ASSERT_EQ(ds->constraints->Count(), 1u);
  EXPECT_EQ(ds->constraints->At(0).compiled, nullptr);
}

}  // namespace
