// DSIDXFILT: a cursor's filtered index, the records of another order that pass every filter of
// its list (expressions or host callbacks), in that order. The cursor that made it holds its only
// reference; it is in the dataset's catalogue, so every record change reaches it, but it is never
// listed or found by name.
//
// A record is tested when it changes and when the index is rebuilt, never while a cursor moves.
// What is listed is what passed when it was last tested: a record leaves when it is removed or
// replaced, whatever its filters would say of it now.
//
// REQUIRES (every operation): the dataset's lock held.
#ifndef TABCORE_INDEX_DSIDXFILT_H
#define TABCORE_INDEX_DSIDXFILT_H

#include "index/dsidx.h"

class DSCONSTR;

class DSIDXFILT : public DSIDX {
 public:
  // An empty filtered index of dataset: kind IDXKIND_FILTER, no filters (it admits everything).
  explicit DSIDXFILT(DSBASE* dataset);
  ~DSIDXFILT() override;

  // Refills from source in its order, or from every record slot, testing each record; desc, when
  // given, describes the index anew. A record layout changed since the last build makes a new
  // test buffer. ERR_NO_MEMORY, or SetDesc's failure.
  DSStatus Build(DSIDX* source, const DSIDXDesc* desc) override;
  // Adds rec when it passes.
  DSStatus AddRecord(uint32_t rec) override;
  // Removes rec when it is listed (0 otherwise).
  DSStatus RemoveRecord(uint32_t rec) override;
  // The new version joins when it passes, the old one leaves when it is listed; both: the base
  // index's replacement, which keeps the place when the key is the same.
  DSStatus ChangeRecord(uint32_t oldRec, uint32_t newRec) override;

  // Add a filter to the list (made on first use); its id through id. An expression that is null
  // or empty adds nothing and answers 0. Nothing is rebuilt.
  DSStatus AddExpressionFilter(uint32_t* id, uint32_t length, const void* expression);
  DSStatus AddCallbackFilter(uint32_t* id, DSFilterCallBack callback, uintptr_t clientData);
  // ERR_NOT_APPLICABLE without a list, ERR_OBJECT_NOT_FOUND for an id it does not hold; a list
  // left empty goes, and the index admits everything at its next rebuild.
  DSStatus RemoveFilter(uint32_t id);

  // Whether stored record rec passes every filter (a record that cannot be read does not, nor
  // one that finds no memory for the test buffer after the layout changed).
  bool Passes(uint32_t rec);

  uint32_t testRecordSize = 0;
  unsigned char* testRecord = nullptr;
  DSCONSTR* filters = nullptr;

 private:
  DSStatus MakeList();
  // Makes the test buffer fit the dataset's record layout; when the layout changed since it was
  // made, the filters are compiled again first. ERR_NO_MEMORY: nothing changed.
  DSStatus FitLayout();
  // Adds rec to an index without key fields at the place its order gives it: a modification's
  // new version that passes where the old one did not stands where the old one stood.
  DSStatus AddInOrder(uint32_t rec);
};

#endif  // TABCORE_INDEX_DSIDXFILT_H
