// The data packet fuzz entry point, shared by the libFuzzer target and the corpus replay.
#ifndef TABCORE_FUZZ_PACKET_FUZZ_H
#define TABCORE_FUZZ_PACKET_FUZZ_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

// Loads data as a first packet, then as a packet appended to a partial load, saves what loaded
// and loads that again, takes the delta of its pending changes, and undoes every logged change.
// Traps when a promise is broken: a packet the writer made that does not load again, an array
// left locked, a delta not laid out as its dataset or whose packet does not load as the same
// delta, or an undo that fails.
// Also reconciles data as an error packet against FuzzErrorPacket's dataset.
void FuzzPacket(const uint8_t* data, size_t size);

// Reconciles data as the error packet of a dataset with pending changes of every kind (made by
// MakePendingDataset) and its genuine delta packet, with a host that answers every action.
// Traps when the dataset does not hold together afterwards.
void FuzzErrorPacket(const uint8_t* data, size_t size);

class DSBASE;
// A dataset of fields ID (int32) and S (string(8)) with every kind of pending change: a record
// modified twice, one deleted, one modified and then deleted, one inserted, one modified once.
// Null when it cannot be made.
DSBASE* MakePendingDataset();
// The packet ds saves; empty when it cannot be saved.
std::vector<uint8_t> SavedPacket(DSBASE* ds);
// The delta packet of ds; empty when there is none.
std::vector<uint8_t> DeltaPacketOf(DSBASE* ds);

#endif  // TABCORE_FUZZ_PACKET_FUZZ_H
