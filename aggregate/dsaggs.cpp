// The dataset's aggregate list (DSAGGS) and the dataset operations that reach it: AddAggregate,
// DropAggregate, GetAggregateValue.
#include "aggregate/dsaggs.h"

#include <string.h>

#include "aggregate/accumulators.h"
#include "expr/canexpr.h"
#include "store/dsbase.h"

namespace {

// Status bits that hide a record outside delta mode; Counts still rejects RECSTAT_UNUSED records
// in delta mode, where the other two bits are ignored.
constexpr uint8_t kInvisible = RECSTAT_SUPERSEDED | RECSTAT_DELETED | RECSTAT_UNUSED;
// The evaluator's modes as QEvaluateAggregate takes them: 1 takes the record in, 2 takes it out, 3
// empties every accumulator.
constexpr int kAdd = 1;
constexpr int kRemove = 2;
constexpr int kReset = 3;

// The accumulators of an aggregate, one call each.
template <typename F>
void ForEachAccumulator(QAggregate* aggregate, F f) {
  if (aggregate == nullptr || aggregate->stream == nullptr) return;
  QCanExecElemSet& list = aggregate->stream->instructions;
  for (uint16_t i = 0; i < list.count; ++i)
    if (list.items[i]->accumulator != nullptr)
      f(static_cast<QAggAccumulator*>(list.items[i]->accumulator));
}

// Only operands that read a blank indicator through this aggregate's record slot move; operands
// based on instruction buffers, constants or no base keep their offsets.
void Shift(QOperand& q, unsigned char** recordSlot, uint32_t delta) {
  if (q.base == recordSlot && q.hasBlank) q.blankOffset += delta;
}

void ShiftAll(QCanExecElemSet& set, unsigned char** recordSlot, uint32_t delta) {
  for (uint16_t i = 0; i < set.count; ++i) {
    QCanExecElem* e = set.items[i];
    Shift(e->left, recordSlot, delta);
    Shift(e->right, recordSlot, delta);
    Shift(e->third, recordSlot, delta);
    Shift(e->self, recordSlot, delta);
  }
}

}  // namespace

// Each entry owns its compiled aggregate and its copy of the expression; both go with the entry
// array and the scratch record.
DSAGGS::~DSAGGS() {
  for (uint32_t i = 0; i < count_; ++i) {
    delete entries_[i].compiled;
    BlockFree(entries_[i].block);
  }
  BlockFree(entries_);
  BlockFree(scratch_);
}

// Record numbers start at 1, so rec 1 reads recordStatus[0].
bool DSAGGS::Counts(uint32_t rec) const {
  const uint8_t status = dataset_->recordStatus[rec - 1];
  if ((status & RECSTAT_UNUSED) != 0) return false;
  return dataset_->deltaMode != 0 || (status & kInvisible) == 0;
}

DSStatus DSAGGS::EnsureScratch() {
  // A record size of 0 still gets a 1-byte buffer, so scratch_ being non-null means EnsureScratch
  // has succeeded. The new buffer is allocated before the old one is freed, so a failure keeps the
  // old scratch in place.
  const uint32_t wanted = dataset_->recordSize > 0 ? dataset_->recordSize : 1;
  if (scratch_ != nullptr && scratchSize_ >= wanted) return ERR_NONE;
  unsigned char* more = static_cast<unsigned char*>(BlockAllocZero(wanted, 1));
  if (more == nullptr) return ERR_NO_MEMORY;
  BlockFree(scratch_);
  scratch_ = more;
  scratchSize_ = wanted;
  return ERR_NONE;
}

// Stops asking at the first failure; accumulators visited before it keep the room they already
// got.
DSStatus DSAGGS::Reserve(QAggregate* aggregate, uint32_t n) {
  DSStatus status = ERR_NONE;
  ForEachAccumulator(aggregate, [&](QAggAccumulator* a) {
    if (status == ERR_NONE) status = a->Reserve(n);
  });
  return status;
}

// Walks stored records 1 to nextRecordNumber - 1, copying each counted one into scratch_ before
// adding it, so EnsureScratch must have succeeded first.
void DSAGGS::TakeAll(QAggregate* aggregate) {
  QEvaluateAggregate(aggregate, kReset, scratch_);
  for (uint32_t rec = 1; rec < dataset_->nextRecordNumber; ++rec) {
    if (!Counts(rec)) continue;
    dataset_->CopyRecord(rec, scratch_);
    QEvaluateAggregate(aggregate, kAdd, scratch_);
  }
}

DSAGGS::Entry* DSAGGS::Find(uint32_t id) const {
  for (uint32_t i = 0; i < count_; ++i)
    if (entries_[i].id == id) return &entries_[i];
  return nullptr;
}

DSStatus DSAGGS::Add(const void* block, uint32_t length, DSFLDDesc* resultDesc, uint32_t* id) {
  if (id == nullptr || block == nullptr || length == 0) return ERR_INVALID_PARAMETER;
  // The array grows before compiling; if a later step fails, the extra capacity stays but count_
  // and nextId_ are unchanged.
  if (count_ == capacity_) {
    const uint32_t grown = GrownCapacity(capacity_, 1);
    if (grown == 0 || uint64_t{grown} * sizeof(Entry) > SIZE_MAX) return ERR_NO_MEMORY;
    void* more = BlockGrow(entries_, size_t{capacity_} * sizeof(Entry), size_t{grown} * sizeof(Entry));
    if (more == nullptr) return ERR_NO_MEMORY;
    entries_ = static_cast<Entry*>(more);
    capacity_ = grown;
  }

  const uint32_t fieldCount = dataset_->fieldCount;
  QFieldEntry* table = nullptr;
  // The field table only lives through compilation and is freed whether or not compiling succeeds.
  if (fieldCount > 0) {
    table = static_cast<QFieldEntry*>(BlockAllocZero(fieldCount, sizeof(QFieldEntry)));
    if (table == nullptr) return ERR_NO_MEMORY;
    QBuildFieldTable(dataset_->fieldDescs, fieldCount, table);
  }
  QAggregate* compiled = nullptr;
  DSStatus status =
      QCreateAggregateExpr(block, length, fieldCount, table, dataset_->locale, &compiled);
  BlockFree(table);
  if (status != ERR_NONE) return status;

  // The copy, the scratch record and room for every live record are all secured before any record
  // is taken in, so each failure just deletes the compiled aggregate and leaves the list as it
  // was.
  unsigned char* copy = static_cast<unsigned char*>(BlockAlloc(length));
  if (copy == nullptr) status = ERR_NO_MEMORY;
  // The records already there are taken in at once.
  if (status == ERR_NONE) status = EnsureScratch();
  if (status == ERR_NONE) status = Reserve(compiled, dataset_->liveRecordCount);
  if (status != ERR_NONE) {
    BlockFree(copy);
    delete compiled;
    return status;
  }
  memcpy(copy, block, length);
  TakeAll(compiled);

  Entry& entry = entries_[count_];
  memset(&entry, 0, sizeof entry);
  // nextId_ advances only here, after every step that can fail, so a failed Add uses up no
  // identifier.
  entry.id = nextId_++;
  entry.block = copy;
  entry.length = length;
  entry.compiled = compiled;
  const QOperand& root = compiled->rootInstruction->self;
  entry.desc.fieldType = root.type;
  entry.desc.length = root.size;
  // Only BCD carries a precision; every other type reports width 1 and 0 decimals.
  entry.desc.width = root.type == FLDTYPE_BCD ? root.width : 1;
  entry.desc.decimals = root.type == FLDTYPE_BCD ? root.decimals : 0;
  ++count_;
  *id = entry.id;
  if (resultDesc != nullptr) *resultDesc = entry.desc;
  return ERR_NONE;
}

// Later entries shift down one place to keep the order they were added in. For example, with
// count_ 3 and the entry at index 0 dropped, two entries move and slot 2 is zeroed.
DSStatus DSAGGS::Drop(uint32_t id) {
  Entry* entry = Find(id);
  if (entry == nullptr) return ERR_OBJECT_NOT_FOUND;
  delete entry->compiled;
  BlockFree(entry->block);
  const uint32_t i = static_cast<uint32_t>(entry - entries_);
  memmove(entries_ + i, entries_ + i + 1, size_t{count_ - i - 1} * sizeof(Entry));
  --count_;
  memset(&entries_[count_], 0, sizeof(Entry));
  return ERR_NONE;
}

// Copies desc.length bytes and never the blank byte after them; a blank value reads as zeros
// because Publish zeroes the buffer.
DSStatus DSAGGS::GetValue(uint32_t id, void* value) const {
  const Entry* entry = Find(id);
  if (entry == nullptr || entry->compiled == nullptr) return ERR_OBJECT_NOT_FOUND;
  const QCanExecElem* root = entry->compiled->rootInstruction;
  if (root == nullptr || root->buffer == nullptr) return ERR_OBJECT_NOT_FOUND;
  memcpy(value, root->buffer, entry->desc.length);
  return ERR_NONE;
}

// One node per accumulator is enough because a change takes in at most one record.
DSStatus DSAGGS::Prepare() {
  if (count_ == 0) return ERR_NONE;
  DSStatus status = EnsureScratch();
  for (uint32_t i = 0; i < count_ && status == ERR_NONE; ++i)
    status = Reserve(entries_[i].compiled, 1);
  return status;
}

// Quietly does nothing when the scratch record is missing or smaller than the current record size,
// so maintenance after a change never fails.
void DSAGGS::Run(int mode, uint32_t rec) {
  if (count_ == 0 || scratch_ == nullptr || scratchSize_ < dataset_->recordSize) return;
  dataset_->CopyRecord(rec, scratch_);
  for (uint32_t i = 0; i < count_; ++i)
    QEvaluateAggregate(entries_[i].compiled, mode, scratch_);
}

void DSAGGS::RunBuffer(int mode, const unsigned char* record) {
  if (count_ == 0 || scratch_ == nullptr || scratchSize_ < dataset_->recordSize) return;
  memcpy(scratch_, record, dataset_->recordSize);
  for (uint32_t i = 0; i < count_; ++i)
    QEvaluateAggregate(entries_[i].compiled, mode, scratch_);
}

void DSAGGS::Added(uint32_t rec) { Run(kAdd, rec); }
void DSAGGS::Removed(uint32_t rec) { Run(kRemove, rec); }
void DSAGGS::RemovedBuffer(const unsigned char* record) { RunBuffer(kRemove, record); }

// Taking the old record out first can return its node to the pool before the new record needs one,
// which keeps it within what Prepare reserved.
void DSAGGS::Changed(uint32_t oldRec, uint32_t newRec) {
  Run(kRemove, oldRec);
  Run(kAdd, newRec);
}

// Chooses scratch_, then the dataset's work record, then the static zeros when the record size is
// at most 8 bytes. Otherwise the accumulators are reset directly, without evaluating the
// instructions around them.
void DSAGGS::ResetValues() {
  // A reset computes the instructions around the accumulators too, on some record buffer of the
  // dataset's size; its values do not matter.
  static unsigned char none[8] = {};
  unsigned char* record = none;
  if (scratch_ != nullptr && scratchSize_ >= dataset_->recordSize) {
    record = scratch_;
  } else if (dataset_->workRecord != nullptr) {
    record = dataset_->workRecord;
  } else if (dataset_->recordSize > sizeof none) {
    record = nullptr;
  }
  for (uint32_t i = 0; i < count_; ++i) {
    QAggregate* compiled = entries_[i].compiled;
    if (record != nullptr) {
      QEvaluateAggregate(compiled, kReset, record);
    } else {
      ForEachAccumulator(compiled, [](QAggAccumulator* a) { a->Reset(); });
    }
    // After a reset the MIN and MAX trees are empty, so Shrink frees their pools.
    ForEachAccumulator(compiled, [](QAggAccumulator* a) { a->Shrink(); });
  }
}

// If room for every live record cannot be found, every aggregate is reset instead of keeping a
// partial total.
DSStatus DSAGGS::Retake() {
  DSStatus status = count_ == 0 ? ERR_NONE : EnsureScratch();
  for (uint32_t i = 0; i < count_ && status == ERR_NONE; ++i)
    status = Reserve(entries_[i].compiled, dataset_->liveRecordCount);
  if (status != ERR_NONE) {
    ResetValues();
    return status;
  }
  for (uint32_t i = 0; i < count_; ++i) TakeAll(entries_[i].compiled);
  return ERR_NONE;
}

void DSAGGS::FieldsMoved(uint32_t delta) {
  for (uint32_t i = 0; i < count_; ++i) {
    QAggregate* compiled = entries_[i].compiled;
    if (compiled == nullptr || compiled->stream == nullptr) continue;
    ShiftAll(compiled->stream->operands, compiled->recordSlot, delta);
    ShiftAll(compiled->stream->instructions, compiled->recordSlot, delta);
  }
}

// ---- the dataset's operations

DSStatus STDMETHODCALLTYPE DSBASE::AddAggregate(const void* expression, uint32_t length,
                                                DSFLDDesc* resultDesc, uint32_t* id) {
  // The aggregate list is created under the lock on the first AddAggregate call.
  platform::LockGuard guard(lock_);
  if (aggregates == nullptr) {
    aggregates = new (std::nothrow) DSAGGS(this);
    if (aggregates == nullptr) return ERR_NO_MEMORY;
  }
  return aggregates->Add(expression, length, resultDesc, id);
}

DSStatus STDMETHODCALLTYPE DSBASE::DropAggregate(uint32_t id) {
  platform::LockGuard guard(lock_);
  // Identifiers start at 1, so 0 never names an entry.
  if (aggregates == nullptr || id == 0) return ERR_INVALID_PARAMETER;
  return aggregates->Drop(id);
}

DSStatus STDMETHODCALLTYPE DSBASE::GetAggregateValue(uint32_t id, void* value) {
  platform::LockGuard guard(lock_);
  if (aggregates == nullptr || id == 0) return ERR_INVALID_PARAMETER;
  // A null destination succeeds without copying anything.
  if (value == nullptr) return ERR_NONE;
  return aggregates->GetValue(id, value);
}
