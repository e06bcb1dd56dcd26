// Builders shared by the dataset tests: field descriptors, datasets, records, a scriptable index.
#ifndef TABCORE_TESTS_SUPPORT_DATASET_H
#define TABCORE_TESTS_SUPPORT_DATASET_H

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "index/dsidx.h"
#include "store/dsbase.h"
#include "support/descs.h"

namespace testsupport {

// A dataset made through the plain route, released when the holder goes.
class Dataset {
 public:
  Dataset();
  // Made and created with these fields.
  explicit Dataset(std::initializer_list<DSFLDDesc> fields);
  ~Dataset();
  Dataset(const Dataset&) = delete;
  Dataset& operator=(const Dataset&) = delete;

  DSBASE* operator->() const { return ds_; }
  DSBASE* get() const { return ds_; }

  // A zeroed record buffer of the dataset's record size.
  std::vector<unsigned char> Buffer() const;
  // Inserts a record whose first field (an int32) holds value; answers the status.
  DSStatus InsertInt(int32_t value, uint32_t* rec = nullptr);
  // The int32 value of field 1 of stored record rec.
  int32_t IntAt(uint32_t rec);
  uint8_t StatusOf(uint32_t rec);

 private:
  DSBASE* ds_ = nullptr;
};

// An index that keeps record numbers in arrival order and can be told to refuse a call.
// It appends itself to the dataset's catalogue.
class ScriptedIndex : public DSIDX {
 public:
  static ScriptedIndex* AddTo(DSBASE* ds);
  explicit ScriptedIndex(DSBASE* ds) : DSIDX(ds) {}

  DSStatus AddRecord(uint32_t rec) override;
  DSStatus RemoveRecord(uint32_t rec) override;
  DSStatus ChangeRecord(uint32_t oldRec, uint32_t newRec) override;
  void Empty() override;

  // The next call of this kind ("add", "remove", "change") answers status instead.
  void RefuseNext(const std::string& kind, DSStatus status);

  std::vector<uint32_t> records;
  std::vector<std::string> calls;  // "add 3", "remove 3", "change 3->4", "empty"
  uint32_t emptied = 0;

 private:
  bool Refuse(const std::string& kind, DSStatus* status);
  std::string refuseKind_;
  DSStatus refuseStatus_ = ERR_NONE;
};

}  // namespace testsupport

#endif  // TABCORE_TESTS_SUPPORT_DATASET_H
