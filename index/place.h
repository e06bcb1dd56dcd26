// IndexPlace: a place in an index held by a record, never by an entry number.
//
// A place is either on a record (gap false) or in the gap right after a record (gap true); the gap
// after record 0 is the gap before the first entry. An entry number goes stale with every entry
// that arrives or leaves before it; a record does not. So the index keeps every place attached to
// it in step as its entries change, and a cursor reads its entry number back from its place.
//
// The rules the index keeps (DSIDX::RemoveRecord, ChangeRecord, Empty):
// - A record that leaves takes the places on it and after it into the gap after the record that
//   preceded it at that moment (the nearest surviving predecessor), or before the first entry.
// - A modification whose new version takes the old version's entry (in place, or removed and
//   placed again at exactly the same entry) hands the places on to the new version unchanged:
//   on it stays on it, after it stays after it.
// - Arrivals move no place: a record placed after a place's record lies ahead of it.
// - Emptying the index sends every place before the first entry.
// Whatever a record operation moved is taken back when the dataset rolls the operation back
// (DSBASE::BeginPlaces, RestorePlaces), so a refused change leaves every place as it was.
//
// REQUIRES (every member): the dataset's lock held.
#ifndef TABCORE_INDEX_PLACE_H
#define TABCORE_INDEX_PLACE_H

#include <stdint.h>

class DSIDX;

struct IndexPlace {
  uint32_t record = 0;
  bool gap = true;
  // Set when the place's record left and the place moved into an earlier gap; its holder clears
  // it once it has taken note.
  bool left = false;

  // Managed by the index: the list of places attached to it, and what the place was before the
  // current record operation first moved it (valid while epoch is the dataset's placeEpoch).
  DSIDX* owner = nullptr;
  IndexPlace* prev = nullptr;
  IndexPlace* next = nullptr;
  uint32_t epoch = 0;
  uint32_t recordBefore = 0;
  bool gapBefore = true;
  bool leftBefore = false;
};

#endif  // TABCORE_INDEX_PLACE_H
