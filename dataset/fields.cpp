// Creating a dataset and adding fields: Create, AddField and the default order they make. They
// drive the store, the change log and the index catalogue.
#include <string.h>

#include "aggregate/dsaggs.h"
#include "changelog/dslog.h"
#include "expr/dsconstr.h"
#include "platform/strings.h"
#include "store/block_alloc.h"
#include "store/dsbase.h"

DSStatus DSBASE::CreateDefaultOrder() {
  DSIDXDesc order;
  memset(&order, 0, sizeof order);
  memcpy(order.name, "DEFAULT_ORDER", sizeof "DEFAULT_ORDER");
  DSStatus status = CreateIndex(&order);
  if (status == ERR_NONE) status = FindIndex(order.name, &defaultOrder);
  return status;
}

DSStatus STDMETHODCALLTYPE DSBASE::Create(uint32_t count, DSFLDDesc* descs, const char* newName) {
  platform::LockGuard guard(lock_);
  if (creationState != -1) {
    creationState = 0;
    return ERR_NONE;
  }
  // Fields added before Create are discarded: it starts from the reset state.
  ResetAll();
  DSStatus status = InitDsObj(newName);
  if (status == ERR_NONE && descs != nullptr && count > 0) {
    fieldDescs = static_cast<DSFLDDesc*>(BlockAlloc(size_t{count} * sizeof(DSFLDDesc)));
    if (fieldDescs == nullptr) {
      status = ERR_NO_MEMORY;
    } else {
      memcpy(fieldDescs, descs, size_t{count} * sizeof(DSFLDDesc));
      fieldCount = count;
    }
  }
  if (status == ERR_NONE) status = InitializeFields();
  if (status == ERR_NONE) {
    autoincField = FindAutoincField();
    status = CreateDefaultOrder();
  }
  if (status == ERR_NONE && changeLog == nullptr) {
    changeLog = DSLOG::Make(0);
    if (changeLog == nullptr) status = ERR_NO_MEMORY;
  }
  // The change index, right after DEFAULT_ORDER; a delta keeps no changes and gets none.
  if (status == ERR_NONE && deltaMode == 0) status = CreateChangeIndex();
  if (status == ERR_NONE) {
    workRecord = static_cast<unsigned char*>(BlockAllocZero(recordSize + kWorkRecordSpare, 1));
    if (workRecord == nullptr) status = ERR_NO_MEMORY;
  }
  if (status != ERR_NONE) {
    ResetAll();
  } else {
    creationState = 0;
  }
  return status;
}

namespace {

// A name in a descriptor is at most 31 characters; a host may leave out the terminating zero.
int NameLength(const char (&fieldName)[32]) {
  return static_cast<int>(strnlen(fieldName, sizeof fieldName));
}

}  // namespace

DSStatus STDMETHODCALLTYPE DSBASE::AddField(DSFLDDesc* desc) {
  if (desc == nullptr) return ERR_INVALID_PARAMETER;
  platform::LockGuard guard(lock_);
  int nameLength = NameLength(desc->name);
  if (nameLength == 0) return ERR_INVALID_PARAMETER;
  for (uint32_t k = 0; k < fieldCount; ++k) {
    if (CompareStringA(locale, 0, fieldDescs[k].name, NameLength(fieldDescs[k].name), desc->name,
                       nameLength) == CSTR_EQUAL)
      return ERR_NAME_NOT_UNIQUE;
  }

  // Room for one more descriptor and one more column; the larger arrays are kept either way.
  void* descs = BlockGrow(fieldDescs, size_t{fieldCount} * sizeof(DSFLDDesc),
                          (size_t{fieldCount} + 1) * sizeof(DSFLDDesc));
  if (descs == nullptr) return ERR_NO_MEMORY;
  fieldDescs = static_cast<DSFLDDesc*>(descs);
  if (columns != nullptr) {
    void* table = BlockGrow(columns, size_t{fieldCount} * sizeof(uint8_t*),
                            (size_t{fieldCount} + 1) * sizeof(uint8_t*));
    if (table == nullptr) return ERR_NO_MEMORY;
    columns = static_cast<uint8_t**>(table);
  }

  const uint32_t oldCount = fieldCount;
  const uint32_t oldIndicatorSize = indicatorSize;
  const uint32_t oldValuesSize = valuesSize;
  fieldDescs[oldCount] = *desc;
  fieldDescs[oldCount].name[sizeof desc->name - 1] = '\0';
  fieldCount = oldCount + 1;
  DSStatus status = InitializeFields();

  uint8_t* column = nullptr;
  uint8_t* rows = nullptr;
  unsigned char* work = nullptr;
  if (status == ERR_NONE && capacity > 0) {
    column = static_cast<uint8_t*>(BlockAllocZero(capacity, fieldDescs[oldCount].length));
    if (column == nullptr) status = ERR_NO_MEMORY;
  }
  if (status == ERR_NONE && blankRows != nullptr && capacity > 0) {
    rows = static_cast<uint8_t*>(BlockAllocZero(capacity, indicatorSize));
    if (rows == nullptr) status = ERR_NO_MEMORY;
  }
  if (status == ERR_NONE) {
    work = static_cast<unsigned char*>(BlockAllocZero(size_t{recordSize} + kWorkRecordSpare, 1));
    if (work == nullptr) status = ERR_NO_MEMORY;
  }
  if (status != ERR_NONE) {
    BlockFree(column);
    BlockFree(rows);
    fieldCount = oldCount;
    InitializeFields();  // the old fields laid out as before
    return status;
  }

  columns[oldCount] = column;
  if (rows != nullptr) {
    // Existing records read the new field as blank.
    for (uint32_t s = 0; s < capacity; ++s) {
      memcpy(rows + size_t{s} * indicatorSize, blankRows + size_t{s} * oldIndicatorSize,
             oldIndicatorSize);
      rows[size_t{s} * indicatorSize + oldCount] = BLANK_NULL;
    }
    BlockFree(blankRows);
    blankRows = rows;
  }
  BlockFree(workRecord);
  workRecord = work;
  autoincField = FindAutoincField();
  // The constraints are compiled again against the new field list.
  if (constraints != nullptr) constraints->Rebind();
  // The aggregates keep their values; the blank indicators they read moved by the new field.
  if (aggregates != nullptr) aggregates->FieldsMoved(valuesSize - oldValuesSize);
  return ERR_NONE;
}

