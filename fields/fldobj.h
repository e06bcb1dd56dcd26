// Field type handlers: the objects an index holds, one per key field, to order and copy the key
// field's values.
//
// A handler knows its field's type code and length, whether the key field sorts descending and, for
// strings, the locale and the case-insensitive switch. Values are pointers into record buffers or
// key buffers, in the field's record-buffer form; a null pointer stands for a blank value. Values
// need no alignment.
//
// Compare(a, b) answers 1 when a sorts before b, 0 when they are equal and -1 when a sorts after
// b, for an ascending key:
//  1. blanks first: both null 0, only a null 1, only b null -1;
//  2. two present values: the class rule given with each class below; the rules described as
//     "a difference" answer any positive or negative number instead of exactly 1 or -1;
//  3. with a nonzero descending flag the answer, blank rule included, is negated, so blanks sort
//     last in a descending key.
// Compare allocates nothing and takes no lock; a handler may be used by several threads at once.
//
// Copy(source, destination) copies one present value to a key buffer and answers ERR_NONE.
// REQUIRES: source is not null; destination has room for the field's length.
//
// No handler reads or writes beyond its field's length bytes of a value, whatever the value holds:
// a string without its terminating zero and a count that claims more bytes than the field holds
// are cut to the field.
#ifndef TABCORE_FIELDS_FLDOBJ_H
#define TABCORE_FIELDS_FLDOBJ_H

#include <stddef.h>
#include <stdint.h>

#include "store/block_alloc.h"
#include "tabcore/tabcore.h"

// The handler of raw bytes (FLDTYPE_BYTES, FLDTYPE_FLOAT10 and any type code outside the list),
// and the base of every handler. Rule: the length bytes compared unsigned and lexicographically;
// a difference (the difference of the first bytes that differ, b's minus a's).
class FLDObj : public BlockAllocated {
 public:
  FLDObj();
  FLDObj(uint32_t descending, const DSFLDDesc& desc);

  virtual int Compare(const void* a, const void* b) const;
  // Copies length bytes.
  virtual DSStatus Copy(const void* source, void* destination) const;
  // Virtual although no subclass owns anything: the owner destroys every handler through an
  // FLDObj pointer, and without a virtual destructor that would be undefined behaviour in C++.
  // Nothing observable depends on the vtable, so it stands after the two operations.
  virtual ~FLDObj();

  // Counted values (FLDVarBytes, FLDUniCode): a 16-bit little-endian byte count, then the data.
  // The number of data bytes of the value, its count cut to the length - 2 bytes the field holds.
  static size_t CountedSize(const unsigned char* value, uint32_t length);

  uint32_t fieldType;   // the field's type code
  uint32_t length;      // the field's length in a record buffer
  uint32_t descending;  // nonzero: the key field sorts descending

 protected:
  // Compare's steps 1 and 3 around a class rule: rule(a, b) is called with two present values.
  template <typename Rule>
  int Ordered(const void* a, const void* b, Rule rule) const {
    int result;
    if (a == nullptr || b == nullptr) {
      result = (a == nullptr) - (b == nullptr);
    } else {
      result = rule(static_cast<const unsigned char*>(a), static_cast<const unsigned char*>(b));
    }
    return descending != 0 ? -result : result;
  }

  // The difference b[i] - a[i] of the first bytes that differ among the first n, or 0; so positive
  // when a's bytes are lexicographically smaller.
  static int ByteDifference(const unsigned char* a, const unsigned char* b, size_t n);

  // Orders byte strings a[0..na) and b[0..nb): the first min(na, nb) bytes as ByteDifference
  // does; when they agree, 1 when a is the shorter, 0 when as long as b, -1 when longer.
  static int CompareBytes(const unsigned char* a, size_t na, const unsigned char* b, size_t nb);
  // Copies the count (as cut) and that many data bytes.
  static void CopyCounted(const void* source, void* destination, uint32_t length);
};

// FLDTYPE_INT8. Rule: the first bytes compared unsigned, so -1 (0xFF) sorts after 127; 1, 0 or -1.
// Copies 1 byte.
class FLDInt8 : public FLDObj {
 public:
  FLDInt8() = default;
  FLDInt8(uint32_t descending, const DSFLDDesc& desc);
  int Compare(const void* a, const void* b) const override;
  DSStatus Copy(const void* source, void* destination) const override;
};

// FLDTYPE_UINT8, FLDTYPE_BOOL8: as FLDInt8.
class FLDUInt8 : public FLDInt8 {
 public:
  FLDUInt8() = default;
  FLDUInt8(uint32_t descending, const DSFLDDesc& desc);
};

// FLDTYPE_INT16. Rule: signed 16-bit comparison; 1, 0 or -1. Copies 2 bytes.
class FLDInt16 : public FLDObj {
 public:
  FLDInt16() = default;
  FLDInt16(uint32_t descending, const DSFLDDesc& desc);
  int Compare(const void* a, const void* b) const override;
  DSStatus Copy(const void* source, void* destination) const override;
};

// FLDTYPE_UINT16, FLDTYPE_BOOL16. Rule: unsigned 16-bit comparison; 1, 0 or -1.
class FLDUInt16 : public FLDInt16 {
 public:
  FLDUInt16() = default;
  FLDUInt16(uint32_t descending, const DSFLDDesc& desc);
  int Compare(const void* a, const void* b) const override;
};

// FLDTYPE_INT32. Rule: signed 32-bit comparison; 1, 0 or -1. Copies 4 bytes.
class FLDInt32 : public FLDObj {
 public:
  FLDInt32() = default;
  FLDInt32(uint32_t descending, const DSFLDDesc& desc);
  int Compare(const void* a, const void* b) const override;
  DSStatus Copy(const void* source, void* destination) const override;
};

// FLDTYPE_UINT32, FLDTYPE_DATE, FLDTYPE_TIME, FLDTYPE_BOOL32. Rule: unsigned 32-bit comparison;
// 1, 0 or -1.
class FLDUInt32 : public FLDInt32 {
 public:
  FLDUInt32() = default;
  FLDUInt32(uint32_t descending, const DSFLDDesc& desc);
  int Compare(const void* a, const void* b) const override;
};

// FLDTYPE_INT64 (low 32 bits first in memory). Rule: the high words compared signed, then the low
// words unsigned, which is the signed 64-bit order; 1, 0 or -1. Copies 8 bytes.
class FLDInt64 : public FLDObj {
 public:
  FLDInt64() = default;
  FLDInt64(uint32_t descending, const DSFLDDesc& desc);
  int Compare(const void* a, const void* b) const override;
  DSStatus Copy(const void* source, void* destination) const override;
};

// FLDTYPE_UINT64. Rule: the high words, then the low words, compared unsigned; 1, 0 or -1.
class FLDUInt64 : public FLDInt64 {
 public:
  FLDUInt64() = default;
  FLDUInt64(uint32_t descending, const DSFLDDesc& desc);
  int Compare(const void* a, const void* b) const override;
};

// FLDTYPE_STRING: 8-bit text in the locale's ANSI code page, zero-terminated within the field.
// Rule: the locale's collation (CompareStringA), ignoring case when caseInsensitive is nonzero;
// 1, 0 or -1. Only the bytes before the first zero, and at most length of them, take part. Should
// the locale not be installed the strings are ordered by their bytes, so the order stays total.
// Copies the string with its terminating zero; a value without a zero in its length bytes is cut
// to length - 1 bytes and terminated.
class FLDString : public FLDObj {
 public:
  FLDString(LCID locale, uint32_t descending, const DSFLDDesc& desc);
  int Compare(const void* a, const void* b) const override;
  DSStatus Copy(const void* source, void* destination) const override;

  uint32_t caseInsensitive;  // nonzero: case is ignored; set by the index after construction
  uint32_t locale;           // locale identifier whose collation orders the strings
};

// FLDTYPE_BCD: packed BCD, byte 0 the precision, byte 1 the scale with the sign in bit 7, then the
// digits. Rule: the first two bytes taken as a little-endian word; different words: 1 when b's is
// smaller (within one field precision and scale agree, so negatives, sign bit set, come first),
// else -1. Equal words: the digit bytes compared as FLDObj does, negated for a negative sign so
// that larger magnitudes come first; a difference. Copies length bytes.
class FLDBcd : public FLDObj {
 public:
  FLDBcd(uint32_t descending, const DSFLDDesc& desc);
  int Compare(const void* a, const void* b) const override;

  uint32_t precision;  // the field's width; kept, not used to compare
  uint32_t scale;      // the field's decimals; kept, not used to compare
};

// FLDTYPE_FLOAT, FLDTYPE_TIMESTAMP: doubles. Rule: 1 when b > a, 0 when equal or unordered (a NaN
// on either side), else -1. Copies 8 bytes.
class FLDFloat : public FLDObj {
 public:
  FLDFloat(uint32_t descending, const DSFLDDesc& desc);
  int Compare(const void* a, const void* b) const override;
  DSStatus Copy(const void* source, void* destination) const override;
};

// FLDTYPE_UNICODE: a 16-bit byte count, then that many bytes of UTF-16LE text; a count beyond
// length - 2 is cut to length - 2. Rule, 1, 0 or -1:
//  1. the text's whole UTF-16 units (an odd trailing byte aside) in the locale's collation,
//     ignoring case when caseInsensitive is nonzero: the same order FLDString gives the same text;
//  2. when they collate equal and case counts, the raw data bytes as FLDVarBytes orders them (the
//     odd trailing byte included), so that two case-sensitive values are equal exactly when their
//     bytes are; ignoring case, values that collate equal are equal, as with FLDString.
// Should the locale not be installed, the raw bytes alone order the values. Copies 2 + count bytes,
// the count cut as above.
class FLDUniCode : public FLDObj {
 public:
  FLDUniCode(LCID locale, uint32_t descending, const DSFLDDesc& desc);
  int Compare(const void* a, const void* b) const override;
  DSStatus Copy(const void* source, void* destination) const override;

  uint32_t caseInsensitive;  // nonzero: case is ignored in step 1; set by the index
  uint32_t locale;           // locale identifier whose collation orders the text
};

// FLDTYPE_VARBYTES: a 16-bit byte count, then that many bytes; a count beyond length - 2 is cut
// to length - 2. Rule: the first min(la, lb) data bytes compared as FLDObj does; when they agree,
// the shorter value first; a difference. Copies 2 + count bytes, the count cut as above.
class FLDVarBytes : public FLDObj {
 public:
  FLDVarBytes(uint32_t descending, const DSFLDDesc& desc);
  int Compare(const void* a, const void* b) const override;
  DSStatus Copy(const void* source, void* destination) const override;
};

// FLDTYPE_BLOB: a 4-byte BLOB handle. Never a key (BLOB key fields are refused before any handler
// is built). Rule: two present values are equal. Copies 4 bytes.
class FLDBlob : public FLDObj {
 public:
  FLDBlob(uint32_t descending, const DSFLDDesc& desc);
  int Compare(const void* a, const void* b) const override;
  DSStatus Copy(const void* source, void* destination) const override;
};

// The handler for a key field of type desc.fieldType, built with the descending flag and, for
// FLDString and FLDUniCode, the dataset's locale (caseInsensitive starts 0). Any type code outside
// the list gets an FLDObj. The handler comes from the block allocator: destroy it with delete.
// Answers null when memory is short.
FLDObj* MakeFieldHandler(const DSFLDDesc& desc, uint32_t descending, LCID locale);

#endif  // TABCORE_FIELDS_FLDOBJ_H
