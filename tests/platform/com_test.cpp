/*
 * Checks StringFromGUID2 against the braced registry form of a GUID. It writes 38 characters and a
 * terminator and returns 39, writing nothing past them. A buffer shorter than 39 is refused with 0
 * and left untouched.
 */
#include "platform/com.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Keeps the low byte of each UTF-16 unit, which is enough for the ASCII hex text compared here.
std::string Narrow(const OLECHAR* s) {
  std::string out;
  for (; *s != 0; ++s)
    out.push_back(static_cast<char>(*s));
  return out;
}

TEST(ComTest, StringFromGUID2WritesTheRegistryForm) {
  struct Case {
    GUID guid;
    const char* text;
  };
  const Case cases[] = {
      // Every nibble differs, so a swapped byte or nibble shows.
      {{0x01234567, 0x89AB, 0xCDEF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}},
       "{01234567-89AB-CDEF-FEDC-BA9876543210}"},
      {IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
      {IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"},
  };
  for (const Case& c : cases) {
    OLECHAR buffer[40];
    // A sentinel one past the terminator shows the call writes exactly 39 units.
    buffer[39] = u'#';
    EXPECT_EQ(StringFromGUID2(c.guid, buffer, 40), 39);
    EXPECT_EQ(Narrow(buffer), c.text);
    EXPECT_EQ(buffer[39], u'#');
  }
}

TEST(ComTest, StringFromGUID2RefusesASmallBuffer) {
  OLECHAR buffer[39];
  for (OLECHAR& ch : buffer)
    ch = u'#';
  // 38 units is one short of the text and terminator, so the call returns 0 and writes nothing.
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, buffer, 38), 0);
  for (OLECHAR ch : buffer)
    EXPECT_EQ(ch, u'#');
#ifndef _WIN32  // the system's StringFromGUID2 does not check for a null buffer
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, nullptr, 39), 0);
#endif
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, buffer, 39), 39);
  EXPECT_EQ(buffer[38], 0);
}

}  // namespace
