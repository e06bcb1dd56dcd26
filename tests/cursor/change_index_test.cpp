// The change index seen through a cursor: the pending changes in the order they were made.
#include <gtest/gtest.h>

#include <vector>

#include "cursor/cursor_support.h"

namespace {

using testsupport::Cursor;
using testsupport::Dataset;
using testsupport::Field;

TEST(ChangeIndexCursor, ListsThePendingChangesInChangeOrder) {
  Dataset ds({Field("n", FLDTYPE_INT32)});
  ds->SetPropA(DSPROP_LOG_CHANGES, 0);  // four loaded records
  for (int32_t v : {1, 2, 3, 4})
    ASSERT_EQ(ds.InsertInt(v), ERR_NONE);
  ds->SetPropA(DSPROP_LOG_CHANGES, 1);
  Cursor cursor(ds);
  ASSERT_EQ(cursor->UseIndexOrder("CHANGEINDEX"), ERR_NONE);
  EXPECT_TRUE(cursor.Walk().empty());

  ASSERT_EQ(ds.InsertInt(10), ERR_NONE);
  ASSERT_EQ(ds.InsertInt(20), ERR_NONE);
  ASSERT_EQ(ds->DeleteRecord(3), ERR_NONE);
  std::vector<unsigned char> buffer = ds.Buffer();
  int32_t v = 40;
  ds->PutField(buffer.data(), 1, &v);
  ASSERT_EQ(ds->ModifyRecord(4, buffer.data(), nullptr), ERR_NONE);
  // The two inserts, the deletion, the old version of the fourth record and its new version.
  EXPECT_EQ(cursor.Walk(), (std::vector<int32_t>{10, 20, 3, 4, 40}));
  std::vector<uint8_t> attributes;
  cursor->MoveToBOF();
  while (cursor->MoveRelative(1) == ERR_NONE) {
    unsigned char attribute = 0;
    cursor->GetRecordAttribute(&attribute);
    attributes.push_back(attribute);
  }
  EXPECT_EQ(attributes, (std::vector<uint8_t>{RECSTAT_INSERTED, RECSTAT_INSERTED, RECSTAT_DELETED,
                                              RECSTAT_SUPERSEDED, RECSTAT_MODIFIED}));

  ASSERT_EQ(ds->AcceptChanges(), ERR_NONE);
  EXPECT_TRUE(cursor.Walk().empty());
  Cursor byDefault(ds);
  EXPECT_EQ(byDefault.Walk(), (std::vector<int32_t>{1, 2, 40, 10, 20}));
}

}  // namespace
