// DSOPTPARAM: the optional parameters a dataset keeps, named typed values of the dataset (field
// number 0) or of one field, in the order they were added. Names may repeat. A variable value is
// kept without its length prefix; an array value with its leading 32-bit count.
//
// The reserved names and the subtype table used by AddOptParameter and the packet writer live
// here too.
//
// REQUIRES (every operation): the dataset's lock held.
#ifndef TABCORE_PACKET_OPTPARAM_H
#define TABCORE_PACKET_OPTPARAM_H

#include <stdint.h>

#include "store/block_alloc.h"
#include "tabcore/tabcore.h"

struct DSOPTPARAMEntry {
  uint32_t copyToDelta;  // nonzero: a delta of the dataset takes this parameter along
  uint32_t fieldNo;      // 0 for the dataset, else the 1-based field number given
  uint32_t typeWord;
  uint32_t valueLength;
  char* paramName;           // the list's own zero-terminated copy
  unsigned char* paramValue;  // the list's own copy of the value bytes
};

class DSOPTPARAM : public BlockAllocated {
 public:
  DSOPTPARAM() = default;
  ~DSOPTPARAM();
  DSOPTPARAM(const DSOPTPARAM&) = delete;
  DSOPTPARAM& operator=(const DSOPTPARAM&) = delete;

  // Appends a copy of the parameter, growing by at least 10 entries when full. ERR_NO_MEMORY:
  // nothing added.
  DSStatus Add(uint32_t copyToDelta, uint32_t fieldNo, const char* name, uint32_t typeWord,
               uint32_t valueLength, const unsigned char* value);
  // The first entry of fieldNo with this name (compared without regard to case), or null.
  const DSOPTPARAMEntry* FindByName(uint32_t fieldNo, const char* name) const;
  // The index-th (1-based) entry of fieldNo in list order, or null.
  const DSOPTPARAMEntry* FindByIndex(uint32_t fieldNo, uint32_t index) const;
  // Drops the newest entries until count remain.
  void TruncateTo(uint32_t count);

  uint32_t paramCapacity = 0;
  uint32_t paramCount = 0;
  DSOPTPARAMEntry* paramEntries = nullptr;
};

// The reserved names; 0 for an ordinary name. Compared without regard to case (ASCII).
enum OptParamId : uint32_t {
  OPTPARAM_NONE = 0,
  OPTPARAM_UNIQUE_KEY = 1,
  OPTPARAM_DEFAULT_ORDER = 2,
  OPTPARAM_CHANGE_LOG = 3,
  OPTPARAM_SERVER_COL = 4,
  OPTPARAM_CONSTRAINTS = 5,
  OPTPARAM_DATASET_CONTEXT = 6,
  OPTPARAM_DATASET_DELTA = 7,
  OPTPARAM_READ_ONLY = 8,
  OPTPARAM_SUBTYPE = 9,
  OPTPARAM_DECIMALS = 10,
  OPTPARAM_WIDTH = 11,
  OPTPARAM_LCID = 12,
  OPTPARAM_KVQDOMAIN_X = 13,
  OPTPARAM_KVQRECORD_X = 14,
  OPTPARAM_KVQDEFAULT_X = 15,
  OPTPARAM_AUTOINCVALUE = 16,
};
OptParamId ReservedParamId(const char* name);
// Whether two names are equal without regard to ASCII case.
bool SameParamName(const char* a, const char* b);

// The subtype code of a name (without regard to case), or 255 for a name not in the table.
uint32_t SubtypeCode(const char* name, uint32_t length);
// The name of a subtype code, or null when the table has none.
const char* SubtypeName(uint32_t code);
constexpr uint32_t kUnnamedSubtype = 255;

#endif  // TABCORE_PACKET_OPTPARAM_H
