// Field access through a cursor: values in record buffers of the cursor's layout, the current
// record's fields, BLOBs, a fresh buffer for a new record, and single-field verification.
//
// Field numbers are the cursor's, 1..fieldCount; any other is refused with ERR_INVALID_PARAMETER,
// and a BLOB operation on a field that is not a BLOB with ERR_INVALID_FIELD_TYPE.
#include <string.h>

#include "cursor/dscursor.h"
#include "expr/dsconstr.h"
#include "index/dsidx.h"
#include "store/bcd.h"
#include "store/blobs.h"
#include "store/block_alloc.h"
#include "store/dsbase.h"

namespace {

bool IsSpace(char c) {
  return c == ' ';
}

}  // namespace

RecordLayout DSCursor::Layout() const {
  return RecordLayout{fieldDescs, fieldCount};
}

RecordLayout DSCursor::StoredLayout() const {
  return RecordLayout{dataset->fieldDescs, dataset->fieldCount};
}

void DSCursor::CopyFields(const RecordLayout& from, const unsigned char* source,
                          const RecordLayout& to, unsigned char* destination) {
  for (uint32_t i = 0; i < to.count; ++i) {
    const DSFLDDesc& own = to.fields[i];
    uint32_t copied = 0;
    if (i < from.count) {
      const DSFLDDesc& theirs = from.fields[i];
      copied = own.length < theirs.length ? own.length : theirs.length;
      memcpy(destination + own.offset, source + theirs.offset, copied);
      destination[own.nullOffset] = source[theirs.nullOffset];
    } else {
      destination[own.nullOffset] = BLANK_NULL;
    }
    memset(destination + own.offset + copied, 0, own.length - copied);
  }
}

const DSFLDDesc* DSCursor::FieldOf(uint32_t field) const {
  return field >= 1 && field <= fieldCount ? &fieldDescs[field - 1] : nullptr;
}

DSStatus STDMETHODCALLTYPE DSCursor::GetField(const unsigned char* record, uint32_t field,
                                              void* value, int* blank) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  const DSFLDDesc* desc = FieldOf(field);
  if (desc == nullptr) return ERR_INVALID_PARAMETER;
  if (record != nullptr) {
    if (value != nullptr) memcpy(value, record + desc->offset, desc->length);
    if (blank != nullptr) *blank = record[desc->nullOffset];
    return ERR_NONE;
  }
  // The current record: in step first, so that the value is the record's the cursor is on now.
  platform::LockGuard guard(dataset->Lock());
  Resync();
  if (state != 0) return static_cast<DSStatus>(state);
  return dataset->GetField(CurrentRecord(), fieldMap[field - 1], value, blank);
}

DSStatus STDMETHODCALLTYPE DSCursor::PutField(unsigned char* record, uint32_t field,
                                              const void* value) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  const DSFLDDesc* desc = FieldOf(field);
  if (desc == nullptr || record == nullptr) return ERR_INVALID_PARAMETER;
  unsigned char* at = record + desc->offset;
  if (value == nullptr) {
    memset(at, 0, desc->length);
    record[desc->nullOffset] = BLANK_NULL;
    return ERR_NONE;
  }
  if (desc->fieldType == FLDTYPE_STRING) {
    // Trailing spaces go; what is left is cut to the width, so the terminating zero always fits.
    const char* text = static_cast<const char*>(value);
    size_t n = strlen(text);
    while (n > 0 && IsSpace(text[n - 1]))
      --n;
    const size_t width = desc->length - 1;
    if (n > width) n = width;
    memset(at, 0, desc->length);
    memcpy(at, text, n);
  } else if (desc->fieldType == FLDTYPE_BCD) {
    DSStatus status =
        BcdConvert(static_cast<const uint8_t*>(value), at, desc->width, desc->decimals);
    if (status != ERR_NONE) return status;
  } else {
    memcpy(at, value, desc->length);
  }
  record[desc->nullOffset] = BLANK_NONE;
  return ERR_NONE;
}

DSStatus DSCursor::BlobHandle(const unsigned char* record, uint32_t field, uint32_t* handle,
                              int* blank) const {
  const DSFLDDesc* desc = FieldOf(field);
  if (desc == nullptr || record == nullptr) return ERR_INVALID_PARAMETER;
  if (desc->fieldType != FLDTYPE_BLOB) return ERR_INVALID_FIELD_TYPE;
  memcpy(handle, record + desc->offset, sizeof *handle);
  *blank = record[desc->nullOffset];
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::GetBlobLen(const unsigned char* record, uint32_t field,
                                                uint32_t* length) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  uint32_t handle = 0, result = 0;
  int blank = 0;
  DSStatus status = BlobHandle(record, field, &handle, &blank);
  if (status == ERR_NONE && blank == 0 && handle != 0) {
    const DSBLOBS* store = dataset->blobStore;
    status = store != nullptr ? store->Length(handle, &result) : ERR_INVALID_BLOB_HANDLE;
    if (status != ERR_NONE) result = 0;
  }
  if (length != nullptr) *length = result;
  return status;
}

DSStatus STDMETHODCALLTYPE DSCursor::GetBlob(const unsigned char* record, uint32_t field,
                                             uint32_t offset, void* buffer, uint32_t* length) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  uint32_t handle = 0;
  int blank = 0;
  DSStatus status = BlobHandle(record, field, &handle, &blank);
  if (status != ERR_NONE) return status;
  if (blank != 0 || handle == 0) return ERR_FIELD_BLANK;
  if (dataset->blobStore == nullptr) return ERR_INVALID_BLOB_HANDLE;
  return dataset->blobStore->Read(handle, offset, buffer, length);
}

DSStatus STDMETHODCALLTYPE DSCursor::PutBlob(unsigned char* record, uint32_t field,
                                             uint32_t offset, const void* data, uint32_t length) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  uint32_t handle = 0;
  int blank = 0;
  DSStatus status = BlobHandle(record, field, &handle, &blank);
  if (status != ERR_NONE) return status;
  if (length == 0 || data == nullptr) return PutField(record, field, nullptr);
  DSBLOBS* store = dataset->blobStore;
  if (store == nullptr) return ERR_INVALID_BLOB_HANDLE;
  if (offset == 0) {
    // A new BLOB every time: other versions of the record may share the old handle.
    status = store->Add(data, length, &handle);
    if (status != ERR_NONE) return status;
    return PutField(record, field, &handle);
  }
  if (blank != 0 || handle == 0) return ERR_FIELD_BLANK;
  return store->Write(handle, offset, data, length);
}

DSStatus STDMETHODCALLTYPE DSCursor::InitRecord(unsigned char* record) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  if (record == nullptr) return ERR_NONE;
  for (uint32_t i = 1; i <= fieldCount; ++i)
    PutField(record, i, nullptr);
  DSCONSTR* constraints = dataset->constraints;
  if (constraints == nullptr) return ERR_NONE;
  // The defaults fill a record of the dataset's layout, which holds more fields than the host's
  // buffer once fields were added after the cursor was bound: the cursor's fields come back. Not
  // scratchRecord: a host callback of a posting that uses it may call this.
  unsigned char* stored = static_cast<unsigned char*>(BlockAlloc(dataset->recordSize));
  if (stored == nullptr) return ERR_NO_MEMORY;
  CopyFields(Layout(), record, StoredLayout(), stored);
  const DSStatus status = constraints->ApplyDefaults(stored);
  CopyFields(StoredLayout(), stored, Layout(), record);
  BlockFree(stored);
  return status;
}

DSStatus STDMETHODCALLTYPE DSCursor::VerifyField(uint32_t field, const void* value) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  if (FieldOf(field) == nullptr) return ERR_INVALID_PARAMETER;
  platform::LockGuard guard(dataset->Lock());
  DSCONSTR* constraints = dataset->constraints;
  if (constraints == nullptr || dataset->constraintsOff != 0) return ERR_NONE;
  if (constraints->PrepareFieldCheck(fieldMap[field - 1]) != ERR_NONE) return ERR_NO_MEMORY;
  return constraints->CheckField(fieldMap[field - 1], value) != 0 ? ERR_NONE
                                                                  : ERR_CONSTRAINT_FAILED;
}
