// DSDATAPACKET: builds one data packet in a growing byte SAFEARRAY. Items go in the order of the
// format: the field descriptors, each followed by its parameters, then the dataset-level
// parameters, then the rows item by item (status byte, then one value or blank per field).
// Finish trims the array to the packet's length and hands it over; the array then belongs to the
// caller, and the object frees only its own tables.
//
// Every operation answers a status. Out-of-order items are refused with ERR_NOT_APPLICABLE: no
// descriptor beyond the column count, no parameter once a row is complete.
#ifndef TABCORE_PACKET_WRITER_H
#define TABCORE_PACKET_WRITER_H

#include <stdint.h>

#include "packet/format.h"
#include "store/block_alloc.h"

class DSDATAPACKET : public BlockAllocated {
 public:
  // A full packet of fieldCount fields (PACKET_HAS_METADATA set). Check Status() afterwards.
  DSDATAPACKET(uint32_t fieldCount, uint16_t version);
  // A data-only packet: rows at offset 24, the fields described by descs (fieldCount of them).
  DSDATAPACKET(const DSPKTFLDDesc* descs, uint32_t fieldCount, uint16_t version);
  // Frees the descriptor table; an array not handed out by Finish is destroyed.
  ~DSDATAPACKET();
  DSDATAPACKET(const DSDATAPACKET&) = delete;
  DSDATAPACKET& operator=(const DSDATAPACKET&) = delete;

  // ERR_NONE when construction got its array and table, else ERR_NO_MEMORY.
  DSStatus Status() const { return status_; }

  DSStatus WriteFieldDesc(const DSPKTFLDDesc& desc);
  // A parameter of the current field (datasetLevel false) or of the dataset. value holds length
  // bytes written as they are: a variable value's prefix is the caller's.
  DSStatus WriteParam(const void* value, uint32_t length, uint32_t typeWord, const char* name,
                      bool datasetLevel);
  // The next item of the current row: the status byte (one byte at data), then each field's
  // value. A null data or indicator 1 writes a blank, indicator 2 an unchanged field; a fixed
  // value takes its type word's width whatever length says, a variable one length bytes after
  // its prefix (length 0 is refused with ERR_INVALID_PARAMETER).
  DSStatus WriteValue(const void* data, uint32_t length, uint32_t indicator);
  // Room for at least n more bytes at the end, so that the items that follow up to n bytes do
  // not grow the array one by one. ERR_NO_MEMORY.
  DSStatus Reserve(uint32_t n);
  // A whole row written in one go, for a writer that encodes rows itself: room for at most n
  // bytes at the end (null with *status ERR_NO_MEMORY, or ERR_NOT_APPLICABLE inside a row begun
  // with WriteValue); CommitRow then says how many of them the row took.
  uint8_t* RowSpace(uint32_t n, DSStatus* status);
  void CommitRow(uint32_t n);
  // Trims the array to the packet's length and hands it to *out. ERR_INVALID_PARAMETER for a null
  // out.
  DSStatus Finish(SAFEARRAY** out);

  uint32_t RowCount() const { return rowCount_; }

 private:
  void Start(uint32_t fieldCount, uint16_t version, uint32_t flags);
  DSStatus MakeRoom(uint32_t needed);
  uint8_t* At(uint32_t offset) { return data_ + offset; }
  void SetBlankBit(uint32_t bit);

  DSStatus status_ = ERR_NONE;
  SAFEARRAY* array_ = nullptr;
  uint8_t* data_ = nullptr;
  uint32_t capacity_ = 0;
  bool doubleNext_ = true;  // the growth rule alternates a doubling step with a minimum step

  uint32_t columnCount_ = 0;
  uint32_t bitmapSize_ = 0;
  uint32_t descsWritten_ = 0;
  uint32_t datasetParams_ = 0;
  uint32_t rowCount_ = 0;
  DSPKTFLDDesc* descs_ = nullptr;

  uint32_t fieldParamCounter_ = 0;  // offset of the current field's parameter count
  uint32_t datasetCounter_ = 0;     // offset of the dataset-level parameter count
  uint32_t fieldPos_ = 0;           // where the next descriptor or field-level parameter goes
  uint32_t end_ = 0;                // where the next dataset-level parameter or row byte goes
  uint32_t column_ = 0;             // 0: the status byte is next; k: field k
  uint32_t rowStart_ = 0;
};

#endif  // TABCORE_PACKET_WRITER_H
