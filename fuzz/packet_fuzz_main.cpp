// libFuzzer target over FuzzPacket.
#include "fuzz/packet_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzPacket(data, size);
  return 0;
}
