// Optional parameters: the DSOPTPARAM list, the reserved names and subtypes, and the dataset's
// AddOptParameter and GetOptParameter.
#include "packet/optparam.h"

#include <string.h>

#include "changelog/dslog.h"
#include "index/dsidx.h"
#include "packet/format.h"
#include "packet/le.h"
#include "packet/reader.h"
#include "platform/strings.h"
#include "store/dsbase.h"
#include "expr/dsconstr.h"

namespace {

constexpr uint32_t kParamGrowthStep = 10;

struct NamedCode {
  const char* name;
  uint32_t code;
};

const NamedCode kReservedNames[] = {
    {"UNIQUE_KEY", OPTPARAM_UNIQUE_KEY},     {"DEFAULT_ORDER", OPTPARAM_DEFAULT_ORDER},
    {"CHANGE_LOG", OPTPARAM_CHANGE_LOG},     {"SERVER_COL", OPTPARAM_SERVER_COL},
    {"CONSTRAINTS", OPTPARAM_CONSTRAINTS},   {"DATASET_CONTEXT", OPTPARAM_DATASET_CONTEXT},
    {"DATASET_DELTA", OPTPARAM_DATASET_DELTA}, {"READ ONLY", OPTPARAM_READ_ONLY},
    {"SUBTYPE", OPTPARAM_SUBTYPE},           {"DECIMALS", OPTPARAM_DECIMALS},
    {"WIDTH", OPTPARAM_WIDTH},               {"LCID", OPTPARAM_LCID},
    {"KVQDOMAIN_X", OPTPARAM_KVQDOMAIN_X},   {"KVQRECORD_X", OPTPARAM_KVQRECORD_X},
    {"KVQDEFAULT_X", OPTPARAM_KVQDEFAULT_X}, {"AUTOINCVALUE", OPTPARAM_AUTOINCVALUE},
};

const NamedCode kSubtypes[] = {
    {"Text", 22},     {"Binary", 23},      {"Formatted", 24}, {"Ole", 25},     {"Graphics", 26},
    {"QuarzOle", 27}, {"TypedBinary", 28}, {"Money", 21},     {"Autoinc", 29},
};

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// a (length bytes, not zero-terminated) equals the zero-terminated b without regard to case.
bool SameName(const char* a, size_t length, const char* b) {
  size_t i = 0;
  for (; i < length && b[i] != '\0'; ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return i == length && b[i] == '\0';
}

char* CopyName(const char* name) {
  const size_t length = strlen(name);
  char* copy = static_cast<char*>(BlockAlloc(length + 1));
  if (copy != nullptr) memcpy(copy, name, length + 1);
  return copy;
}

}  // namespace

bool SameParamName(const char* a, const char* b) {
  return SameName(a, strlen(a), b);
}

OptParamId ReservedParamId(const char* name) {
  for (const NamedCode& entry : kReservedNames)
    if (SameParamName(name, entry.name)) return static_cast<OptParamId>(entry.code);
  return OPTPARAM_NONE;
}

uint32_t SubtypeCode(const char* name, uint32_t length) {
  const size_t n = strnlen(name, length);
  for (const NamedCode& entry : kSubtypes)
    if (SameName(name, n, entry.name)) return entry.code;
  return kUnnamedSubtype;
}

const char* SubtypeName(uint32_t code) {
  for (const NamedCode& entry : kSubtypes)
    if (entry.code == code) return entry.name;
  return nullptr;
}

DSOPTPARAM::~DSOPTPARAM() {
  TruncateTo(0);
  BlockFree(paramEntries);
}

void DSOPTPARAM::TruncateTo(uint32_t count) {
  while (paramCount > count) {
    DSOPTPARAMEntry& entry = paramEntries[--paramCount];
    BlockFree(entry.paramName);
    BlockFree(entry.paramValue);
  }
}

DSStatus DSOPTPARAM::Add(uint32_t copyToDelta, uint32_t fieldNo, const char* name,
                         uint32_t typeWord, uint32_t valueLength, const unsigned char* value) {
  if (paramCount == paramCapacity) {
    const uint32_t grown = GrownCapacity(paramCapacity, kParamGrowthStep);
    void* block = grown == 0 ? nullptr
                             : BlockGrow(paramEntries, size_t{paramCapacity} * sizeof(DSOPTPARAMEntry),
                                         size_t{grown} * sizeof(DSOPTPARAMEntry));
    if (block == nullptr) return ERR_NO_MEMORY;
    paramEntries = static_cast<DSOPTPARAMEntry*>(block);
    paramCapacity = grown;
  }
  char* nameCopy = CopyName(name);
  unsigned char* valueCopy = static_cast<unsigned char*>(BlockAlloc(valueLength));
  if (nameCopy == nullptr || valueCopy == nullptr) {
    BlockFree(nameCopy);
    BlockFree(valueCopy);
    return ERR_NO_MEMORY;
  }
  if (valueLength > 0) memcpy(valueCopy, value, valueLength);
  paramEntries[paramCount++] = {copyToDelta, fieldNo, typeWord, valueLength, nameCopy, valueCopy};
  return ERR_NONE;
}

const DSOPTPARAMEntry* DSOPTPARAM::FindByName(uint32_t fieldNo, const char* name) const {
  for (uint32_t i = 0; i < paramCount; ++i) {
    const DSOPTPARAMEntry& entry = paramEntries[i];
    if (entry.fieldNo == fieldNo && lstrcmpiA(entry.paramName, name) == 0) return &entry;
  }
  return nullptr;
}

const DSOPTPARAMEntry* DSOPTPARAM::FindByIndex(uint32_t fieldNo, uint32_t index) const {
  for (uint32_t i = 0; i < paramCount; ++i) {
    if (paramEntries[i].fieldNo != fieldNo) continue;
    if (--index == 0) return &paramEntries[i];
  }
  return nullptr;
}

namespace {

// The number in the first size bytes of a value (little-endian), or in all of them when it is
// shorter. ERR_INVALID_PARAMETER for a value without bytes.
DSStatus LeadingNumber(uint32_t size, uint32_t length, const unsigned char* value,
                       uint32_t* number) {
  if (length < size) size = length;
  if (value == nullptr || size == 0) return ERR_INVALID_PARAMETER;
  *number = le::GetUpTo4(value, size);
  return ERR_NONE;
}

// A value read as a number: 16 bits when the type word's width is 2, else 32 bits, of a value
// that holds them; a shorter value (a 1-byte boolean, a 3-byte integer) is read at its own
// length. ERR_INVALID_PARAMETER for a value without bytes.
DSStatus NumberOf(uint32_t typeWord, uint32_t length, const unsigned char* value,
                  uint32_t* number) {
  return LeadingNumber(TypeWidth(typeWord) == 2 ? 2 : 4, length, value, number);
}

// Whether the dataset is reading the metadata of the packet it is created from: the parameters
// come from the packet, not from a host.
bool LoadingMetadata(const DSBASE& ds) {
  return ds.packetReader != nullptr && !ds.packetReader->AtRows();
}

// The elements of an array value: its count and element width. ERR_INVALID_PARAMETER when the
// type word is not an array's or the elements run past the value.
DSStatus ArrayOf(uint32_t typeWord, uint32_t length, const unsigned char* value, uint32_t* count,
                 uint32_t* width) {
  if (!TypeIsArray(typeWord) || value == nullptr || length < 4) return ERR_INVALID_PARAMETER;
  *count = le::Get32(value);
  *width = TypeWidth(typeWord);
  if (*width == 0 || *count > (length - 4) / *width) return ERR_INVALID_PARAMETER;
  return ERR_NONE;
}

// Element i of an array value: 16 bits when the width is 2, else 32 bits (of a width of at
// least 4; a width of 1 or 3 reads its one byte or low 16 bits).
uint32_t ElementOf(const unsigned char* value, uint32_t width, uint32_t i) {
  const unsigned char* p = value + 4 + size_t{i} * width;
  if (width >= 4) return le::Get32(p);
  if (width >= 2) return le::Get16(p);
  return p[0];
}

// The default order from a "DEFAULT_ORDER" array: its key fields with their descending (0x8000)
// and case-insensitive (0x4000) bits. A description the index cannot take leaves it as it was.
DSStatus ApplyDefaultOrder(DSBASE& ds, uint32_t typeWord, uint32_t length,
                                  const unsigned char* value) {
  uint32_t count = 0, width = 0;
  DSStatus status = ArrayOf(typeWord, length, value, &count, &width);
  if (status != ERR_NONE) return status;
  if (count > DS_MAX_KEY_FIELDS) return ERR_INVALID_PARAMETER;
  DSIDXDesc desc;
  memset(&desc, 0, sizeof desc);
  memcpy(desc.name, "DEFAULT_ORDER", sizeof "DEFAULT_ORDER");
  desc.fieldCount = count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t element = ElementOf(value, width, i);
    desc.fields[i] = element & ~uint32_t{0xC000};
    desc.descending[i] = (element & 0x8000) != 0 ? 1 : 0;
    desc.caseInsensitive[i] = (element & 0x4000) != 0 ? 1 : 0;
  }
  if (ds.defaultOrder == nullptr) {
    status = ds.CreateIndex(&desc);
    if (status == ERR_NONE) status = ds.FindIndex(desc.name, &ds.defaultOrder);
    return status;
  }
  const DSIDXDesc old = ds.defaultOrder->desc;
  status = ds.defaultOrder->Build(nullptr, &desc);
  // A failed build may have left part of the entries: the old order comes back whole.
  if (status != ERR_NONE) ds.defaultOrder->Build(nullptr, &old);
  return status;
}

DSStatus ApplyUniqueKey(DSBASE& ds, uint32_t typeWord, uint32_t length,
                               const unsigned char* value) {
  uint32_t count = 0, width = 0;
  DSStatus status = ArrayOf(typeWord, length, value, &count, &width);
  if (status != ERR_NONE) return status;
  DSIDX* order = ds.defaultOrder;
  if (order == nullptr || order->desc.fieldCount != count) return ERR_NONE;
  for (uint32_t i = 0; i < count; ++i)
    if (order->desc.fields[i] != ElementOf(value, width, i)) return ERR_NONE;
  order->desc.unique = 1;
  return ERR_NONE;
}

// Replaces the change log by the entries of a "CHANGE_LOG" array, three 32-bit elements each.
DSStatus ApplyChangeLog(DSBASE& ds, uint32_t typeWord, uint32_t length,
                               const unsigned char* value) {
  uint32_t count = 0, width = 0;
  DSStatus status = ArrayOf(typeWord, length, value, &count, &width);
  if (status != ERR_NONE) return status;
  const uint32_t n = count / 3;
  if (width != 4 || n == 0) return ERR_INVALID_PARAMETER;
  DSLOG* log = DSLOG::Make(n);
  if (log == nullptr) return ERR_NO_MEMORY;
  for (uint32_t i = 0; i < n; ++i) {
    const unsigned char* entry = value + 4 + size_t{i} * 12;
    // Room for n entries was made: these appends cannot fail.
    log->Append(le::Get32(entry + 8) & 0xFF, le::Get32(entry + 4), le::Get32(entry));
  }
  delete ds.changeLog;
  ds.changeLog = log;
  // The change index follows the log it is made from.
  if (ds.changeIndex != nullptr) return ds.changeIndex->Build(nullptr, nullptr);
  return ERR_NONE;
}

// Whether a value of length bytes can travel in a packet under its type word: a fixed value of
// exactly its width, a variable one whose length fits a prefix of 1, 2 or 4 bytes, an array of
// exactly its count of elements. A name takes 1 to 255 bytes.
bool Travels(const char* name, uint32_t typeWord, uint32_t length, const unsigned char* value) {
  const size_t nameLength = strnlen(name, 256);
  if (nameLength == 0 || nameLength > 255) return false;
  const uint32_t width = TypeWidth(typeWord);
  if (TypeIsArray(typeWord)) {
    if (width == 0 || length < 4) return false;
    return uint64_t{le::Get32(value)} * width == length - 4;
  }
  if (TypeIsVariable(typeWord))
    return width == 4 || ((width == 1 || width == 2) && length < (1u << (8 * width)));
  return length == width;
}

}  // namespace

DSStatus STDMETHODCALLTYPE DSBASE::AddOptParameter(uint32_t field, const char* paramName,
                                                   uint32_t typeWord, uint32_t length,
                                                   const unsigned char* value) {
  if (paramName == nullptr || (value == nullptr && length != 0)) return ERR_INVALID_PARAMETER;
  // A parameter the writer could not frame would make every later packet unreadable.
  if (!Travels(paramName, typeWord, length, value)) return ERR_INVALID_PARAMETER;
  platform::LockGuard guard(lock_);
  const bool fieldInRange = field >= 1 && field <= fieldCount;
  uint32_t copyToDelta = 0;
  uint32_t number = 0;
  DSStatus status = ERR_NONE;
  switch (ReservedParamId(paramName)) {
    case OPTPARAM_NONE:
    case OPTPARAM_SERVER_COL:
    case OPTPARAM_CONSTRAINTS:
      break;
    case OPTPARAM_KVQDOMAIN_X:
    case OPTPARAM_KVQRECORD_X:
    case OPTPARAM_KVQDEFAULT_X: {
      // Kept first, then added to the constraint list: a parameter that cannot be kept adds no
      // constraint (it would not travel in packets). A block that does not compile is kept all
      // the same, out of force until fields added later let it compile, and travels on in the
      // packets. Only a default whose bare constant can never fill its field is refused, when a
      // host adds it; from a packet being loaded it is kept out of force like the others.
      if (constraints == nullptr) {
        constraints = new (std::nothrow) DSCONSTR(this);
        if (constraints == nullptr) return ERR_NO_MEMORY;
      }
      if (optParams == nullptr) {
        optParams = new (std::nothrow) DSOPTPARAM();
        if (optParams == nullptr) return ERR_NO_MEMORY;
      }
      const uint32_t kept = optParams->paramCount;
      status = optParams->Add(0, field, paramName, typeWord, length, value);
      if (status != ERR_NONE) return status;
      const uint32_t kind = ReservedParamId(paramName) == OPTPARAM_KVQDEFAULT_X
                                ? DSCONSTR::kDefault
                                : DSCONSTR::kConstraint;
      uint32_t id = 0;
      DSStatus refusal = ERR_NONE;
      status = constraints->AddExpressionItem(&id, kind, length, value, &refusal);
      if (status == ERR_NONE && refusal == ERR_INVALID_PARAMETER && !LoadingMetadata(*this)) {
        constraints->RemoveItem(id);
        status = refusal;
      }
      if (status != ERR_NONE) optParams->TruncateTo(kept);
      return status;
    }
    case OPTPARAM_UNIQUE_KEY:
      status = ApplyUniqueKey(*this, typeWord, length, value);
      break;
    case OPTPARAM_DEFAULT_ORDER:
      status = ApplyDefaultOrder(*this, typeWord, length, value);
      break;
    case OPTPARAM_CHANGE_LOG:
      return ApplyChangeLog(*this, typeWord, length, value);
    case OPTPARAM_DATASET_CONTEXT:
      copyToDelta = 1;
      break;
    case OPTPARAM_DATASET_DELTA:
      deltaMode = 1;
      logOff = 1;
      copyToDelta = 1;
      break;
    case OPTPARAM_READ_ONLY:
      status = NumberOf(typeWord, length, value, &number);
      if (status == ERR_NONE) readOnly = number;
      copyToDelta = 1;
      break;
    case OPTPARAM_SUBTYPE: {
      if (TypeClass(typeWord) != PKTCLASS_STRING) return ERR_INVALID_PARAMETER;
      if (!fieldInRange) break;
      copyToDelta = 1;
      DSFLDDesc& desc = fieldDescs[field - 1];
      desc.subType = value != nullptr ? SubtypeCode(reinterpret_cast<const char*>(value), length)
                                      : kUnnamedSubtype;
      if (desc.subType == FLDSUBTYPE_AUTOINC) desc.attributes |= FLDATTR_READONLY;
      if (desc.subType != kUnnamedSubtype) return ERR_NONE;
      break;
    }
    case OPTPARAM_DECIMALS:
    case OPTPARAM_WIDTH: {
      status = NumberOf(typeWord, length, value, &number);
      if (status != ERR_NONE) return status;
      const bool isWidth = ReservedParamId(paramName) == OPTPARAM_WIDTH;
      // A field already laid out keeps the length its records are stored in: a width that would
      // change it is refused.
      if (isWidth && !WidthKeepsLayout(field, number)) return ERR_INVALID_PARAMETER;
      if (fieldInRange) {
        DSFLDDesc& desc = fieldDescs[field - 1];
        (isWidth ? desc.width : desc.decimals) = number;
      }
      return ERR_NONE;
    }
    case OPTPARAM_LCID:
      status = NumberOf(typeWord, length, value, &number);
      if (status == ERR_NONE) locale = IsValidLocale(number, LCID_INSTALLED) ? number : 0;
      copyToDelta = 1;
      break;
    case OPTPARAM_AUTOINCVALUE: {
      // The value's first 32 bits, or all of a shorter value.
      status = LeadingNumber(4, length, value, &number);
      if (status != ERR_NONE) return status;
      const uint32_t candidate = FindAutoincField();
      if (candidate != 0) {
        autoincField = candidate;
        autoincNext = number;
      }
      return ERR_NONE;
    }
  }
  // A refused reserved parameter changes nothing more and is not kept.
  if (status != ERR_NONE) return status;
  if (optParams == nullptr) {
    optParams = new (std::nothrow) DSOPTPARAM();
    if (optParams == nullptr) return ERR_NO_MEMORY;
  }
  return optParams->Add(copyToDelta, field, paramName, typeWord, length, value);
}

DSStatus STDMETHODCALLTYPE DSBASE::GetOptParameter(uint32_t index, uint32_t field, char** paramName,
                                                   uint32_t* typeWord, uint32_t* length,
                                                   char** value) {
  platform::LockGuard guard(lock_);
  if (index == 0 && (paramName == nullptr || *paramName == nullptr)) return ERR_INVALID_PARAMETER;
  if (optParams == nullptr) return ERR_OBJECT_NOT_FOUND;
  const DSOPTPARAMEntry* entry = index == 0 ? optParams->FindByName(field, *paramName)
                                            : optParams->FindByIndex(field, index);
  if (entry == nullptr) return ERR_OBJECT_NOT_FOUND;
  if (paramName != nullptr) *paramName = entry->paramName;
  if (typeWord != nullptr) *typeWord = entry->typeWord;
  if (length != nullptr) *length = entry->valueLength;
  if (value != nullptr) *value = reinterpret_cast<char*>(entry->paramValue);
  return ERR_NONE;
}
