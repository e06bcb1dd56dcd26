// Single field values in record buffers and stored records, blanks, and BLOBs.
//
// Field numbers come from hosts: a number above the field count is refused with ERR_OUT_OF_RANGE
// rather than read past the descriptors, and a missing record buffer with ERR_INVALID_PARAMETER.
#include <string.h>

#include "store/bcd.h"
#include "store/blobs.h"
#include "store/dsbase.h"
#include "store/fldcmp.h"

namespace {

// Writes a value of the field's type into destination: BCD values are converted to the field's
// precision and scale, every other value is copied. A failed conversion writes nothing.
DSStatus StoreValue(const DSFLDDesc& desc, uint8_t* destination, const void* value) {
  // A BCD value is rewritten at the field's width as precision and decimals as scale, so a caller
  // may pass a BCD value of any precision.
  if (desc.fieldType == FLDTYPE_BCD)
    return BcdConvert(static_cast<const uint8_t*>(value), destination, desc.width, desc.decimals);
  // Every other type is copied as-is, so value must hold at least the field's length in bytes.
  memcpy(destination, value, desc.length);
  return ERR_NONE;
}

}  // namespace

DSStatus DSBASE::GetField(uint32_t rec, uint32_t field, void* value, int* blank) {
  platform::LockGuard guard(lock_);
  // Field 0 stands for the record's one-byte status, not a value, so it is allowed here; above
  // fieldCount is refused.
  if (rec == 0 || rec >= nextRecordNumber || field > fieldCount) return ERR_OUT_OF_RANGE;
  if (field == 0) {
    if (value != nullptr) *static_cast<uint8_t*>(value) = recordStatus[rec - 1];
    return ERR_NONE;
  }
  // value must have room for the field's full length; blank receives the stored indicator byte as
  // it stands, not only BLANK_NONE or BLANK_NULL.
  if (value != nullptr) memcpy(value, StoredValue(rec, field), fieldDescs[field - 1].length);
  if (blank != nullptr) *blank = BlankRow(rec)[field - 1];
  return ERR_NONE;
}

DSStatus DSBASE::PutField(uint32_t rec, uint32_t field, const void* value) {
  platform::LockGuard guard(lock_);
  if (rec == 0 || rec >= nextRecordNumber || field > fieldCount) return ERR_OUT_OF_RANGE;
  if (field == 0) {
    // The status byte is written as given, with no check of which bits are set.
    if (value != nullptr) recordStatus[rec - 1] = *static_cast<const uint8_t*>(value);
    return ERR_NONE;
  }
  const DSFLDDesc& desc = fieldDescs[field - 1];
  uint8_t* stored = StoredValue(rec, field);
  // A null value blanks the field: its bytes are zeroed so that stale contents do not remain, and
  // its indicator becomes BLANK_NULL.
  if (value == nullptr) {
    memset(stored, 0, desc.length);
    BlankRow(rec)[field - 1] = BLANK_NULL;
    return ERR_NONE;
  }
  // The indicator becomes BLANK_NONE only after the value is stored; a failed BCD conversion
  // leaves both the bytes and the indicator as they were.
  DSStatus status = StoreValue(desc, stored, value);
  if (status == ERR_NONE) BlankRow(rec)[field - 1] = BLANK_NONE;
  return status;
}

// Works on a caller's record buffer, so it takes no lock and has no status byte: field 0 is
// refused here, unlike in the stored-record variant.
DSStatus DSBASE::GetField(const unsigned char* record, uint32_t field, void* value,
                          int* blank) const {
  if (record == nullptr) return ERR_INVALID_PARAMETER;
  if (field == 0 || field > fieldCount) return ERR_OUT_OF_RANGE;
  const DSFLDDesc& desc = fieldDescs[field - 1];
  if (value != nullptr) memcpy(value, record + desc.offset, desc.length);
  if (blank != nullptr) *blank = record[desc.nullOffset];
  return ERR_NONE;
}

DSStatus DSBASE::PutField(unsigned char* record, uint32_t field, const void* value) const {
  if (record == nullptr) return ERR_INVALID_PARAMETER;
  if (field == 0 || field > fieldCount) return ERR_OUT_OF_RANGE;
  const DSFLDDesc& desc = fieldDescs[field - 1];
  if (value == nullptr) {
    memset(record + desc.offset, 0, desc.length);
    record[desc.nullOffset] = BLANK_NULL;
    return ERR_NONE;
  }
  DSStatus status = StoreValue(desc, record + desc.offset, value);
  if (status == ERR_NONE) record[desc.nullOffset] = BLANK_NONE;
  return status;
}

// With a record buffer, the indicator goes into that buffer and rec is not checked; without one,
// rec must be a numbered record. Only the low byte of indicator is kept.
DSStatus STDMETHODCALLTYPE DSBASE::PutBlank(unsigned char* record, uint32_t rec, uint32_t field,
                                            uint32_t indicator) {
  platform::LockGuard guard(lock_);
  if (field == 0 || field > fieldCount) return ERR_OUT_OF_RANGE;
  const uint8_t low = static_cast<uint8_t>(indicator);
  if (record != nullptr) {
    record[fieldDescs[field - 1].nullOffset] = low;
    return ERR_NONE;
  }
  if (rec == 0 || rec >= nextRecordNumber) return ERR_OUT_OF_RANGE;
  BlankRow(rec)[field - 1] = low;
  return ERR_NONE;
}

namespace {

// The handle and blank indicator of a BLOB field in a record buffer.
DSStatus ReadHandle(const DSBASE& ds, const unsigned char* record, uint32_t field, uint32_t* handle,
                    int* blank) {
  // Refuses a missing buffer, a field number out of range or a field that is not a BLOB before it
  // reads the 4-byte handle through GetField.
  if (record == nullptr) return ERR_INVALID_PARAMETER;
  if (field == 0 || field > ds.fieldCount) return ERR_OUT_OF_RANGE;
  if (ds.fieldDescs[field - 1].fieldType != FLDTYPE_BLOB) return ERR_INVALID_FIELD_TYPE;
  return ds.GetField(record, field, handle, blank);
}

}  // namespace

DSStatus DSBASE::GetBlobLen(const unsigned char* record, uint32_t field, uint32_t* length) {
  platform::LockGuard guard(lock_);
  uint32_t handle = 0;
  int blank = 0;
  uint32_t result = 0;
  DSStatus status = ReadHandle(*this, record, field, &handle, &blank);
  // A blank field or handle 0 has length 0 and answers ERR_NONE; a failed lookup still reports
  // length 0, along with the store's status.
  if (status == ERR_NONE && blank == 0 && handle != 0) {
    status = blobStore != nullptr ? blobStore->Length(handle, &result) : ERR_INVALID_BLOB_HANDLE;
    if (status != ERR_NONE) result = 0;
  }
  if (length != nullptr) *length = result;
  return status;
}

DSStatus DSBASE::GetBlob(const unsigned char* record, uint32_t field, uint32_t offset,
                         void* destination, uint32_t* length) {
  platform::LockGuard guard(lock_);
  uint32_t handle = 0;
  int blank = 0;
  DSStatus status = ReadHandle(*this, record, field, &handle, &blank);
  if (status != ERR_NONE) return status;
  // Handle 0 means an empty BLOB, yet there is nothing to read from it, so it is answered like a
  // blank field.
  if (blank != 0 || handle == 0) return ERR_FIELD_BLANK;
  if (blobStore == nullptr) return ERR_INVALID_BLOB_HANDLE;
  return blobStore->Read(handle, offset, destination, length);
}

DSStatus DSBASE::PutBlob(unsigned char* record, uint32_t field, uint32_t offset, const void* data,
                         uint32_t length) {
  platform::LockGuard guard(lock_);
  uint32_t handle = 0;
  int blank = 0;
  DSStatus status = ReadHandle(*this, record, field, &handle, &blank);
  if (status != ERR_NONE) return status;
  if (blobStore == nullptr) return ERR_INVALID_BLOB_HANDLE;
  // An empty write stores handle 0 through PutField, which sets BLANK_NONE: the field becomes
  // non-blank with no store entry.
  if (length == 0 || data == nullptr) {
    handle = 0;  // an empty BLOB, not a blank one
    return PutField(record, field, &handle);
  }
  // Writing at offset 0 always adds a new store entry and puts its handle in the buffer in place
  // of any handle the buffer held.
  if (offset == 0) {
    status = blobStore->Add(data, length, &handle);
    if (status != ERR_NONE) return status;
    return PutField(record, field, &handle);
  }
  // A write at a later offset goes into the BLOB the field already holds, so it needs a non-blank
  // field with a real handle.
  if (blank != 0 || handle == 0) return ERR_INVALID_PARAMETER;
  return blobStore->Write(handle, offset, data, length);
}

// The last argument is ignored; the order answered is CompareFieldValues', with the dataset's
// locale for strings.
int STDMETHODCALLTYPE DSBASE::FldCmp(uint32_t fieldType, const void* value1, const void* value2,
                                     uint32_t length, uint32_t) {
  return CompareFieldValues(locale, fieldType, value1, value2, length);
}
