// A host builds expression blocks with the public header alone.
#include <gtest/gtest.h>

#include "tabcore/tabcore.h"

namespace {

TEST(PublicExpression, ParseBuildAndFree) {
  tabcore::ParseResult r = tabcore::ParseExpression("Qty > 5 AND Name LIKE 'A%'");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.block[6], 10);  // the node area follows the header
  tabcore::ExprBuilder b;
  std::vector<uint8_t> block;
  std::string error;
  ASSERT_TRUE(b.Finish(b.Compare(EXPR_OP_EQ, b.Function("upper", {b.Field("Name")}), b.String("X")),
                       &block, &error));
  std::vector<uint8_t> envelope = tabcore::ExprBuilder::Envelope("too small", 1, true, block);
  EXPECT_EQ(envelope.size(), 9 + 10 + block.size());
  EXPECT_EQ(QFreeCanFilter(nullptr), ERR_NONE);
}

}  // namespace
