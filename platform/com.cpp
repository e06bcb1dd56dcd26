/*
 * Off Windows, this defines the two standard interface identifiers and StringFromGUID2, which lays
 * a GUID out as sixteen bytes and then fills each X of a braced template with one hex digit.
 */
#include "platform/com.h"

#ifndef _WIN32

extern "C" const IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
extern "C" const IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

extern "C" int WINAPI StringFromGUID2(REFIID guid, LPOLESTR out, int cchMax) {
  static const char kForm[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  constexpr int kChars = sizeof(kForm);  // 39 with the terminating zero
  if (out == nullptr || cchMax < kChars) return 0;
  uint8_t bytes[16];
  // Data1 to Data3 go out most significant byte first, so the text does not depend on the host's
  // byte order.
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<uint8_t>(guid.Data1 >> (24 - 8 * i));
  bytes[4] = static_cast<uint8_t>(guid.Data2 >> 8);
  bytes[5] = static_cast<uint8_t>(guid.Data2);
  bytes[6] = static_cast<uint8_t>(guid.Data3 >> 8);
  bytes[7] = static_cast<uint8_t>(guid.Data3);
  for (int i = 0; i < 8; ++i)
    bytes[8 + i] = guid.Data4[i];
  static const char kHex[] = "0123456789ABCDEF";
  int nibble = 0;
  // The loop also copies the template's terminating zero.
  for (int i = 0; i < kChars; ++i) {
    char c = kForm[i];
    if (c == 'X') {
      uint8_t b = bytes[nibble / 2];
      c = kHex[(nibble % 2 == 0) ? (b >> 4) : (b & 0x0F)];
      ++nibble;
    }
    out[i] = static_cast<OLECHAR>(c);
  }
  return kChars;
}

#endif
