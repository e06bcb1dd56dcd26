// A cursor bound to a test dataset, released when the holder goes.
#ifndef TABCORE_TESTS_CURSOR_CURSOR_SUPPORT_H
#define TABCORE_TESTS_CURSOR_CURSOR_SUPPORT_H

#include <gtest/gtest.h>

#include <vector>

#include "cursor/dscursor.h"
#include "support/dataset.h"

namespace testsupport {

class Cursor {
 public:
  explicit Cursor(Dataset& ds) {
    TKestrel* kestrel = nullptr;
    InitKestrel(&kestrel);
    TDSCursor* made = nullptr;
    EXPECT_EQ(kestrel->MakeCursor(ds.get(), &made), ERR_NONE);
    ExitKestrel(&kestrel);
    cursor_ = static_cast<DSCursor*>(made);
    cursor_->AddRef();
  }
  ~Cursor() { cursor_->Release(); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  DSCursor* operator->() const { return cursor_; }
  DSCursor* get() const { return cursor_; }

  // The int32 value of field 1 of the current record, or the status when not on one.
  int32_t Current() {
    std::vector<unsigned char> record(cursor_->recordSize);
    DSStatus status = cursor_->GetCurrentRecord(record.data());
    if (status != ERR_NONE) return -static_cast<int32_t>(status);
    int32_t value;
    memcpy(&value, record.data(), 4);
    return value;
  }
  // The record number the cursor is on, or 0 when it is not on one.
  uint32_t Record() {
    if (cursor_->GetCurrentRecord(nullptr) != ERR_NONE) return 0;
    unsigned char mark[DS_BOOKMARK_SIZE];
    cursor_->GetCurrentBookMark(mark);
    uint32_t rec;
    memcpy(&rec, mark + 8, 4);  // the bookmark's record, little-endian like the host
    return rec;
  }
  // Moves by n and answers the value there (or minus the status).
  int32_t Step(int32_t n) {
    DSStatus status = cursor_->MoveRelative(n);
    return status == ERR_NONE ? Current() : -static_cast<int32_t>(status);
  }
  // The values of field 1 of every record from BOF to EOF.
  std::vector<int32_t> Walk() {
    std::vector<int32_t> values;
    cursor_->MoveToBOF();
    while (cursor_->MoveRelative(1) == ERR_NONE)
      values.push_back(Current());
    return values;
  }

 private:
  DSCursor* cursor_ = nullptr;
};

}  // namespace testsupport

#endif  // TABCORE_TESTS_CURSOR_CURSOR_SUPPORT_H
