// Little-endian, unaligned reading and writing of 16- and 32-bit numbers: every multi-byte number
// of a data packet goes through here. The callers check bounds; these functions do not.
#ifndef TABCORE_PACKET_LE_H
#define TABCORE_PACKET_LE_H

#include <stdint.h>

namespace le {

inline uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// A number of width bytes (1, 2 or 4): a length prefix.
inline uint32_t GetN(const uint8_t* p, uint32_t width) {
  return width == 1 ? p[0] : width == 2 ? Get16(p) : Get32(p);
}

// A number of the first n bytes, 0 to 4: a value of fewer bytes than a 32-bit number.
inline uint32_t GetUpTo4(const uint8_t* p, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n && i < 4; ++i)
    v |= uint32_t{p[i]} << (8 * i);
  return v;
}

inline void PutN(uint8_t* p, uint32_t width, uint32_t v) {
  if (width == 1) {
    p[0] = static_cast<uint8_t>(v);
  } else if (width == 2) {
    Put16(p, v);
  } else {
    Put32(p, v);
  }
}

}  // namespace le

#endif  // TABCORE_PACKET_LE_H
