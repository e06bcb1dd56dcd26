// DSDATAPACKET, the packet writer.
//
// The data packet, all numbers little-endian and unaligned:
//
//   packet      := header [metadata] row*                  metadata only with PACKET_HAS_METADATA
//   header      := magic:u32 (0x5AC3E2F1) version:u16 (1) revision:u16 (0) headerSize:u32 (24)
//                  columnCount:u16 rowCount:u32 packetFlags:u32 headerPad:u16 (0)
//   metadata    := field{columnCount} datasetCount:u16 param{datasetCount}
//   field       := nameLength:u8 (1..31) name typeWord:u32 attributes:u16 paramCount:u16
//                  param{paramCount}
//   param       := nameLength:u8 (1..255) name typeWord:u32 value
//   row         := status:u8 bitmap:u8{(columnCount + 3) / 4} value*   one value per field whose
//                                                                       two bitmap bits are clear
//   value       := fixed:  width bytes
//                | variable (bit 22): n:width bytes (width 1, 2 or 4), then n bytes
//                | array (bit 23, parameters only): c:u32, then c elements of width bytes
//   typeWord    := width:bits 0-15, class:bits 16-21, variable:bit 22, array:bit 23
//   bitmap      := field k owns bits 2(k-1)%8 (blank) and 2(k-1)%8 + 1 (unchanged) of byte (k-1)/4
#include "packet/writer.h"

#include <string.h>

#include "packet/le.h"

namespace {

constexpr uint32_t kInitialCapacity = 4096;
constexpr uint32_t kMaxDoublingStep = 1024000;
constexpr uint32_t kMinimumStep = 4096;

}  // namespace

DSDATAPACKET::DSDATAPACKET(uint32_t fieldCount, uint16_t version) {
  Start(fieldCount, version, PACKET_HAS_METADATA);
}

DSDATAPACKET::DSDATAPACKET(const DSPKTFLDDesc* descs, uint32_t fieldCount, uint16_t version) {
  Start(fieldCount, version, 0);
  if (status_ == ERR_NONE && fieldCount > 0) memcpy(descs_, descs, fieldCount * sizeof *descs);
  descsWritten_ = fieldCount;
}

void DSDATAPACKET::Start(uint32_t fieldCount, uint16_t version, uint32_t flags) {
  columnCount_ = fieldCount;
  bitmapSize_ = (fieldCount + 3) / 4;
  descs_ = static_cast<DSPKTFLDDesc*>(BlockAllocZero(fieldCount, sizeof(DSPKTFLDDesc)));
  SAFEARRAY* array = nullptr;
  if (descs_ == nullptr || fieldCount > 0xFFFF || FAILED(SafeArrayAllocDescriptor(1, &array))) {
    status_ = ERR_NO_MEMORY;
    return;
  }
  array->cbElements = 1;
  array->rgsabound[0].cElements = kInitialCapacity;
  array->rgsabound[0].lLbound = 0;
  void* data = nullptr;
  if (FAILED(SafeArrayAllocData(array))) {
    SafeArrayDestroyDescriptor(array);
    status_ = ERR_NO_MEMORY;
    return;
  }
  if (FAILED(SafeArrayAccessData(array, &data))) {
    SafeArrayDestroy(array);
    status_ = ERR_NO_MEMORY;
    return;
  }
  array_ = array;
  data_ = static_cast<uint8_t*>(data);
  capacity_ = kInitialCapacity;
  memset(data_, 0, PACKET_HEADER_SIZE);
  le::Put32(At(kHdrMagic), PACKET_MAGIC);
  le::Put16(At(kHdrVersion), version);
  le::Put32(At(kHdrSize), PACKET_HEADER_SIZE);
  le::Put16(At(kHdrColumnCount), fieldCount);
  le::Put32(At(kHdrFlags), flags);
  fieldPos_ = PACKET_HEADER_SIZE;
  end_ = PACKET_HEADER_SIZE;
  if ((flags & PACKET_HAS_METADATA) != 0) {
    // The dataset-level count; each descriptor or field-level parameter moves it behind itself.
    le::Put16(At(end_), 0);
    datasetCounter_ = end_;
    end_ += 2;
  }
}

DSDATAPACKET::~DSDATAPACKET() {
  if (array_ != nullptr) {
    SafeArrayUnaccessData(array_);
    SafeArrayDestroy(array_);
  }
  BlockFree(descs_);
}

DSStatus DSDATAPACKET::MakeRoom(uint32_t needed) {
  if (status_ != ERR_NONE) return status_;
  if (capacity_ - end_ >= needed) return ERR_NONE;
  // The documented rule alternates a doubling step (capped) with a minimum step; growth is also
  // never less than half the capacity, so that building a large packet copies it O(1) times.
  uint64_t step;
  if (doubleNext_) {
    step = needed >= capacity_ ? needed : capacity_;
    if (step > kMaxDoublingStep) step = kMaxDoublingStep;
    if (step < needed) step = needed;
  } else {
    step = needed < kMinimumStep ? kMinimumStep : needed;
  }
  if (step < capacity_ / 2) step = capacity_ / 2;
  const uint64_t grown = uint64_t{capacity_} + step;
  if (grown > UINT32_MAX) return ERR_NO_MEMORY;
  SafeArrayUnaccessData(array_);
  SAFEARRAYBOUND bound = {static_cast<ULONG>(grown), 0};
  const bool resized = SUCCEEDED(SafeArrayRedim(array_, &bound));
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array_, &data))) {
    // The array cannot be reached again: nothing more can be written.
    SafeArrayDestroy(array_);
    array_ = nullptr;
    data_ = nullptr;
    status_ = ERR_NO_MEMORY;
    return status_;
  }
  data_ = static_cast<uint8_t*>(data);
  if (!resized) return ERR_NO_MEMORY;
  capacity_ = static_cast<uint32_t>(grown);
  doubleNext_ = !doubleNext_;
  return ERR_NONE;
}

DSStatus DSDATAPACKET::Reserve(uint32_t n) {
  return MakeRoom(n);
}

DSStatus DSDATAPACKET::WriteFieldDesc(const DSPKTFLDDesc& desc) {
  if (status_ != ERR_NONE) return status_;
  if (descsWritten_ >= columnCount_) return ERR_NOT_APPLICABLE;
  const uint32_t nameLength = static_cast<uint32_t>(strnlen(desc.name, kMaxPacketFieldName));
  // The descriptor goes where the dataset-level count stood, which moves behind it.
  DSStatus status = MakeRoom(fieldPos_ + 1 + nameLength + 4 + 2 + 2 + 2 - end_);
  if (status != ERR_NONE) return status;
  descs_[descsWritten_] = desc;
  uint8_t* p = At(fieldPos_);
  *p++ = static_cast<uint8_t>(nameLength);
  memcpy(p, desc.name, nameLength);
  p += nameLength;
  le::Put32(p, desc.typeWord);
  le::Put16(p + 4, desc.attributes);
  le::Put16(p + 6, 0);
  le::Put16(p + 8, 0);
  fieldParamCounter_ = static_cast<uint32_t>(p + 6 - data_);
  datasetCounter_ = fieldParamCounter_ + 2;
  fieldPos_ = datasetCounter_;
  end_ = datasetCounter_ + 2;
  ++descsWritten_;
  return ERR_NONE;
}

DSStatus DSDATAPACKET::WriteParam(const void* value, uint32_t length, uint32_t typeWord,
                                  const char* name, bool datasetLevel) {
  if (status_ != ERR_NONE) return status_;
  // No parameter once a row has begun, none in a data-only packet, and none of a field before
  // the first descriptor.
  if (rowCount_ != 0 || column_ != 0 || datasetCounter_ == 0) return ERR_NOT_APPLICABLE;
  if (!datasetLevel && descsWritten_ == 0) return ERR_NOT_APPLICABLE;
  if (name == nullptr || (value == nullptr && length != 0)) return ERR_INVALID_PARAMETER;
  const uint32_t nameLength = static_cast<uint32_t>(strnlen(name, 255));
  const uint64_t size = uint64_t{1} + nameLength + 4 + length;
  const uint32_t position = datasetLevel ? end_ : fieldPos_;
  const uint64_t needed = datasetLevel ? size : position + size + 2 - end_;
  if (uint64_t{end_} + needed > UINT32_MAX) return ERR_NO_MEMORY;
  DSStatus status = MakeRoom(static_cast<uint32_t>(needed));
  if (status != ERR_NONE) return status;
  uint8_t* p = At(position);
  *p++ = static_cast<uint8_t>(nameLength);
  memcpy(p, name, nameLength);
  p += nameLength;
  le::Put32(p, typeWord);
  if (length > 0) memcpy(p + 4, value, length);
  if (datasetLevel) {
    end_ += static_cast<uint32_t>(size);
    le::Put16(At(datasetCounter_), ++datasetParams_);
  } else {
    // A field-level parameter pushes the dataset-level count (still 0) behind it.
    fieldPos_ += static_cast<uint32_t>(size);
    le::Put16(At(fieldPos_), 0);
    datasetCounter_ = fieldPos_;
    end_ = fieldPos_ + 2;
    le::Put16(At(fieldParamCounter_), le::Get16(At(fieldParamCounter_)) + 1u);
  }
  return ERR_NONE;
}

void DSDATAPACKET::SetBlankBit(uint32_t bit) {
  const uint32_t k = column_ - 1;
  At(rowStart_ + 1 + k / 4)[0] |= static_cast<uint8_t>(1u << (2 * (k % 4) + bit));
}

DSStatus DSDATAPACKET::WriteValue(const void* data, uint32_t length, uint32_t indicator) {
  if (status_ != ERR_NONE) return status_;
  if (descsWritten_ > columnCount_) return ERR_NOT_APPLICABLE;
  if (column_ > columnCount_) column_ = 0;
  if (indicator == BLANK_UNCHANGED || data == nullptr || indicator != BLANK_NONE) {
    if (column_ == 0) return ERR_INVALID_PARAMETER;
    SetBlankBit(indicator == BLANK_UNCHANGED ? 1 : 0);
  } else {
    uint32_t prefix = 0;
    if (column_ == 0) {
      length = 1;
    } else {
      const uint32_t typeWord = descs_[column_ - 1].typeWord;
      if (TypeIsVariable(typeWord)) {
        prefix = TypeWidth(typeWord);
        if (length == 0 || (prefix != 1 && prefix != 2 && prefix != 4))
          return ERR_INVALID_PARAMETER;
      } else {
        length = TypeWidth(typeWord);
      }
    }
    const uint64_t needed = uint64_t{prefix} + length + bitmapSize_;
    if (needed > UINT32_MAX) return ERR_NO_MEMORY;
    DSStatus status = MakeRoom(static_cast<uint32_t>(needed));
    if (status != ERR_NONE) return status;
    if (column_ == 0) rowStart_ = end_;
    uint8_t* p = At(end_);
    if (prefix != 0) le::PutN(p, prefix, length);
    memcpy(p + prefix, data, length);
    end_ += prefix + length;
    if (column_ == 0) {
      memset(At(end_), 0, bitmapSize_);
      end_ += bitmapSize_;
    }
  }
  if (++column_ > columnCount_) {
    le::Put32(At(kHdrRowCount), ++rowCount_);
  }
  return ERR_NONE;
}

uint8_t* DSDATAPACKET::RowSpace(uint32_t n, DSStatus* status) {
  *status = status_;
  if (*status == ERR_NONE && column_ != 0 && column_ <= columnCount_) *status = ERR_NOT_APPLICABLE;
  if (*status == ERR_NONE) *status = MakeRoom(n);
  return *status == ERR_NONE ? At(end_) : nullptr;
}

void DSDATAPACKET::CommitRow(uint32_t n) {
  end_ += n;
  column_ = 0;
  le::Put32(At(kHdrRowCount), ++rowCount_);
}

DSStatus DSDATAPACKET::Finish(SAFEARRAY** out) {
  if (out == nullptr) return ERR_INVALID_PARAMETER;
  *out = nullptr;
  if (status_ != ERR_NONE) return status_;
  SafeArrayUnaccessData(array_);
  data_ = nullptr;
  SAFEARRAYBOUND bound = {end_, 0};
  if (FAILED(SafeArrayRedim(array_, &bound))) {
    status_ = ERR_NO_MEMORY;
    SafeArrayDestroy(array_);
    array_ = nullptr;
    return status_;
  }
  *out = array_;
  array_ = nullptr;
  status_ = ERR_NOT_APPLICABLE;  // nothing more goes into a finished packet
  return ERR_NONE;
}
