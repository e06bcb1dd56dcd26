// Field descriptors and the record layout: InitializeFields, InitDsObj, GetFieldDescs.
#include <string.h>

#include "platform/strings.h"
#include "store/blobs.h"
#include "store/block_alloc.h"
#include "store/dsbase.h"

namespace {

constexpr uint32_t kMaxFieldLength = 258;
// A record of this size or more cannot be laid out (the work record adds its spare to it).
constexpr uint64_t kMaxRecordSize = 0x7FFFFFFF;
constexpr uint32_t kMaxBcdDigits = 64;
// The length of a BCD field declared without a precision, and of a varbytes or unicode field
// declared without a width.
constexpr uint32_t kBcdLengthWithoutWidth = 34;
constexpr uint32_t kCountedLengthWithoutWidth = 2;

// Bytes a value of a fixed-size type takes in a record buffer; 0 for the other types.
uint32_t FixedLength(uint32_t type) {
  switch (type) {
    case FLDTYPE_BOOL16:
    case FLDTYPE_INT16:
    case FLDTYPE_UINT16:
    case FLDTYPE_INT8:  // the 8-bit types take two bytes; the value is the first
    case FLDTYPE_UINT8:
    case FLDTYPE_BOOL8:
      return 2;
    case FLDTYPE_DATE:
    case FLDTYPE_BLOB:
    case FLDTYPE_INT32:
    case FLDTYPE_TIME:
    case FLDTYPE_UINT32:
    case FLDTYPE_BOOL32:
      return 4;
    case FLDTYPE_FLOAT:
    case FLDTYPE_TIMESTAMP:
    case FLDTYPE_INT64:
    case FLDTYPE_UINT64:
      return 8;
    case FLDTYPE_FLOAT10:
      return 10;
    default:
      return 0;
  }
}

// Sets the field's length (and width where the length decides it) from its type. Answers
// ERR_INVALID_PARAMETER for a string or bytes field with neither, and for a BCD field wider than
// 64 digits. A descriptor this has already laid out keeps its length (DeclaredWithoutWidth).
DSStatus SetFieldLength(DSFLDDesc& desc) {
  uint64_t length = desc.length;
  const uint32_t width = DeclaredWithoutWidth(desc) ? 0 : desc.width;
  DSStatus status = ERR_NONE;
  switch (desc.fieldType) {
    case FLDTYPE_STRING:
      if (desc.length != 0) {
        desc.width = desc.length - 1;
      } else if (desc.width != 0) {
        length = uint64_t{desc.width} + 1;
      } else {
        status = ERR_INVALID_PARAMETER;
      }
      break;
    case FLDTYPE_BYTES:
      if (desc.length != 0) {
        desc.width = desc.length;
      } else if (desc.width != 0) {
        length = desc.width;
      } else {
        status = ERR_INVALID_PARAMETER;
      }
      break;
    case FLDTYPE_BCD: {
      // The width is the precision, held in a BCD value's first byte: 64 digits at most.
      if (width > kMaxBcdDigits) {
        status = ERR_INVALID_PARAMETER;
        break;
      }
      uint64_t digitBytes = (uint64_t{width} + 1) / 2;
      length = digitBytes > 0 ? digitBytes + 2 : kBcdLengthWithoutWidth;
      break;
    }
    case FLDTYPE_VARBYTES:
    case FLDTYPE_UNICODE:
      length = uint64_t{width} + 2;
      break;
    default:
      if (FixedLength(desc.fieldType) != 0) length = FixedLength(desc.fieldType);
      break;  // other codes keep the caller's length
  }
  // Lengths beyond the limit are refused below; keep them recognisably too large.
  desc.length = length > kMaxFieldLength ? kMaxFieldLength + 1 : static_cast<uint32_t>(length);
  if (desc.fieldType != FLDTYPE_BLOB && desc.width == 0) desc.width = 1;
  return status;
}

}  // namespace

bool DeclaredWithoutWidth(const DSFLDDesc& desc) {
  if (desc.width != 1) return false;
  switch (desc.fieldType) {
    case FLDTYPE_BCD:
      return desc.length == kBcdLengthWithoutWidth;
    case FLDTYPE_VARBYTES:
    case FLDTYPE_UNICODE:
      return desc.length == kCountedLengthWithoutWidth;
    default:
      return false;
  }
}

DSStatus DSBASE::InitDsObj(const char* newName) {
  DSStatus status = ERR_NONE;
  name = nullptr;
  if (newName != nullptr) {
    size_t length = strlen(newName);
    name = static_cast<char*>(BlockAlloc(length + 1));
    if (name != nullptr) {
      memcpy(name, newName, length + 1);
    } else {
      status = ERR_NO_MEMORY;
    }
  }
  fieldCount = 0;
  fieldDescs = nullptr;
  blobFieldCount = 0;
  valuesSize = 0;
  indicatorSize = 0;
  recordSize = 0;
  workRecord = nullptr;
  capacity = 0;
  nextRecordNumber = 1;
  liveRecordCount = 0;
  recordStatus = nullptr;
  columns = nullptr;
  blankRows = nullptr;
  blobStore = nullptr;
  logOff = 0;
  readOnly = 0;
  constraintsOff = 0;
  deltaMode = 0;
  streamReduced = 0;
  locale = 0;
  autoincField = 0;
  autoincNext = 1;
  creationState = -1;  // deltaBlobLimit is kept
  packetReader = nullptr;
  keptPacketReader = nullptr;
  changeLog = nullptr;
  notifyList = nullptr;
  calcCallback = nullptr;
  calcClientData = 0;
  optParams = nullptr;
  indexList = nullptr;
  indexObjectCount = 0;
  namedIndexCount = 0;
  nextIndexId = 0;
  defaultOrder = nullptr;
  changeIndex = nullptr;
  defaultOrderKeyed = 0;
  constraints = nullptr;
  aggregates = nullptr;
  return status;
}

DSStatus DSBASE::InitializeFields() {
  if (columns == nullptr) {
    columns = static_cast<uint8_t**>(BlockAllocZero(fieldCount, sizeof(uint8_t*)));
    if (columns == nullptr) return ERR_NO_MEMORY;
  }
  DSStatus status = ERR_NONE;
  uint64_t total = 0;
  blobFieldCount = 0;
  for (uint32_t k = 0; k < fieldCount; ++k) {
    DSFLDDesc& desc = fieldDescs[k];
    desc.offset = static_cast<uint32_t>(total);
    status = SetFieldLength(desc);
    if (status != ERR_NONE) break;
    if (desc.length == 0 || desc.length > kMaxFieldLength) {
      status = ERR_INVALID_FIELD_TYPE;
      break;
    }
    total += desc.length;
    if (desc.fieldType == FLDTYPE_BLOB) ++blobFieldCount;
  }
  if (total + fieldCount > kMaxRecordSize) {
    total = 0;
    if (status == ERR_NONE) status = ERR_INVALID_PARAMETER;
  }
  valuesSize = static_cast<uint32_t>(total);
  indicatorSize = fieldCount;
  recordSize = valuesSize + fieldCount;
  if (blobFieldCount > 0 && blobStore == nullptr) {
    blobStore = new (std::nothrow) DSBLOBS();
    if (blobStore == nullptr && status == ERR_NONE) status = ERR_NO_MEMORY;
  }
  for (uint32_t k = 0; k < fieldCount; ++k)
    fieldDescs[k].nullOffset = valuesSize + k;
  return status;
}

bool DSBASE::WidthKeepsLayout(uint32_t field, uint32_t width) const {
  if (columns == nullptr || field == 0 || field > fieldCount) return true;
  DSFLDDesc desc = fieldDescs[field - 1];
  desc.width = width;
  return SetFieldLength(desc) == ERR_NONE && desc.length == fieldDescs[field - 1].length;
}

bool DSBASE::SameLayout(const DSBASE& other) const {
  if (fieldCount != other.fieldCount || recordSize != other.recordSize) return false;
  for (uint32_t k = 0; k < fieldCount; ++k) {
    const DSFLDDesc& a = fieldDescs[k];
    const DSFLDDesc& b = other.fieldDescs[k];
    if (a.fieldType != b.fieldType || a.length != b.length || a.offset != b.offset ||
        a.nullOffset != b.nullOffset)
      return false;
  }
  return true;
}

uint32_t DSBASE::FindAutoincField() const {
  for (uint32_t k = 0; k < fieldCount; ++k)
    if (fieldDescs[k].subType == FLDSUBTYPE_AUTOINC && fieldDescs[k].length == 4) return k + 1;
  return 0;
}

DSStatus STDMETHODCALLTYPE DSBASE::GetFieldDescs(DSFLDDesc* descs) {
  platform::LockGuard guard(lock_);
  if (descs != nullptr && fieldCount > 0)
    memcpy(descs, fieldDescs, size_t{fieldCount} * sizeof(DSFLDDesc));
  return ERR_NONE;
}
