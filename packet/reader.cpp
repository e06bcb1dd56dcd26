// DSEXTRACT, the packet reader. The grammar of what it accepts is at the top of reader.h.
//
// Every read is checked against the end of the array first; nothing past it is ever touched.
#include "packet/reader.h"

#include <string.h>

#include "packet/le.h"

// Take locks the array and checks its header, and the size check then refuses impossible column
// counts before the descriptor table is allocated. For example, 3 columns need 3 * 10 + 2 = 32
// bytes after the header, the 2 being the dataset-level count. On any failure the half-built
// reader is deleted, so its destructor gives the array back.
DSStatus DSEXTRACT::Make(SAFEARRAY* packet, DSEXTRACT** out) {
  *out = nullptr;
  DSEXTRACT* reader = new (std::nothrow) DSEXTRACT();
  if (reader == nullptr) return ERR_NO_MEMORY;
  DSStatus status = reader->Take(packet);
  // Each descriptor takes at least 10 bytes: a table for more than the packet holds is refused
  // before it is allocated.
  if (status == ERR_NONE && reader->hasMetadata &&
      uint64_t{reader->columnCount} * 10 + 2 > reader->Remaining())
    status = ERR_PACKET_MISMATCH;
  if (status == ERR_NONE && reader->hasMetadata) {
    // The table is zeroed and sized for every column before any descriptor is read; ReadFieldDesc
    // fills it one entry per descsRead.
    reader->fieldTable =
        static_cast<DSPKTFLDDesc*>(BlockAllocZero(reader->columnCount, sizeof(DSPKTFLDDesc)));
    if (reader->fieldTable == nullptr) status = ERR_NO_MEMORY;
  }
  if (status != ERR_NONE) {
    delete reader;
    return status;
  }
  reader->phase_ = reader->hasMetadata ? Phase::kFields : Phase::kRows;
  *out = reader;
  return ERR_NONE;
}

DSEXTRACT::~DSEXTRACT() {
  UnlockData();
  BlockFree(fieldTable);
}

// Clearing data_ as well as locked_ makes Need refuse every later read and RowBytes return null.
void DSEXTRACT::UnlockData() {
  if (locked_) SafeArrayUnaccessData(array_);
  locked_ = false;
  data_ = nullptr;
}

// The new array is only adopted once its header passes: on failure it is unlocked here, and the
// reader stays bound to its previous array. descsRead and fieldTable are not reset, so an appended
// packet's rows are read with the first packet's descriptors.
DSStatus DSEXTRACT::Take(SAFEARRAY* packet) {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  DSStatus status = LockPacketArray(packet, &data, &size);
  if (status != ERR_NONE) return status;
  status = CheckPacketHeader(data, size);
  if (status != ERR_NONE) {
    SafeArrayUnaccessData(packet);
    return status;
  }
  UnlockData();
  array_ = packet;
  data_ = data;
  size_ = size;
  locked_ = true;
  columnCount = le::Get16(data + kHdrColumnCount);
  rowCount = le::Get32(data + kHdrRowCount);
  hasMetadata = (data[kHdrFlags] & PACKET_HAS_METADATA) != 0;
  // Two bitmap bits per column, four columns to a byte: 5 columns take (5 + 3) / 4 = 2 bytes.
  bitmapSize_ = (columnCount + 3) / 4;
  pos_ = PACKET_HEADER_SIZE;
  rowStart_ = pos_;
  column_ = 0;
  rowNumber_ = 1;
  listCount_ = 0;
  nextParam_ = 1;
  return ERR_NONE;
}

DSStatus DSEXTRACT::Reset(SAFEARRAY* packet) {
  DSStatus status = Take(packet);
  // Take has already given the array back, so it is locked once more only to tell an unreachable
  // array from a bad header.
  if (status != ERR_NONE) {
    // Whether the array itself or only its header is wrong.
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (LockPacketArray(packet, &data, &size) != ERR_NONE) return ERR_INVALID_PARAMETER;
    SafeArrayUnaccessData(packet);
    return ERR_NOT_APPLICABLE;
  }
  phase_ = Phase::kRows;
  status = CheckRowsFit();
  // A packet with no rows has rowNumber_ 1 > rowCount 0, so its array is unlocked at once.
  UnlockIfDone();
  return status;
}

DSStatus DSEXTRACT::Need(uint64_t bytes) const {
  // The sum is widened so that a pos_ near UINT32_MAX cannot wrap and pass the check.
  return locked_ && uint64_t{pos_} + bytes <= size_ ? ERR_NONE : ERR_PACKET_MISMATCH;
}

DSStatus DSEXTRACT::CheckRowsFit() const {
  // Once unlocked, no bytes are left, so only a finished row count can fit.
  if (!locked_) return rowNumber_ > rowCount ? ERR_NONE : ERR_PACKET_MISMATCH;
  const uint64_t rowsLeft = uint64_t{rowCount} - (rowNumber_ - 1);
  // For example, with rowCount 10, the reader on row 4 and a 2-byte bitmap, 7 rows * 3 bytes = 21
  // bytes must remain.
  return rowsLeft * (1 + bitmapSize_) <= size_ - pos_ ? ERR_NONE : ERR_PACKET_MISMATCH;
}

// For a variable value the prefix is skipped and its value is the size: width 2 with bytes 05 00
// gives skip 2 and size 5, and offset + 7 must be within the array. An array value keeps its
// 4-byte count inside the size: 3 elements of width 8 give 28 bytes.
DSStatus DSEXTRACT::ValueExtent(uint32_t typeWord, uint32_t offset, uint32_t* skip,
                                uint32_t* size) const {
  const uint32_t width = TypeWidth(typeWord);
  uint64_t prefix = 0;
  uint64_t extent = width;
  if (TypeIsVariable(typeWord)) {
    if (width != 1 && width != 2 && width != 4) return ERR_INVALID_PARAMETER;
    if (uint64_t{offset} + width > size_) return ERR_PACKET_MISMATCH;
    prefix = width;
    extent = le::GetN(data_ + offset, width);
  } else if (TypeIsArray(typeWord)) {
    if (uint64_t{offset} + 4 > size_) return ERR_PACKET_MISMATCH;
    extent = 4 + uint64_t{le::Get32(data_ + offset)} * width;
  }
  if (uint64_t{offset} + prefix + extent > size_) return ERR_PACKET_MISMATCH;
  *skip = static_cast<uint32_t>(prefix);
  *size = static_cast<uint32_t>(extent);
  return ERR_NONE;
}

DSStatus DSEXTRACT::OpenList() {
  DSStatus status = Need(2);
  if (status != ERR_NONE) return status;
  // Each list starts with a u16 count; nextParam_ counts from 1 to that count.
  listCount_ = le::Get16(data_ + pos_);
  nextParam_ = 1;
  pos_ += 2;
  return ERR_NONE;
}

DSStatus DSEXTRACT::ReadFieldDesc(DSPKTFLDDesc* out) {
  if (phase_ != Phase::kFields) return phase_ == Phase::kRows ? ERR_NOT_APPLICABLE : ERR_AT_EOF;
  // Parameters left unread in the current list are passed over.
  while (nextParam_ <= listCount_ && descsRead > 0) {
    uint32_t length = UINT32_MAX, typeWord = 0;
    char name[kParamNameRoom];
    DSStatus status = ReadParam(nullptr, &length, &typeWord, name);
    if (status != ERR_NONE) return status;
  }
  // After the last descriptor the dataset-level list is opened and reported as the end of the
  // fields.
  if (descsRead == columnCount) {
    DSStatus status = OpenList();
    if (status != ERR_NONE) return status;
    phase_ = Phase::kDatasetParams;
    return ERR_AT_EOF;
  }
  DSStatus status = Need(1);
  if (status != ERR_NONE) return status;
  const uint32_t n = data_[pos_];
  if (n == 0 || n > kMaxPacketFieldName) return ERR_PACKET_MISMATCH;
  // The checked span also covers the u16 parameter count that OpenList reads after the attributes.
  status = Need(1 + n + 4 + 2 + 2);
  if (status != ERR_NONE) return status;
  // A name is written without its terminating zero: a zero inside it would cut it short.
  if (memchr(data_ + pos_ + 1, 0, n) != nullptr) return ERR_PACKET_MISMATCH;
  DSPKTFLDDesc desc;
  // Zeroing the whole descriptor first leaves every byte not copied from the packet at zero.
  memset(&desc, 0, sizeof desc);
  memcpy(desc.name, data_ + pos_ + 1, n);
  desc.typeWord = le::Get32(data_ + pos_ + 1 + n);
  desc.attributes = le::Get16(data_ + pos_ + 1 + n + 4);
  pos_ += 1 + n + 4 + 2;
  status = OpenList();
  if (status != ERR_NONE) return status;
  // A descriptor is stored and counted only after its list count was read, so descsRead counts
  // only complete descriptors.
  fieldTable[descsRead++] = desc;
  if (out != nullptr) *out = desc;
  return ERR_NONE;
}

DSStatus DSEXTRACT::AtParam() {
  if (phase_ == Phase::kRows) return ERR_AT_EOF;
  if (nextParam_ <= listCount_) return ERR_NONE;
  // A field's list end reports ERR_AT_EOF without moving, so the caller goes on with
  // ReadFieldDesc; only the dataset-level list's end moves the reader to the rows.
  if (phase_ == Phase::kFields) {
    // The end of a field's list; after the last field's comes the dataset-level list.
    if (descsRead == columnCount) {
      DSStatus status = OpenList();
      if (status != ERR_NONE) return status;
      phase_ = Phase::kDatasetParams;
    }
    return ERR_AT_EOF;
  }
  phase_ = Phase::kRows;
  rowStart_ = pos_;
  UnlockIfDone();
  return ERR_AT_EOF;
}

// Nothing moves here, so PeekParamSize and ReadParam parse the same bytes. The u8 length allows
// names up to 255 bytes.
DSStatus DSEXTRACT::ParseParam(uint32_t* nameLength, uint32_t* typeWord, uint32_t* skip,
                               uint32_t* size) const {
  DSStatus status = Need(1);
  if (status != ERR_NONE) return status;
  const uint32_t n = data_[pos_];
  if (n == 0) return ERR_PACKET_MISMATCH;
  status = Need(1 + n + 4);
  if (status != ERR_NONE) return status;
  if (memchr(data_ + pos_ + 1, 0, n) != nullptr) return ERR_PACKET_MISMATCH;
  *nameLength = n;
  *typeWord = le::Get32(data_ + pos_ + 1 + n);
  return ValueExtent(*typeWord, pos_ + 1 + n + 4, skip, size);
}

DSStatus DSEXTRACT::PeekParamSize(uint32_t* length) {
  DSStatus status = AtParam();
  if (status != ERR_NONE) return status;
  uint32_t nameLength = 0, typeWord = 0, skip = 0;
  return ParseParam(&nameLength, &typeWord, &skip, length);
}

DSStatus DSEXTRACT::ReadParam(void* value, uint32_t* length, uint32_t* typeWord, char* name) {
  if (length == nullptr || typeWord == nullptr || name == nullptr) return ERR_INVALID_PARAMETER;
  DSStatus status = AtParam();
  if (status != ERR_NONE) return status;
  uint32_t nameLength = 0, skip = 0, size = 0;
  status = ParseParam(&nameLength, typeWord, &skip, &size);
  if (status != ERR_NONE) return status;
  // The capacity is checked before pos_ or nextParam_ change, so a refused read can be retried
  // with a larger buffer.
  if (size > *length) return ERR_INVALID_PARAMETER;
  memcpy(name, data_ + pos_ + 1, nameLength);
  name[nameLength] = '\0';
  // For example, a 4-byte name with a width-2 variable type puts the value at pos_ + 1 + 4 + 4 +
  // 2.
  const uint32_t valueAt = pos_ + 1 + nameLength + 4 + skip;
  if (value != nullptr && size > 0) memcpy(value, data_ + valueAt, size);
  *length = size;
  pos_ = valueAt + size;
  ++nextParam_;
  return ERR_NONE;
}

// This moves by the caller's counts, and the array is given back once the last row is passed.
void DSEXTRACT::SkipRows(uint32_t rows, uint32_t bytes) {
  pos_ += bytes;
  rowNumber_ += rows;
  UnlockIfDone();
}

void DSEXTRACT::UnlockIfDone() {
  if (phase_ == Phase::kRows && rowNumber_ > rowCount) UnlockData();
}

DSStatus DSEXTRACT::NextItem(uint32_t* blank, const uint8_t** data, uint32_t* size) {
  if (phase_ != Phase::kRows || columnCount > descsRead) return ERR_NOT_APPLICABLE;
  if (rowNumber_ > rowCount) {
    UnlockData();
    return ERR_AT_EOF;
  }
  DSStatus status = ERR_NONE;
  // Item 0 of a row is its status byte, returned with size 1; rowStart_ keeps the row's start so
  // that the bitmap is found at rowStart_ + 1.
  if (column_ == 0) {
    status = Need(1 + uint64_t{bitmapSize_});
    if (status != ERR_NONE) return status;
    rowStart_ = pos_;
    *blank = BLANK_NONE;
    *data = data_ + pos_;
    *size = 1;
    pos_ += 1 + bitmapSize_;
  } else {
    const uint32_t k = column_ - 1;
    // For column_ 6, k is 5, so the byte is rowStart_ + 2 shifted right by 2, giving that field's
    // two bits.
    const uint8_t bits = static_cast<uint8_t>(data_[rowStart_ + 1 + k / 4] >> (2 * (k % 4)));
    *data = nullptr;
    *size = 0;
    // The lower bit is tested first, so a field with both bits set reads as blank; neither a blank
    // nor an unchanged field consumes any bytes.
    if ((bits & 1) != 0) {
      *blank = BLANK_NULL;
      status = ERR_FIELD_BLANK;
    } else if ((bits & 2) != 0) {
      *blank = BLANK_UNCHANGED;
    } else {
      uint32_t skip = 0;
      status = ValueExtent(fieldTable[k].typeWord, pos_, &skip, size);
      if (status != ERR_NONE) return status;
      *blank = BLANK_NONE;
      *data = data_ + pos_ + skip;
      pos_ += skip + *size;
    }
  }
  // After the last field the next call starts a new row at its status byte.
  if (++column_ > columnCount) {
    column_ = 0;
    ++rowNumber_;
    // The data stays locked for the caller to take the last value; Unlock comes with the next
    // call, a Reset or the destructor.
  }
  return status;
}

DSStatus DSEXTRACT::ReadValue(uint32_t* blank, void* buffer, uint32_t* length) {
  if (length == nullptr || blank == nullptr) return ERR_INVALID_PARAMETER;
  // A value larger than the buffer is refused before anything moves.
  uint32_t size = 0;
  // The size is peeked first so that an oversized value is refused with nothing consumed; NextItem
  // then computes it again while moving.
  DSStatus status = PeekBlobSize(&size);
  if (status != ERR_NONE) return status;
  if (size > *length) return ERR_INVALID_PARAMETER;
  const uint8_t* data = nullptr;
  status = NextItem(blank, &data, &size);
  if (data != nullptr && buffer != nullptr && size > 0) memcpy(buffer, data, size);
  *length = size;
  return status;
}

DSStatus DSEXTRACT::PeekBlobSize(uint32_t* length) {
  if (length == nullptr) return ERR_INVALID_PARAMETER;
  if (phase_ != Phase::kRows || columnCount > descsRead) return ERR_NOT_APPLICABLE;
  if (rowNumber_ > rowCount) {
    UnlockData();
    return ERR_AT_EOF;
  }
  if (column_ == 0) {
    *length = 1;
    return Need(1 + uint64_t{bitmapSize_});
  }
  const uint32_t k = column_ - 1;
  const uint8_t bits = static_cast<uint8_t>(data_[rowStart_ + 1 + k / 4] >> (2 * (k % 4)));
  *length = 0;
  // A blank or unchanged field has no bytes in the row, so its size is 0.
  if ((bits & 3) != 0) return ERR_NONE;
  uint32_t skip = 0;
  return ValueExtent(fieldTable[k].typeWord, pos_, &skip, length);
}
