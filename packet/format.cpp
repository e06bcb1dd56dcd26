// Field types and type words, and the checks every packet array and header pass.
#include "packet/format.h"

#include <string.h>

#include "packet/le.h"

// Variable types carry the width of their length prefix rather than of a value. A string field of
// length 100 gets a 1-byte prefix and one of length 300 a 2-byte prefix. BLOBs always take a
// 4-byte prefix, which lets FieldTypeOf tell them from variable bytes.
uint32_t FieldTypeWord(const DSFLDDesc& desc) {
  const uint32_t prefix = desc.length < 255 ? 1 : 2;
  switch (desc.fieldType) {
    case FLDTYPE_STRING:
      return MakeTypeWord(PKTCLASS_STRING, prefix, true);
    case FLDTYPE_UNICODE:
      return MakeTypeWord(PKTCLASS_UNICODE, prefix, true);
    case FLDTYPE_VARBYTES:
      return MakeTypeWord(PKTCLASS_BYTES, prefix, true);
    case FLDTYPE_BLOB:
      return MakeTypeWord(PKTCLASS_BYTES, 4, true);
    case FLDTYPE_BCD:
      // A BCD field is written as fixed bytes of its stored length, so its packet values are
      // exactly that size.
      return MakeTypeWord(PKTCLASS_BCD, desc.length, false);
    case FLDTYPE_INT8:
      return MakeTypeWord(PKTCLASS_INT, 1, false);
    case FLDTYPE_UINT8:
      return MakeTypeWord(PKTCLASS_UINT, 1, false);
    case FLDTYPE_BOOL8:
      return MakeTypeWord(PKTCLASS_BOOL, 1, false);
    case FLDTYPE_INT16:
      return MakeTypeWord(PKTCLASS_INT, 2, false);
    case FLDTYPE_UINT16:
      return MakeTypeWord(PKTCLASS_UINT, 2, false);
    case FLDTYPE_BOOL16:
      return MakeTypeWord(PKTCLASS_BOOL, 2, false);
    case FLDTYPE_INT32:
      return MakeTypeWord(PKTCLASS_INT, 4, false);
    case FLDTYPE_UINT32:
      return MakeTypeWord(PKTCLASS_UINT, 4, false);
    case FLDTYPE_BOOL32:
      return MakeTypeWord(PKTCLASS_BOOL, 4, false);
    case FLDTYPE_DATE:
      return MakeTypeWord(PKTCLASS_DATE, 4, false);
    case FLDTYPE_TIME:
      return MakeTypeWord(PKTCLASS_TIME, 4, false);
    case FLDTYPE_INT64:
      return MakeTypeWord(PKTCLASS_INT, 8, false);
    case FLDTYPE_UINT64:
      return MakeTypeWord(PKTCLASS_UINT, 8, false);
    case FLDTYPE_FLOAT:
      return MakeTypeWord(PKTCLASS_FLOAT, 8, false);
    case FLDTYPE_TIMESTAMP:
      return MakeTypeWord(PKTCLASS_TIMESTAMP, 8, false);
    case FLDTYPE_FLOAT10:
      return MakeTypeWord(PKTCLASS_FLOAT, 10, false);
    default:  // FLDTYPE_BYTES, and any type without an encoding of its own
      return MakeTypeWord(PKTCLASS_BYTES, desc.length, false);
  }
}

namespace {

// The integer, unsigned and boolean types by width.
uint32_t SizedType(uint32_t packetClass, uint32_t width) {
  // Slots 0 to 3 stand for widths 1, 2, 4 and 8. There is no 8-byte boolean, so width 8 with the
  // boolean class yields 0, which callers read as no type.
  static const uint32_t kInt[4] = {FLDTYPE_INT8, FLDTYPE_INT16, FLDTYPE_INT32, FLDTYPE_INT64};
  static const uint32_t kUint[4] = {FLDTYPE_UINT8, FLDTYPE_UINT16, FLDTYPE_UINT32, FLDTYPE_UINT64};
  static const uint32_t kBool[4] = {FLDTYPE_BOOL8, FLDTYPE_BOOL16, FLDTYPE_BOOL32, 0};
  // A width such as 3 gets slot -1 and type 0. Any class other than integer or unsigned falls to
  // the boolean table, so callers pass only these three classes.
  int slot = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : width == 8 ? 3 : -1;
  if (slot < 0) return 0;
  if (packetClass == PKTCLASS_INT) return kInt[slot];
  if (packetClass == PKTCLASS_UINT) return kUint[slot];
  return kBool[slot];
}

}  // namespace

// This undoes FieldTypeWord: MakeTypeWord(PKTCLASS_BYTES, 4, true) comes back as FLDTYPE_BLOB with
// length 0, and MakeTypeWord(PKTCLASS_INT, 2, false) as FLDTYPE_INT16 with length 2.
uint32_t FieldTypeOf(uint32_t typeWord, uint32_t* length) {
  const uint32_t width = TypeWidth(typeWord);
  const bool variable = TypeIsVariable(typeWord);
  *length = variable ? 0 : width;
  // TypeClass shifts and masks with 0x3F, so the variable and array flags never alter the class
  // read here.
  switch (TypeClass(typeWord)) {
    case PKTCLASS_INT:
    case PKTCLASS_UINT:
    case PKTCLASS_BOOL:
      return SizedType(TypeClass(typeWord), width);
    case PKTCLASS_FLOAT:
      // Only widths 8 and 10 name a float type; any other float width is refused with 0.
      return width == 8 ? FLDTYPE_FLOAT : width == 10 ? FLDTYPE_FLOAT10 : 0;
    case PKTCLASS_BCD:
      return FLDTYPE_BCD;
    case PKTCLASS_DATE:
      return FLDTYPE_DATE;
    case PKTCLASS_TIME:
      return FLDTYPE_TIME;
    case PKTCLASS_TIMESTAMP:
      return FLDTYPE_TIMESTAMP;
    case PKTCLASS_STRING:
      return FLDTYPE_STRING;
    case PKTCLASS_UNICODE:
      return FLDTYPE_UNICODE;
    case PKTCLASS_BYTES:
      if (!variable) return FLDTYPE_BYTES;
      return width == 4 ? FLDTYPE_BLOB : FLDTYPE_VARBYTES;
    default:
      return 0;
  }
}

// Zeroing first leaves every unused byte of the descriptor at zero. The last name byte is forced
// to zero, so a name that fills the buffer is cut to 31 characters.
DSPKTFLDDesc PacketFieldDesc(const DSFLDDesc& desc) {
  DSPKTFLDDesc out;
  memset(&out, 0, sizeof out);
  memcpy(out.name, desc.name, sizeof out.name);
  out.name[sizeof out.name - 1] = '\0';
  out.typeWord = FieldTypeWord(desc);
  out.attributes = static_cast<uint16_t>(desc.attributes);
  return out;
}

// On success the array stays locked, and the caller must call SafeArrayUnaccessData once it is
// done with the bytes.
DSStatus LockPacketArray(SAFEARRAY* packet, const uint8_t** data, uint32_t* size) {
  if (packet == nullptr || packet->cDims != 1 || packet->cbElements != 1)
    return ERR_PACKET_MISMATCH;
  void* bytes = nullptr;
  if (FAILED(SafeArrayAccessData(packet, &bytes))) return ERR_PACKET_MISMATCH;
  const uint32_t count = packet->rgsabound[0].cElements;
  // An empty array may give no data pointer and still pass. A non-empty one without data is
  // refused after the lock is released, so nothing stays locked.
  if (bytes == nullptr && count != 0) {
    SafeArrayUnaccessData(packet);
    return ERR_PACKET_MISMATCH;
  }
  *data = static_cast<const uint8_t*>(bytes);
  *size = count;
  return ERR_NONE;
}

DSStatus CheckPacketHeader(const uint8_t* data, uint32_t size) {
  if (size < PACKET_HEADER_SIZE) return ERR_PACKET_MISMATCH;
  const uint32_t magic = le::Get32(data + kHdrMagic);
  // The alternate magic is accepted without looking at the version words.
  if (magic == PACKET_MAGIC_ALT) return ERR_NONE;
  if (magic != PACKET_MAGIC) return ERR_PACKET_MISMATCH;
  if (le::Get16(data + kHdrVersion) > 1 || le::Get16(data + kHdrRevision) > 1)
    return ERR_PACKET_MISMATCH;
  return ERR_NONE;
}

DSStatus CheckPacket(SAFEARRAY* packet) {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  DSStatus status = LockPacketArray(packet, &data, &size);
  if (status != ERR_NONE) return status;
  status = CheckPacketHeader(data, size);
  // The lock is released whatever the header check returned.
  SafeArrayUnaccessData(packet);
  return status;
}
