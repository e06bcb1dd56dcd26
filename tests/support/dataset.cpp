/*
 * Sets up datasets and a scriptable index for the tests. Dataset gets its dataset from a
 * short-lived Kestrel factory, holds one reference for as long as it lives and, given fields,
 * creates the dataset with them. Its helpers make zeroed record buffers, insert records carrying
 * an int32 in field 1, and read field 1 or the status byte of stored records. ScriptedIndex logs
 * each add, remove, change and empty call in order and mirrors the record numbers it is given. It
 * can be told to fail the next call of one kind, once.
 */
#include "support/dataset.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

namespace testsupport {

// The factory is released as soon as MakeDS returns. The dataset lives on through the reference
// taken by AddRef, which the destructor gives back.
Dataset::Dataset() {
  TKestrel* kestrel = nullptr;
  InitKestrel(&kestrel);
  TDSBASE* made = nullptr;
  EXPECT_EQ(kestrel->MakeDS(&made), ERR_NONE);
  ExitKestrel(&kestrel);
  ds_ = static_cast<DSBASE*>(made);
  ds_->AddRef();
}

Dataset::Dataset(std::initializer_list<DSFLDDesc> fields) : Dataset() {
  std::vector<DSFLDDesc> descs(fields);
  // A failed Create shows up as a test failure, not as an exception, so the constructor always
  // finishes.
  EXPECT_EQ(ds_->Create(static_cast<uint32_t>(descs.size()), descs.data(), "test"), ERR_NONE);
}

Dataset::~Dataset() {
  ds_->Release();
}

std::vector<unsigned char> Dataset::Buffer() const {
  return std::vector<unsigned char>(ds_->recordSize, 0);
}

DSStatus Dataset::InsertInt(int32_t value, uint32_t* rec) {
  std::vector<unsigned char> buffer = Buffer();
  // Field 1 is the first declared field, because field 0 is the status byte. The return of
  // PutField is ignored, so only the insert's status reaches the caller.
  ds_->PutField(buffer.data(), 1, &value);
  return ds_->InsertRecord(buffer.data(), rec);
}

int32_t Dataset::IntAt(uint32_t rec) {
  int32_t value = 0;
  EXPECT_EQ(ds_->GetField(rec, 1, &value, nullptr), ERR_NONE);
  return value;
}

uint8_t Dataset::StatusOf(uint32_t rec) {
  // Starts at 0xFF so that a read which writes nothing stands out against any status a test
  // expects.
  uint8_t status = 0xFF;
  EXPECT_EQ(ds_->GetField(rec, 0, &status, nullptr), ERR_NONE);
  return status;
}

ScriptedIndex* ScriptedIndex::AddTo(DSBASE* ds) {
  ScriptedIndex* index = new (std::nothrow) ScriptedIndex(ds);
  // The flag is set before AddIndex, so the index is hidden from the moment the dataset first sees
  // it.
  index->hidden = 1;  // not listed: it only watches the record operations
  ds->AddIndex(index);
  return index;
}

// A match clears the armed kind, so only the next call of that kind fails. Refused calls are
// neither logged nor applied to records.
bool ScriptedIndex::Refuse(const std::string& kind, DSStatus* status) {
  if (refuseKind_ != kind) return false;
  refuseKind_.clear();
  *status = refuseStatus_;
  return true;
}

void ScriptedIndex::RefuseNext(const std::string& kind, DSStatus status) {
  refuseKind_ = kind;
  refuseStatus_ = status;
}

DSStatus ScriptedIndex::AddRecord(uint32_t rec) {
  DSStatus status;
  if (Refuse("add", &status)) return status;
  calls.push_back("add " + std::to_string(rec));
  records.push_back(rec);
  return ERR_NONE;
}

DSStatus ScriptedIndex::RemoveRecord(uint32_t rec) {
  DSStatus status;
  if (Refuse("remove", &status)) return status;
  calls.push_back("remove " + std::to_string(rec));
  records.erase(std::remove(records.begin(), records.end(), rec), records.end());
  return ERR_NONE;
}

DSStatus ScriptedIndex::ChangeRecord(uint32_t oldRec, uint32_t newRec) {
  DSStatus status;
  if (Refuse("change", &status)) return status;
  calls.push_back("change " + std::to_string(oldRec) + "->" + std::to_string(newRec));
  // Keeps the record's place in arrival order and swaps only its number.
  std::replace(records.begin(), records.end(), oldRec, newRec);
  return ERR_NONE;
}

void ScriptedIndex::Empty() {
  calls.push_back("empty");
  records.clear();
  ++emptied;
}

}  // namespace testsupport
