// Every status code's text, served by the dataset's GetErrorString.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "tabcore/tabcore.h"

namespace {

// Pairs a status code with the exact text GetErrorString must write for it.
struct Message {
  DSStatus code;
  const char* text;
};

// Each pair is checked by EveryCodeHasItsExactText. Codes between listed entries, such as 8707
// between 8706 and 8708, are expected to have no text.
const Message kTable[] = {
    {0, "Successful completion."},
    {8705, "At beginning of table."},
    {8706, "At end of table."},
    {8708, "Record/Key deleted."},
    {8709, "No current record."},
    {8710, "Could not find record."},
    {8712, "Could not find object."},
    {9473, "Insufficient memory for this operation."},
    {9729, "Key violation."},
    {9732, "Field value required."},
    {9740, "Field is blank."},
    {9985, "Number is out of range."},
    {9986, "Invalid parameter."},
    {9997, "Index does not exist."},
    {10000, "Invalid field type."},
    {10009, "Name not unique in this context."},
    {10010, "Index name required."},
    {10022, "Invalid index/tag name."},
    {10030, "Invalid BLOB handle in record buffer."},
    {10035, "Index is being used to order table."},
    {10502, "Trying to modify read-only field."},
    {10756, "Operation not applicable."},
    {10757, "Data is not indexed."},
    {10763, "Data is read only."},
    {10767, "Index is read only."},
    {11871, "Type mismatch in expression."},
    {11950, "Record or field constraint failed."},
    {12289, "Capability not supported."},
    {12290, "Not implemented yet."},
    {16385, "Delta is empty."},
    {16386, "Nothing to undo."},
    {16387, "Datapacket contains no meta data."},
    {16388, "Trying to append data to a non-partial dataset."},
    {16389, "Mismatch in datapacket."},
};

class MessagesTest : public ::testing::Test {
 protected:
  // Only the dataset is kept; the kestrel is exited before any test runs. The dataset outlives it
  // until TearDown releases it.
  void SetUp() override {
    TKestrel* kestrel = nullptr;
    ASSERT_EQ(InitKestrel(&kestrel), ERR_NONE);
    ASSERT_EQ(kestrel->MakeDS(&ds), ERR_NONE);
    ExitKestrel(&kestrel);
  }
  void TearDown() override { ds->Release(); }
  TDSBASE* ds = nullptr;
};

TEST_F(MessagesTest, EveryCodeHasItsExactText) {
  for (const Message& m : kTable) {
    char buffer[128];
    // Prefilling with 'x' makes the string comparison pass only if GetErrorString writes the
    // terminating zero itself. Leftover filler would otherwise follow the text.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ds->GetErrorString(m.code, buffer), ERR_NONE) << m.code;
    EXPECT_STREQ(buffer, m.text) << m.code;
  }
}

TEST_F(MessagesTest, CodesWithoutTextAnswerObjectNotFoundWithEmptyBuffer) {
  for (DSStatus code :
       {ERR_INVALID_TIME, ERR_INVALID_TIMESTAMP, DSStatus{1}, DSStatus{8707}, DSStatus{0xFFFF}}) {
    // "stale" seeds the buffer so the check shows that a code without text clears the buffer to an
    // empty string rather than leaving it untouched.
    char buffer[128] = "stale";
    EXPECT_EQ(ds->GetErrorString(code, buffer), ERR_OBJECT_NOT_FOUND) << code;
    EXPECT_STREQ(buffer, "") << code;
  }
}

TEST_F(MessagesTest, NullBufferAnswersZero) {
  // With a null buffer the result is ERR_NONE, even for ERR_INVALID_TIME, which answers
  // ERR_OBJECT_NOT_FOUND when a buffer is given.
  EXPECT_EQ(ds->GetErrorString(ERR_KEY_VIOLATION, nullptr), ERR_NONE);
  EXPECT_EQ(ds->GetErrorString(ERR_INVALID_TIME, nullptr), ERR_NONE);
}

}  // namespace
