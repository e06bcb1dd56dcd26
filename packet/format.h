// The data packet's constants and the mapping between field types and type words, shared by the
// writer (DSDATAPACKET), the reader (DSEXTRACT) and the optional parameters. The byte layout
// itself is written out at the top of writer.cpp and reader.h.
#ifndef TABCORE_PACKET_FORMAT_H
#define TABCORE_PACKET_FORMAT_H

#include <stdint.h>

#include "platform/safearray.h"
#include "tabcore/tabcore.h"

constexpr uint32_t PACKET_MAGIC = 0x5AC3E2F1;
constexpr uint32_t PACKET_MAGIC_ALT = 0x0000ABCD;
constexpr uint16_t PACKET_VERSION = 1;
constexpr uint32_t PACKET_HEADER_SIZE = 24;
constexpr uint32_t PACKET_HAS_METADATA = 0x00000001;

// Header offsets.
constexpr uint32_t kHdrMagic = 0;
constexpr uint32_t kHdrVersion = 4;
constexpr uint32_t kHdrRevision = 6;
constexpr uint32_t kHdrSize = 8;
constexpr uint32_t kHdrColumnCount = 12;
constexpr uint32_t kHdrRowCount = 14;
constexpr uint32_t kHdrFlags = 18;

constexpr uint32_t TYPEWORD_VARIABLE = 0x00400000;
constexpr uint32_t TYPEWORD_ARRAY = 0x00800000;

constexpr uint32_t PKTCLASS_INT = 1;
constexpr uint32_t PKTCLASS_UINT = 2;
constexpr uint32_t PKTCLASS_BOOL = 3;
constexpr uint32_t PKTCLASS_FLOAT = 4;
constexpr uint32_t PKTCLASS_BCD = 5;
constexpr uint32_t PKTCLASS_DATE = 6;
constexpr uint32_t PKTCLASS_TIME = 7;
constexpr uint32_t PKTCLASS_TIMESTAMP = 8;
constexpr uint32_t PKTCLASS_STRING = 9;
constexpr uint32_t PKTCLASS_UNICODE = 10;
constexpr uint32_t PKTCLASS_BYTES = 11;

// The longest field name a packet carries, and the room a parameter name needs (with its zero).
constexpr uint32_t kMaxPacketFieldName = 31;
constexpr uint32_t kParamNameRoom = 256;
// The largest value a non-BLOB field has.
constexpr uint32_t kMaxFieldValue = 258;

inline uint32_t TypeWidth(uint32_t typeWord) {
  return typeWord & 0xFFFF;
}
inline uint32_t TypeClass(uint32_t typeWord) {
  return (typeWord >> 16) & 0x3F;
}
inline bool TypeIsVariable(uint32_t typeWord) {
  return (typeWord & TYPEWORD_VARIABLE) != 0;
}
inline bool TypeIsArray(uint32_t typeWord) {
  return (typeWord & TYPEWORD_ARRAY) != 0;
}
inline uint32_t MakeTypeWord(uint32_t packetClass, uint32_t width, bool variable) {
  return packetClass << 16 | width | (variable ? TYPEWORD_VARIABLE : 0);
}

// What the packet says about one field: its name, type word and the low 16 bits of its
// attributes.
struct DSPKTFLDDesc {
  char name[32];
  uint32_t typeWord;
  uint16_t attributes;
};

// The type word a field is written with. A field type without a packet encoding is written as
// fixed bytes of its length, which a reader takes for FLDTYPE_BYTES.
uint32_t FieldTypeWord(const DSFLDDesc& desc);
// The field type a type word stands for, and the length it gives the field (its width, or 0 for a
// variable value); field type 0 when no type has this type word.
uint32_t FieldTypeOf(uint32_t typeWord, uint32_t* length);
// The packet field descriptor of a dataset field.
DSPKTFLDDesc PacketFieldDesc(const DSFLDDesc& desc);

// The packet bytes of an array: one dimension, 1-byte elements, data reachable. Locks the data
// (SafeArrayAccessData) and gives its pointer and size; ERR_PACKET_MISMATCH otherwise, with
// nothing locked.
DSStatus LockPacketArray(SAFEARRAY* packet, const uint8_t** data, uint32_t* size);
// Checks a header: at least 24 bytes, a known magic, and with the main magic version words of at
// most 1. ERR_PACKET_MISMATCH otherwise.
DSStatus CheckPacketHeader(const uint8_t* data, uint32_t size);
// Locks, checks the header and unlocks again.
DSStatus CheckPacket(SAFEARRAY* packet);

#endif  // TABCORE_PACKET_FORMAT_H
