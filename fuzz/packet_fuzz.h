// The data packet fuzz entry point, shared by the libFuzzer target and the corpus replay.
#ifndef TABCORE_FUZZ_PACKET_FUZZ_H
#define TABCORE_FUZZ_PACKET_FUZZ_H

#include <stddef.h>
#include <stdint.h>

// Loads data as a first packet, then as a packet appended to a partial load, saves what loaded
// and loads that again, and undoes every logged change. Traps when a promise is broken: a packet
// the writer made that does not load again, an array left locked, or an undo that fails.
void FuzzPacket(const uint8_t* data, size_t size);

#endif  // TABCORE_FUZZ_PACKET_FUZZ_H
