// The condition list: adding and removing entries and checking whole records.
#include "expr/dsconstr.h"

#include <string.h>

#include <cmath>

#include "expr/bcdext.h"
#include "expr/canexpr.h"
#include "store/bcd.h"
#include "store/dsbase.h"

namespace {

constexpr uint32_t kRequired = 0x04;
constexpr uint8_t kBcdSignBit = 0x80;
constexpr uint8_t kBcdSpecialBit = 0x40;

// An integer constant's value as a sign and a magnitude. False for a constant of another type,
// or one with fewer bytes than its type.
bool IntegerValue(const QOperand& constant, bool* negative, uint64_t* magnitude) {
  uint32_t size = 0;
  bool isSigned = true;
  switch (constant.type) {
    case FLDTYPE_INT8: size = 1; break;
    case FLDTYPE_INT16: size = 2; break;
    case FLDTYPE_INT32: size = 4; break;
    case FLDTYPE_INT64: size = 8; break;
    case FLDTYPE_UINT8:
      size = 1;
      isSigned = false;
      break;
    case FLDTYPE_UINT16:
      size = 2;
      isSigned = false;
      break;
    case FLDTYPE_UINT32:
      size = 4;
      isSigned = false;
      break;
    case FLDTYPE_UINT64:
      size = 8;
      isSigned = false;
      break;
    default: return false;
  }
  if (constant.size < size) return false;
  const unsigned char* bytes = constant.Value();
  uint64_t raw = 0;
  for (uint32_t i = 0; i < size; ++i)
    raw |= uint64_t{bytes[i]} << (8 * i);
  *negative = isSigned && (raw >> (8 * size - 1)) != 0;
  *magnitude = raw;
  if (*negative) *magnitude = size == 8 ? 0 - raw : (uint64_t{1} << (8 * size)) - raw;
  return true;
}

// An integer as a FLOAT, when the double holds it exactly.
bool IntegerToFloat(bool negative, uint64_t magnitude, unsigned char* out) {
  double value = static_cast<double>(magnitude);
  if (value >= 18446744073709551616.0 || static_cast<uint64_t>(value) != magnitude) return false;
  if (negative) value = -value;
  memcpy(out, &value, sizeof value);
  return true;
}

// An integer at the precision and scale of a BCD field, when it has room for its digits.
bool IntegerToBcd(bool negative, uint64_t magnitude, const DSFLDDesc& desc, unsigned char* out) {
  uint8_t digits[20];
  uint32_t count = 0;
  do {
    digits[count++] = static_cast<uint8_t>(magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  uint8_t exact[2 + sizeof digits / 2] = {};
  exact[0] = static_cast<uint8_t>(count);
  exact[1] = negative ? kBcdSignBit : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t digit = digits[count - 1 - i];
    exact[2 + i / 2] |= i % 2 == 0 ? static_cast<uint8_t>(digit << 4) : digit;
  }
  return BcdConvert(exact, out, desc.width, desc.decimals) == ERR_NONE;
}

// A FLOAT at the precision and scale of a BCD field, when the BCD value reads back as the same
// double: 0.1 fills a field of two decimals as 0.10, 0.125 does not.
bool FloatToBcd(const QOperand& constant, const DSFLDDesc& desc, unsigned char* out) {
  double value = 0;
  if (constant.size < sizeof value) return false;
  memcpy(&value, constant.Value(), sizeof value);
  if (!std::isfinite(value)) return false;
  ExtendedToBcd(value, desc.width, desc.decimals, out);
  if ((out[1] & kBcdSpecialBit) != 0) return false;
  return static_cast<double>(BcdToExtended(out, kBcdMaxBytes)) == value;
}

// How a default's root fills its field: as it stands (an instruction, a field, or a constant of
// the field's own type), with a constant's value converted into the field's type, or not at all
// (a constant the field's type cannot hold exactly).
enum class DefaultFill { kAsItIs, kConverted, kUnfit };

// converted: room for kBcdMaxBytes bytes, written for kConverted.
DefaultFill FillOf(const QCanFilter& filter, const DSFLDDesc& desc, unsigned char* converted) {
  const QCanExecElem* root = filter.root;
  if (root == nullptr || root->code != 0 || root->op != EXPR_OP_CONST) return DefaultFill::kAsItIs;
  const QOperand& constant = root->self;
  if (constant.type == desc.fieldType) return DefaultFill::kAsItIs;
  bool negative = false;
  uint64_t magnitude = 0;
  bool fits = false;
  if (desc.fieldType == FLDTYPE_FLOAT) {
    fits = IntegerValue(constant, &negative, &magnitude) &&
           IntegerToFloat(negative, magnitude, converted);
  } else if (desc.fieldType == FLDTYPE_BCD) {
    fits = IntegerValue(constant, &negative, &magnitude)
               ? IntegerToBcd(negative, magnitude, desc, converted)
               : constant.type == FLDTYPE_FLOAT && FloatToBcd(constant, desc, converted);
  }
  return fits ? DefaultFill::kConverted : DefaultFill::kUnfit;
}

}  // namespace

DSCONSTR::~DSCONSTR() {
  for (uint32_t i = 0; i < count_; ++i)
    FreeEntry(entries_[i]);
  BlockFree(entries_);
  BlockFree(scratch_);
  BlockFree(layout_);
}

void DSCONSTR::FreeEntry(Entry& entry) {
  BlockFree(entry.block);
  entry.block = nullptr;
  if (entry.compiled != nullptr) QFreeCanFilter(static_cast<QCanExpr*>(entry.compiled));
  entry.compiled = nullptr;
}

DSStatus DSCONSTR::Compile(uint32_t kind, const void* block, uint32_t length, void** compiled,
                           uint32_t* field, int* required) {
  const uint32_t n = dataset_->fieldCount;
  QFieldEntry* table = static_cast<QFieldEntry*>(BlockAlloc(size_t{n} * sizeof(QFieldEntry)));
  if (table == nullptr) return ERR_NO_MEMORY;
  QBuildFieldTable(dataset_->fieldDescs, n, table);
  QCanFilter* filter = nullptr;
  uint16_t number = 0;
  *required = 0;
  DSStatus status = QCreateFilterExpr(kind, block, length, n, table, dataset_->locale, &filter,
                                      &number, required);
  BlockFree(table);
  if (status == ERR_NONE && kind == kDefault && number >= 1 && number <= n) {
    unsigned char converted[kBcdMaxBytes];
    if (FillOf(*filter, dataset_->fieldDescs[number - 1], converted) == DefaultFill::kUnfit) {
      QFreeCanFilter(filter);
      filter = nullptr;
      status = ERR_INVALID_PARAMETER;
    }
  }
  *compiled = filter;
  *field = kind == kFilter ? 0 : number;
  return status;
}

void DSCONSTR::MarkRequired(uint32_t field, int required) {
  if (required != 0 && field >= 1 && field <= dataset_->fieldCount)
    dataset_->fieldDescs[field - 1].attributes |= kRequired;
}

bool DSCONSTR::AwaitingLayout() const {
  // Once laid out, a record holds at least one blank indicator per field.
  return dataset_->fieldCount != 0 && dataset_->recordSize == 0;
}

bool DSCONSTR::LaidOutAsCompiled() const {
  const uint32_t n = dataset_->fieldCount;
  if (!layoutTaken_ || layoutCount_ != n) return false;
  for (uint32_t k = 0; k < n; ++k) {
    const DSFLDDesc& desc = dataset_->fieldDescs[k];
    const FieldLayout& field = layout_[k];
    if (field.fieldType != desc.fieldType || field.subType != desc.subType ||
        field.width != desc.width || field.decimals != desc.decimals ||
        field.offset != desc.offset || field.length != desc.length ||
        field.nullOffset != desc.nullOffset)
      return false;
  }
  return true;
}

bool DSCONSTR::TakeLayout() {
  const uint32_t n = dataset_->fieldCount;
  FieldLayout* layout = layout_;
  if (n != layoutCount_ || layout == nullptr) {
    layout = n == 0 ? nullptr
                    : static_cast<FieldLayout*>(BlockAlloc(size_t{n} * sizeof(FieldLayout)));
    if (n != 0 && layout == nullptr) return false;
    BlockFree(layout_);
  }
  for (uint32_t k = 0; k < n; ++k) {
    const DSFLDDesc& desc = dataset_->fieldDescs[k];
    layout[k] = {desc.fieldType, desc.subType, desc.width,     desc.decimals,
                 desc.offset,    desc.length,  desc.nullOffset};
  }
  layout_ = layout;
  layoutCount_ = n;
  layoutTaken_ = true;
  return true;
}

DSStatus DSCONSTR::FollowLayout() {
  if (complete_ && LaidOutAsCompiled()) return ERR_NONE;
  return Rebind() == ERR_NO_MEMORY ? ERR_NO_MEMORY : ERR_NONE;
}

int DSCONSTR::Evaluate(const Entry& entry, const unsigned char* record) {
  QCanFilter* filter = static_cast<QCanFilter*>(entry.compiled);
  if (QEvaluateFilter(filter, const_cast<unsigned char*>(record)) != 0) return 1;
  // The envelope's message, for GetErrorString; filters have none.
  memcpy(message_, filter->message, kMessageSize - 1);
  message_[kMessageSize - 1] = '\0';
  return 0;
}

DSStatus DSCONSTR::MakeRoom() {
  if (count_ < capacity_) return ERR_NONE;
  const uint32_t grown = GrownCapacity(capacity_, 1);
  void* block = grown == 0 ? nullptr
                           : BlockGrow(entries_, size_t{capacity_} * sizeof(Entry),
                                       size_t{grown} * sizeof(Entry));
  if (block == nullptr) return ERR_NO_MEMORY;
  entries_ = static_cast<Entry*>(block);
  capacity_ = grown;
  return ERR_NONE;
}

DSStatus DSCONSTR::AddExpressionItem(uint32_t* id, uint32_t kind, uint32_t length,
                                     const void* block, DSStatus* refusal) {
  if (refusal != nullptr) *refusal = ERR_NONE;
  if (block == nullptr || length == 0) return ERR_NONE;
  // Fields without their layout yet: the block waits for it, out of force.
  const bool waiting = AwaitingLayout();
  if (waiting && refusal == nullptr) return ERR_NOT_APPLICABLE;
  // The new expression is compiled against the layout the others read.
  if (!waiting && FollowLayout() != ERR_NONE) return ERR_NO_MEMORY;
  if (MakeRoom() != ERR_NONE) return ERR_NO_MEMORY;
  unsigned char* copy = static_cast<unsigned char*>(BlockAlloc(length));
  if (copy == nullptr) return ERR_NO_MEMORY;
  memcpy(copy, block, length);
  void* compiled = nullptr;
  uint32_t field = 0;
  int required = 0;
  const DSStatus status =
      waiting ? ERR_NONE : Compile(kind, copy, length, &compiled, &field, &required);
  if (waiting) complete_ = false;
  if (status != ERR_NONE && (refusal == nullptr || status == ERR_NO_MEMORY)) {
    BlockFree(copy);
    return status;
  }
  if (status != ERR_NONE) {
    // Kept out of force: no field of its own until it compiles.
    *refusal = status;
    field = 0;
  }
  MarkRequired(field, required);
  Entry& entry = entries_[count_];
  memset(&entry, 0, sizeof entry);
  entry.id = nextId_++;
  entry.block = copy;
  entry.length = length;
  entry.compiled = compiled;
  entry.kind = kind;
  entry.field = field;
  ++count_;
  if (id != nullptr) *id = entry.id;
  return ERR_NONE;
}

DSStatus DSCONSTR::AddCallbackItem(uint32_t* id, DSFilterCallBack callback, uintptr_t clientData) {
  if (MakeRoom() != ERR_NONE) return ERR_NO_MEMORY;
  Entry& entry = entries_[count_];
  memset(&entry, 0, sizeof entry);
  entry.id = nextId_++;
  entry.callback = callback;
  entry.clientData = clientData;
  ++count_;
  if (id != nullptr) *id = entry.id;
  return ERR_NONE;
}

void DSCONSTR::TruncateTo(uint32_t count) {
  while (count_ > count)
    FreeEntry(entries_[--count_]);
}

DSStatus DSCONSTR::RemoveItem(uint32_t id) {
  for (uint32_t i = 0; i < count_; ++i) {
    if (entries_[i].id != id) continue;
    FreeEntry(entries_[i]);
    memmove(entries_ + i, entries_ + i + 1, size_t{count_ - i - 1} * sizeof(Entry));
    --count_;
    return ERR_NONE;
  }
  return ERR_OBJECT_NOT_FOUND;
}

int DSCONSTR::CheckRecord(const unsigned char* record) {
  if (FollowLayout() != ERR_NONE) return 0;
  for (uint32_t i = 0; i < count_; ++i) {
    const Entry& entry = entries_[i];
    if (entry.compiled != nullptr) {
      if (entry.kind != kDefault && Evaluate(entry, record) == 0) return 0;
    } else if (entry.callback != nullptr) {
      // The host's buffer type is not const; the callback is told not to change the record.
      if (entry.callback(entry.clientData, const_cast<unsigned char*>(record)) == 0) return 0;
    }
  }
  return 1;
}

DSStatus DSCONSTR::PrepareFieldCheck(uint32_t field) {
  if (FollowLayout() != ERR_NONE) return ERR_NO_MEMORY;
  if (scratch_ != nullptr && scratchSize_ == dataset_->recordSize) return ERR_NONE;
  for (uint32_t i = 0; i < count_; ++i) {
    const Entry& entry = entries_[i];
    if (entry.compiled == nullptr || entry.kind != kConstraint || entry.field != field) continue;
    unsigned char* fresh = static_cast<unsigned char*>(BlockAllocZero(dataset_->recordSize, 1));
    if (fresh == nullptr) return ERR_NO_MEMORY;
    BlockFree(scratch_);
    scratch_ = fresh;
    scratchSize_ = dataset_->recordSize;
    return ERR_NONE;
  }
  return ERR_NONE;
}

int DSCONSTR::CheckField(uint32_t field, const void* value) {
  // Not checked is not passed.
  if (PrepareFieldCheck(field) != ERR_NONE) return 0;
  for (uint32_t i = 0; i < count_; ++i) {
    const Entry& entry = entries_[i];
    if (entry.compiled == nullptr || entry.kind != kConstraint || entry.field != field) continue;
    if (dataset_->PutField(scratch_, field, value) != ERR_NONE) return 0;
    if (Evaluate(entry, scratch_) == 0) return 0;
  }
  return 1;
}

DSStatus DSCONSTR::ApplyDefaults(unsigned char* record) {
  const DSStatus layout = FollowLayout();
  if (layout != ERR_NONE) return layout;
  for (uint32_t i = 0; i < count_; ++i) {
    const Entry& entry = entries_[i];
    if (entry.compiled == nullptr || entry.kind != kDefault || entry.field == 0 ||
        entry.field > dataset_->fieldCount)
      continue;
    QCanFilter* filter = static_cast<QCanFilter*>(entry.compiled);
    QEvaluateFilter(filter, record);
    const unsigned char* root = QRootValue(filter);
    const DSFLDDesc& desc = dataset_->fieldDescs[entry.field - 1];
    unsigned char converted[kBcdMaxBytes];
    const DefaultFill fill = root == nullptr ? DefaultFill::kUnfit : FillOf(*filter, desc, converted);
    if (fill != DefaultFill::kAsItIs) {
      // No value (a blank or empty result), or a constant the field no longer holds since its
      // precision changed: the field is blank.
      const DSStatus status = dataset_->PutField(
          record, entry.field, fill == DefaultFill::kConverted ? converted : nullptr);
      if (status != ERR_NONE) return status;
      continue;
    }
    // The result may be shorter than the field (a string constant for a wider field): it is
    // taken as far as it goes, the rest of the value zero, as a shorter value would be put.
    const uint32_t size = filter->root->self.size;
    unsigned char* value = static_cast<unsigned char*>(
        BlockAllocZero(desc.length > size ? desc.length : size, 1));
    if (value == nullptr) return ERR_NO_MEMORY;
    memcpy(value, root, size < desc.length ? size : desc.length);
    const DSStatus status = dataset_->PutField(record, entry.field, value);
    BlockFree(value);
    if (status != ERR_NONE) return status;
  }
  return ERR_NONE;
}

DSStatus DSCONSTR::Rebind(bool sameLayout) {
  BlockFree(scratch_);
  scratch_ = nullptr;
  scratchSize_ = 0;
  // Expressions of another layout are never kept.
  if (sameLayout && !LaidOutAsCompiled()) sameLayout = false;
  const bool waiting = AwaitingLayout();
  if (!sameLayout && (waiting || !TakeLayout())) {
    // No layout to compile against yet, or none that can be kept: nothing stays in force.
    for (uint32_t i = 0; i < count_; ++i) {
      Entry& entry = entries_[i];
      if (entry.compiled != nullptr) QFreeCanFilter(static_cast<QCanExpr*>(entry.compiled));
      entry.compiled = nullptr;
    }
    layoutTaken_ = false;
    complete_ = false;
    return waiting ? ERR_NONE : ERR_NO_MEMORY;
  }
  DSStatus last = ERR_NONE;
  bool shortOfMemory = false;
  for (uint32_t i = 0; i < count_; ++i) {
    Entry& entry = entries_[i];
    if (entry.block == nullptr) continue;  // a callback
    void* compiled = nullptr;
    uint32_t field = 0;
    int required = 0;
    const DSStatus status = Compile(entry.kind, entry.block, entry.length, &compiled, &field,
                                    &required);
    if (status == ERR_NO_MEMORY) shortOfMemory = true;
    if (entry.compiled == nullptr) {
      // Out of force: it comes into force once it compiles; until then nothing changes.
      if (status != ERR_NONE) continue;
    } else {
      last = status;
      // A shortage must not switch a condition off: the old expression reads the same layout.
      if (status == ERR_NO_MEMORY && sameLayout) continue;
      QFreeCanFilter(static_cast<QCanExpr*>(entry.compiled));
      entry.compiled = nullptr;
      if (status != ERR_NONE) continue;
    }
    entry.compiled = compiled;
    entry.field = field;
    MarkRequired(field, required);
  }
  complete_ = !shortOfMemory;
  return shortOfMemory ? ERR_NO_MEMORY : last;
}
