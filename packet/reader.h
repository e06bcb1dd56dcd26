// DSEXTRACT: reads one dataset load's packets, strictly forward: the field descriptors, each
// followed by its parameter list, the dataset-level list, then the rows item by item. While a
// load is partial the dataset keeps the reader, and each appended data-only packet rebinds it
// (Reset) to its own array, whose rows are read with the first packet's field type words.
//
// The packet is outside input. Every count, length and prefix is checked against the end of the
// array before it is used: a packet that runs past its end is refused with ERR_PACKET_MISMATCH,
// and nothing is ever read outside the array. The reader locks the array's data
// (SafeArrayAccessData) only while it still has something to read from it, and never destroys
// the array, which stays the host's.
//
// What a load (this reader with MakeInMem and AppendData) accepts, all numbers little-endian and
// unaligned; each rule says what its breach answers. "MISMATCH" is ERR_PACKET_MISMATCH,
// "FIELD_TYPE" ERR_INVALID_FIELD_TYPE, "PARAMETER" ERR_INVALID_PARAMETER.
//
//   array       := one dimension of 1-byte elements whose data can be reached    else MISMATCH
//   packet      := header metadata row{rowCount} trailer       a first packet: PACKET_HAS_METADATA
//                                                               set, else ERR_NO_METADATA
//                | header row{rowCount} trailer                 an appended packet: flag clear,
//                                                               else MISMATCH
//   trailer     := any bytes, never read
//   header      := magic:u32 version:u16 revision:u16 headerSize:u32 columnCount:u16
//                  rowCount:u32 packetFlags:u32 headerPad:u16  24 bytes, else MISMATCH
//       magic 0x5AC3E2F1 with version <= 1 and revision <= 1, or 0x0000ABCD with any version
//       words; else MISMATCH. headerSize and headerPad are not read; of packetFlags only bit 0
//       of byte 18 (PACKET_HAS_METADATA). A first packet has 1 to 65535 columns, and at least
//       10 bytes after the header for each (else MISMATCH); an appended packet with more
//       columns than the first adds no rows, one with fewer reads the fields it lacks as blank.
//   metadata    := field{columnCount} datasetCount:u16 param{datasetCount}
//   field       := nameLength:u8 name typeWord:u32 attributes:u16 paramCount:u16
//                  param{paramCount}
//       nameLength 1..31 and no zero byte in the name, else MISMATCH. The type word is a field
//       type's (format.h, FieldTypeOf): the array bit gives FIELD_TYPE, a variable prefix width
//       other than 1, 2 or 4 PARAMETER, a class and width of no field type FIELD_TYPE. Each
//       parameter goes to AddOptParameter(field number) before the layout; its refusal fails
//       the load with its status. The layout ("WIDTH" and the type) may refuse the field
//       (PARAMETER, FIELD_TYPE). Then the type word must be the one the laid-out field is
//       written with, else FIELD_TYPE: the same class and kind, a fixed one of the field's
//       length, except that a BCD field's values may take any width from 2 to 258 bytes.
//   param       := nameLength:u8 name typeWord:u32 value
//       nameLength 1..255 and no zero byte in the name, else MISMATCH. A dataset-level
//       parameter whose value has no bytes is passed over; every other goes to
//       AddOptParameter(0) after the default order exists, and its refusal fails the load.
//   row         := status:u8 bitmap:u8{(columnCount + 3) / 4} value*
//       One value per field whose two bitmap bits are clear; with the lower bit set the field
//       is blank, with only the upper bit set unchanged. The rows must fit the bytes left, each
//       at least its status byte and bitmap, else MISMATCH.
//   value       := fixed:    width bytes
//                | variable: n:width bytes (width 1, 2 or 4), then n bytes
//                | array:    c:u32, then c elements of width bytes            (parameters only)
//       A string of n characters needs n < the field's length, a varbytes or unicode value
//       n <= the field's length - 2 (else MISMATCH); a BLOB of no bytes is blank. A BCD value is
//       converted to the field's precision and scale (digits beyond its bytes read as zeros),
//       and refused (MISMATCH) when its integer digits do not fit.
//   typeWord    := width:bits 0-15 class:bits 16-21 variable:bit 22 array:bit 23
//   bitmap      := field k owns bits 2(k-1)%8 (blank) and 2(k-1)%8 + 1 (unchanged) of byte (k-1)/4
//
// After the rows: a "CHANGE_LOG" entry that names a row the packet does not hold (or a
// modification of itself) gives MISMATCH; rows that break a unique default order give
// ERR_KEY_VIOLATION. A refused first packet leaves nothing of itself in the dataset; a refused
// appended packet keeps the rows before the refusal.
#ifndef TABCORE_PACKET_READER_H
#define TABCORE_PACKET_READER_H

#include <stdint.h>

#include "packet/format.h"
#include "store/block_alloc.h"

class DSEXTRACT : public BlockAllocated {
 public:
  // A reader of a first packet, positioned on its first field descriptor (or on its rows when
  // it has no metadata): ERR_PACKET_MISMATCH for an array or header it cannot take,
  // ERR_NO_MEMORY. *out is null on failure.
  static DSStatus Make(SAFEARRAY* packet, DSEXTRACT** out);
  ~DSEXTRACT();
  DSEXTRACT(const DSEXTRACT&) = delete;
  DSEXTRACT& operator=(const DSEXTRACT&) = delete;

  // Takes an appended packet: its header, its rows from offset 24, column 0, row 1. Answers
  // ERR_INVALID_PARAMETER when the data cannot be reached, ERR_NOT_APPLICABLE for a bad header,
  // ERR_PACKET_MISMATCH when its rows cannot fit in its bytes.
  DSStatus Reset(SAFEARRAY* packet);

  // The next field descriptor, opening that field's parameter list (parameters left unread in
  // the list before are passed over). After the last one: ERR_AT_EOF, positioned on the
  // dataset-level list. ERR_PACKET_MISMATCH for a name length of 0 or above 31, a name with a
  // zero byte, or a descriptor past the end.
  DSStatus ReadFieldDesc(DSPKTFLDDesc* out);
  // The size of the next parameter's value in the current list (without its prefix; an array
  // with its count), without moving. ERR_AT_EOF at the end of the list, moving on to the next
  // list (the dataset-level list after the last field's) or to the rows.
  DSStatus PeekParamSize(uint32_t* length);
  // Reads the next parameter: its zero-terminated name into name (room for 256 bytes), its type
  // word, and its value into value (may be null) when *length (its capacity) allows, else
  // ERR_INVALID_PARAMETER with nothing consumed. *length gets the value's size.
  DSStatus ReadParam(void* value, uint32_t* length, uint32_t* typeWord, char* name);
  // The size of the next item of the current row (1 for a status byte, 0 for a blank or
  // unchanged field), without moving.
  DSStatus PeekBlobSize(uint32_t* length);
  // The next item of the current row: the status byte, then field by field a value (copied into
  // buffer when given; larger than *length: ERR_INVALID_PARAMETER with nothing consumed),
  // a blank (indicator 1, ERR_FIELD_BLANK) or an unchanged field (indicator 2). ERR_AT_EOF after
  // the last row; ERR_NOT_APPLICABLE before the metadata has been read, or when this packet has
  // more fields than the first.
  DSStatus ReadValue(uint32_t* blank, void* buffer, uint32_t* length);
  // ReadValue without a copy: *data points into the packet (valid until the reader moves to
  // another array or is destroyed) and *size is the value's size; for blanks *data is null.
  DSStatus NextItem(uint32_t* blank, const uint8_t** data, uint32_t* size);

  // For a loader that decodes whole rows itself: the bytes from the current row to the end of
  // the array, and then how many rows it took from them and how many bytes those rows held.
  // REQUIRES: positioned at the start of a row, the rows taken no more than remain. No bytes
  // once the array has been given back.
  const uint8_t* RowBytes(uint32_t* available) const {
    *available = locked_ ? size_ - pos_ : 0;
    return locked_ ? data_ + pos_ : nullptr;
  }
  void SkipRows(uint32_t rows, uint32_t bytes);

  // Whether the rows that remain can fit in the bytes that remain, each taking at least its
  // status byte and its bitmap. ERR_PACKET_MISMATCH otherwise. REQUIRES: positioned on the rows.
  DSStatus CheckRowsFit() const;
  // Whether the rows have begun, i.e. the metadata has been read through.
  bool AtRows() const { return phase_ == Phase::kRows; }
  // Gives the array's data back once every row has been read, or at once with UnlockData (the
  // rest of that array cannot be read then).
  void UnlockIfDone();
  void UnlockData();
  // The bytes the rest of the packet holds.
  uint32_t Remaining() const { return size_ - pos_; }

  uint32_t columnCount = 0;  // of the current packet
  uint32_t rowCount = 0;
  bool hasMetadata = false;
  uint32_t descsRead = 0;  // descriptors read from the first packet: the table's entries
  DSPKTFLDDesc* fieldTable = nullptr;

 private:
  enum class Phase { kFields, kDatasetParams, kRows };
  DSEXTRACT() = default;
  DSStatus Take(SAFEARRAY* packet);
  DSStatus Need(uint64_t bytes) const;
  // The extent of a value at offset: the prefix to skip and the size after it.
  DSStatus ValueExtent(uint32_t typeWord, uint32_t offset, uint32_t* skip, uint32_t* size) const;
  DSStatus OpenList();
  // Moves to the next list when the current one is at its end; true when a parameter is next.
  DSStatus AtParam();
  DSStatus ParseParam(uint32_t* nameLength, uint32_t* typeWord, uint32_t* skip,
                      uint32_t* size) const;

  SAFEARRAY* array_ = nullptr;
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  bool locked_ = false;

  Phase phase_ = Phase::kFields;
  uint32_t listCount_ = 0;
  uint32_t nextParam_ = 1;  // 1-based; past listCount_ the list is at its end
  uint32_t pos_ = 0;
  uint32_t bitmapSize_ = 0;
  uint32_t rowStart_ = 0;
  uint32_t column_ = 0;
  uint32_t rowNumber_ = 1;
};

#endif  // TABCORE_PACKET_READER_H
