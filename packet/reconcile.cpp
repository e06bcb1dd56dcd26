// Reconcile: the changes the other side refused come back in an error packet, one row per refused
// delta record; each is paired with its pending change, the host decides through its callback,
// and every change that drew no error is accepted.
//
// Every action is carried out so that a failure leaves the record, its versions and the log as
// they were: the step that can be refused (an index, a constraint, memory) comes first, and the
// log and the slots are rearranged only once it has succeeded. The host can then be asked again
// about a change that is still exactly where it was.
#include <string.h>

#include <new>

#include "changelog/dscallback.h"
#include "changelog/dslog.h"
#include "index/dsidx.h"
#include "platform/strings.h"
#include "store/blobs.h"
#include "store/block_alloc.h"
#include "store/dsbase.h"

namespace {

constexpr uint8_t kInvisible = RECSTAT_SUPERSEDED | RECSTAT_DELETED | RECSTAT_UNUSED;

// The error fields, recognised by name; the order of this table is the order of Reconciler::err_.
enum ErrorField { kRecordNo, kMessage, kResponse, kContext, kCategory, kCode, kErrorFields };
const char* const kErrorFieldNames[kErrorFields] = {"ERROR_RECORDNO", "ERROR_MESSAGE",
                                                     "ERROR_RESPONSE", "ERROR_CONTEXT",
                                                     "ERROR_CATEGORY", "ERROR_CODE"};

bool IsIntegerField(const DSFLDDesc& desc) {
  return (desc.fieldType == FLDTYPE_INT32 || desc.fieldType == FLDTYPE_UINT32) && desc.length == 4;
}

int NameLength(const char* name) {
  return static_cast<int>(strnlen(name, DS_NAME_LENGTH));
}

// One entry of the delta GetDelta would make now: the dataset's version and its delta status.
struct Expected {
  uint32_t rec;
  uint8_t kind;
};

// A record-sized buffer of the block allocator, freed with its holder.
struct Buffer {
  unsigned char* bytes = nullptr;
  ~Buffer() { BlockFree(bytes); }
  bool Allocate(size_t size) {
    bytes = static_cast<unsigned char*>(BlockAllocZero(size == 0 ? 1 : size, 1));
    return bytes != nullptr;
  }
};

// A dataset that lives for the call.
struct Scratch {
  DSBASE* ds = nullptr;
  ~Scratch() {
    if (ds != nullptr) ds->Release();
  }
  bool Make() {
    ds = new (std::nothrow) DSBASE();
    if (ds != nullptr) ds->AddRef();
    return ds != nullptr;
  }
};

// Settles the versions of a chain as it is taken out of the log, when it lists more than one: the
// first is held back until a second one comes. Versions named keep are left as they are.
struct ChainSettler {
  DSBASE* ds;
  uint32_t keep[2];
  uint32_t first = 0;
  uint32_t count = 0;

  void Settle(uint32_t rec) const {
    if (rec != keep[0] && rec != keep[1]) ds->SettleVersion(rec);
  }
  static void Visit(void* context, uint32_t rec) {
    ChainSettler& settler = *static_cast<ChainSettler*>(context);
    if (++settler.count == 1) {
      settler.first = rec;
      return;
    }
    if (settler.count == 2) settler.Settle(settler.first);
    settler.Settle(rec);
  }
};

class Reconciler {
 public:
  Reconciler(DSBASE& ds, uintptr_t context, DSReconcileCallBack callback)
      : ds_(ds), context_(context), callback_(callback) {}
  ~Reconciler() {
    BlockFree(expected_);
    BlockFree(handled_);
  }

  DSStatus Run(SAFEARRAY* deltaPacket, SAFEARRAY* errorPacket);

 private:
  DSStatus Load(SAFEARRAY* deltaPacket, SAFEARRAY* errorPacket);
  DSStatus Allocate();
  DSStatus FindErrorFields();
  DSStatus ComputeExpected();
  // Checks an error row against the delta and the expected entries: *entry gets the 1-based
  // entry of the change it is about (the new version of a modification for a row that names the
  // version before it), 0 for a row to ignore.
  DSStatus Pair(uint32_t errorRec, uint32_t* entry);
  // Settles entry e with the error row Pair read last.
  DSStatus Settle(uint32_t entry);
  DSStatus BuildServerRecord(bool* offered);
  void CopyText(ErrorField field, unsigned char* text, char** out) const;
  int32_t ReadInteger(ErrorField field) const;
  uint32_t Ask(uint32_t status, uint8_t kind, int32_t response, uint32_t code, char* message,
               char* context, bool hasPrevious, bool hasServer);
  DSStatus Carry(uint32_t action, uint32_t entry, uint32_t code, bool hasServer);

  // The actions; r is the dataset's version, p the version before a modification (else 0).
  DSStatus Rebase(uint32_t r, uint32_t p, uint8_t kind, uint32_t code);
  DSStatus Reapply(uint32_t r, uint32_t p);
  DSStatus Undo(uint32_t r, uint32_t p, uint8_t kind);
  DSStatus TakeServer(uint32_t r, uint32_t p, uint8_t kind);

  // Takes the chain through start out of the log; with more than one version listed, settles
  // them, except the ones named keep.
  void SettleChain(uint32_t start, uint32_t kind, uint32_t keep, uint32_t keep2 = 0);
  // A version an undo discarded becomes unused, unless its slot went back to the store.
  void Discard(uint32_t rec);
  // Fills the fields of record marked unchanged from base (a record buffer).
  void FillUnchanged(unsigned char* record, const unsigned char* base) const;
  // base with the server record's fields written over it; fields the server marked unchanged
  // keep the base's values.
  void Overlay(unsigned char* base) const;
  bool Visible(uint32_t rec) const {
    return rec != 0 && rec < ds_.nextRecordNumber && (ds_.recordStatus[rec - 1] & kInvisible) == 0;
  }
  bool LayoutChanged() const {
    return ds_.recordSize != recordSize_ || ds_.fieldCount != fieldCount_;
  }
  void Accept();

  DSBASE& ds_;
  uintptr_t context_;
  DSReconcileCallBack callback_;
  bool asking_ = true;  // false once the host answered RECONCILE_PENDING_ALL
  bool skipAcceptance_ = false;
  bool changed_ = false;

  Scratch delta_, errors_;
  Buffer current_, previous_, server_, work_, errorRecord_, message_, errorContext_;
  uint32_t recordSize_ = 0, fieldCount_ = 0;

  uint32_t err_[kErrorFields] = {};
  uint32_t firstData_ = 0;

  Expected* expected_ = nullptr;  // 1-based: entry i stands for delta row i
  uint8_t* handled_ = nullptr;
  uint32_t expectedCount_ = 0;
};

DSStatus Reconciler::Load(SAFEARRAY* deltaPacket, SAFEARRAY* errorPacket) {
  if (!delta_.Make() || !errors_.Make()) return ERR_NO_MEMORY;
  DSStatus status = delta_.ds->AppendData(deltaPacket, 1);
  if (status == ERR_NONE) status = errors_.ds->AppendData(errorPacket, 1);
  if (status != ERR_NONE) return status;
  // The delta must describe this dataset's records: the same fields, each of the same type and
  // size, or its marks and values cannot be read against the dataset's records.
  return ds_.SameLayout(*delta_.ds) ? ERR_NONE : ERR_PACKET_MISMATCH;
}

DSStatus Reconciler::Allocate() {
  recordSize_ = ds_.recordSize;
  fieldCount_ = ds_.fieldCount;
  const uint32_t rows = delta_.ds->liveRecordCount;
  expected_ = static_cast<Expected*>(BlockAllocZero(size_t{rows} + 1, sizeof(Expected)));
  handled_ = static_cast<uint8_t*>(BlockAllocZero(size_t{rows} + 1, 1));
  const bool allocated = expected_ != nullptr && handled_ != nullptr &&
                         current_.Allocate(recordSize_) && previous_.Allocate(recordSize_) &&
                         server_.Allocate(recordSize_) && work_.Allocate(recordSize_) &&
                         errorRecord_.Allocate(errors_.ds->recordSize);
  return allocated ? ERR_NONE : ERR_NO_MEMORY;
}

DSStatus Reconciler::FindErrorFields() {
  const DSBASE& errors = *errors_.ds;
  const char* firstName = delta_.ds->fieldCount > 0 ? delta_.ds->fieldDescs[0].name : nullptr;
  uint32_t seen = 0;
  for (uint32_t k = 1; k <= errors.fieldCount && firstData_ == 0; ++k) {
    const DSFLDDesc& desc = errors.fieldDescs[k - 1];
    bool named = false;
    for (uint32_t e = 0; e < kErrorFields && !named; ++e) {
      if (CompareStringA(ds_.locale, NORM_IGNORECASE, desc.name, NameLength(desc.name),
                         kErrorFieldNames[e], -1) !=
          CSTR_EQUAL)
        continue;
      named = true;
      if (err_[e] != 0) return ERR_PACKET_MISMATCH;  // each error field once
      err_[e] = k;
      ++seen;
    }
    if (!named && seen == kErrorFields && firstName != nullptr &&
        CompareStringA(ds_.locale, NORM_IGNORECASE, desc.name, NameLength(desc.name), firstName,
                       NameLength(firstName)) == CSTR_EQUAL)
      firstData_ = k;
  }
  if (firstData_ == 0 || errors.fieldCount - firstData_ + 1 < ds_.fieldCount)
    return ERR_PACKET_MISMATCH;
  // The error fields are read as what they are meant to be: integers of 32 bits and strings.
  for (ErrorField e : {kRecordNo, kResponse, kCategory, kCode})
    if (!IsIntegerField(errors.fieldDescs[err_[e] - 1])) return ERR_PACKET_MISMATCH;
  for (ErrorField e : {kMessage, kContext})
    if (errors.fieldDescs[err_[e] - 1].fieldType != FLDTYPE_STRING) return ERR_PACKET_MISMATCH;
  // Each data field holds a value of its dataset field's type; strings may differ in width.
  for (uint32_t j = 1; j <= ds_.fieldCount; ++j) {
    const DSFLDDesc& data = errors.fieldDescs[firstData_ + j - 2];
    const DSFLDDesc& own = ds_.fieldDescs[j - 1];
    if (data.fieldType != own.fieldType) return ERR_PACKET_MISMATCH;
    if (own.fieldType != FLDTYPE_STRING && data.length != own.length) return ERR_PACKET_MISMATCH;
  }
  const bool allocated = message_.Allocate(errors.fieldDescs[err_[kMessage] - 1].length + 1) &&
                         errorContext_.Allocate(errors.fieldDescs[err_[kContext] - 1].length + 1);
  return allocated ? ERR_NONE : ERR_NO_MEMORY;
}

DSStatus Reconciler::ComputeExpected() {
  if (ds_.changeLog == nullptr || ds_.changeLog->logCount == 0) return ERR_DELTA_EMPTY;
  DSLOG* net = DSLOG::Make(0);
  if (net == nullptr) return ERR_NO_MEMORY;
  DSStatus status = ds_.changeLog->Compact(net);
  if (status == ERR_NONE && net->logCount == 0) status = ERR_DELTA_EMPTY;
  const uint32_t rows = delta_.ds->liveRecordCount;
  auto add = [&](uint32_t rec, uint8_t kind) {
    if (expectedCount_ == rows) {
      status = ERR_PACKET_MISMATCH;
      return;
    }
    expected_[++expectedCount_] = Expected{rec, kind};
  };
  // The same entries, in the same order, as the delta GetDelta makes.
  for (uint32_t i = 0; status == ERR_NONE && i < net->logCount; ++i) {
    const DSLOGEntry& entry = net->logEntries[i];
    switch (LogKind(entry)) {
      case LOG_MODIFY:
        if (ds_.RecsEqual(entry.record, entry.previous, 1, nullptr) != 0) break;
        add(entry.previous, RECSTAT_SUPERSEDED);
        if (status == ERR_NONE) add(entry.record, RECSTAT_MODIFIED);
        break;
      case LOG_DELETE:
        add(entry.record, RECSTAT_DELETED);
        break;
      case LOG_INSERT:
        add(entry.record, RECSTAT_INSERTED);
        break;
      default:
        break;
    }
  }
  delete net;
  if (status == ERR_NONE && expectedCount_ == 0) status = ERR_DELTA_EMPTY;
  if (status == ERR_NONE && expectedCount_ != rows) status = ERR_PACKET_MISMATCH;
  return status;
}

int32_t Reconciler::ReadInteger(ErrorField field) const {
  const DSFLDDesc& desc = errors_.ds->fieldDescs[err_[field] - 1];
  if (errorRecord_.bytes[desc.nullOffset] != BLANK_NONE) return 0;
  int32_t value = 0;
  memcpy(&value, errorRecord_.bytes + desc.offset, sizeof value);
  return value;
}

// The text is copied out with a terminating zero, so that the host never reads past the field.
void Reconciler::CopyText(ErrorField field, unsigned char* text, char** out) const {
  const DSFLDDesc& desc = errors_.ds->fieldDescs[err_[field] - 1];
  *out = nullptr;
  if (errorRecord_.bytes[desc.nullOffset] != BLANK_NONE) return;
  memcpy(text, errorRecord_.bytes + desc.offset, desc.length);
  text[desc.length] = 0;
  *out = reinterpret_cast<char*>(text);
}

DSStatus Reconciler::Pair(uint32_t errorRec, uint32_t* entry) {
  *entry = 0;
  DSStatus status = errors_.ds->GetRecord(errorRec, errorRecord_.bytes);
  if (status != ERR_NONE) return status;
  const int32_t number = ReadInteger(kRecordNo);
  if (number == 0) return ERR_NONE;
  if (number < 0 || static_cast<uint32_t>(number) > expectedCount_) return ERR_PACKET_MISMATCH;
  uint32_t e = static_cast<uint32_t>(number);
  // A row that names the version before a modification is about that modification, whose new
  // version is the row after it; both rows are checked below.
  if (expected_[e].kind == RECSTAT_SUPERSEDED && e < expectedCount_) ++e;
  const uint8_t kind = expected_[e].kind;
  if (kind == RECSTAT_SUPERSEDED) return ERR_PACKET_MISMATCH;
  const uint8_t* statuses = delta_.ds->recordStatus;
  if (statuses[e - 1] != kind) return ERR_PACKET_MISMATCH;
  if (kind == RECSTAT_MODIFIED && statuses[e - 2] != RECSTAT_SUPERSEDED) return ERR_PACKET_MISMATCH;
  *entry = e;
  return ERR_NONE;
}

DSStatus Reconciler::BuildServerRecord(bool* offered) {
  *offered = false;
  const DSBASE& errors = *errors_.ds;
  memset(server_.bytes, 0, recordSize_);
  for (uint32_t j = 1; j <= ds_.fieldCount; ++j) {
    const DSFLDDesc& data = errors.fieldDescs[firstData_ + j - 2];
    const DSFLDDesc& own = ds_.fieldDescs[j - 1];
    const uint8_t indicator = errorRecord_.bytes[data.nullOffset];
    const unsigned char* value = errorRecord_.bytes + data.offset;
    DSStatus status = ERR_NONE;
    if (indicator != BLANK_NONE) {
      server_.bytes[own.nullOffset] = indicator == BLANK_UNCHANGED ? BLANK_UNCHANGED : BLANK_NULL;
      if (indicator != BLANK_NULL) *offered = true;
      continue;
    }
    *offered = true;
    if (own.fieldType == FLDTYPE_BLOB) {
      uint32_t handle = 0;
      memcpy(&handle, value, sizeof handle);
      const uint8_t* bytes = nullptr;
      uint32_t length = 0;
      if (handle != 0 && errors.blobStore != nullptr &&
          errors.blobStore->Get(handle, &bytes, &length) != ERR_NONE)
        length = 0;
      status = length == 0 ? ds_.PutBlank(server_.bytes, 0, j, BLANK_NULL)
                           : ds_.PutBlob(server_.bytes, j, 0, bytes, length);
    } else if (own.fieldType == FLDTYPE_STRING && data.length != own.length) {
      // A string of another width: as much as fits, always terminated.
      memset(work_.bytes, 0, own.length);
      memcpy(work_.bytes, value, data.length < own.length ? data.length : own.length);
      if (own.length > 0) work_.bytes[own.length - 1] = 0;
      status = ds_.PutField(server_.bytes, j, work_.bytes);
    } else {
      status = ds_.PutField(server_.bytes, j, value);
    }
    if (status != ERR_NONE) return status;
  }
  return ERR_NONE;
}

uint32_t Reconciler::Ask(uint32_t status, uint8_t kind, int32_t response, uint32_t code,
                         char* message, char* context, bool hasPrevious, bool hasServer) {
  if (!asking_ || callback_ == nullptr) return RECONCILE_PENDING;
  const uint32_t action =
      callback_(context_, status, kind, response, code, message, context, current_.bytes,
                hasPrevious ? previous_.bytes : nullptr, hasServer ? server_.bytes : nullptr);
  if (action == RECONCILE_PENDING_ALL) {
    asking_ = false;
    return RECONCILE_PENDING;
  }
  return action;
}

DSStatus Reconciler::Settle(uint32_t e) {
  const uint8_t kind = expected_[e].kind;
  const uint32_t r = expected_[e].rec;
  const uint32_t p = kind == RECSTAT_MODIFIED ? expected_[e - 1].rec : 0;
  // A host that changed the dataset from its callback may have taken these versions away.
  if (LayoutChanged()) return ERR_NOT_APPLICABLE;
  if (r >= ds_.nextRecordNumber || p >= ds_.nextRecordNumber) return ERR_NONE;

  ds_.CopyRecord(r, current_.bytes);
  if (p != 0) {
    // The fields the delta sent as unchanged are marked so in the host's copy too.
    const DSBASE& delta = *delta_.ds;
    for (uint32_t k = 1; k <= ds_.fieldCount; ++k)
      if (delta.BlankRow(e)[k - 1] == BLANK_UNCHANGED)
        current_.bytes[ds_.fieldDescs[k - 1].nullOffset] = BLANK_UNCHANGED;
    ds_.CopyRecord(p, previous_.bytes);
  }
  const uint32_t code = static_cast<uint32_t>(ReadInteger(kCode));
  const int32_t response = ReadInteger(kResponse);
  char* message = nullptr;
  char* context = nullptr;
  CopyText(kMessage, message_.bytes, &message);
  CopyText(kContext, errorContext_.bytes, &context);
  bool hasServer = false;
  DSStatus status = BuildServerRecord(&hasServer);
  if (status != ERR_NONE) return status;
  if (response == 2) skipAcceptance_ = true;

  uint32_t action = Ask(ERR_NONE, kind, response, code, message, context, p != 0, hasServer);
  // The host has been asked about this change: a further row about it, whichever version it
  // names, finds it settled.
  handled_[e] = 1;
  if (p != 0) handled_[e - 1] = 1;
  for (;;) {
    if (LayoutChanged()) return ERR_NOT_APPLICABLE;  // the host reshaped the dataset meanwhile
    if (ds_.changeLog == nullptr || ds_.changeLog->logCount == 0) return ERR_NONE;
    status = Carry(action, e, code, hasServer);
    if (status == ERR_NONE) return ERR_NONE;
    action = Ask(status, kind, response, code, message, context, p != 0, hasServer);
  }
}

DSStatus Reconciler::Carry(uint32_t action, uint32_t e, uint32_t code, bool hasServer) {
  const uint8_t kind = expected_[e].kind;
  const uint32_t r = expected_[e].rec;
  const uint32_t p = kind == RECSTAT_MODIFIED ? expected_[e - 1].rec : 0;
  DSStatus status = ERR_NONE;
  switch (action) {
    case RECONCILE_REBASE:
      status = hasServer ? Rebase(r, p, kind, code) : ERR_INVALID_PARAMETER;
      break;
    case RECONCILE_REAPPLY:
      status = Reapply(r, p);
      break;
    case RECONCILE_UNDO:
      status = Undo(r, p, kind);
      break;
    case RECONCILE_TAKE_SERVER:
      status = hasServer ? TakeServer(r, p, kind) : ERR_INVALID_PARAMETER;
      break;
    default:
      return ERR_NONE;  // the change stays pending
  }
  if (status == ERR_NONE) changed_ = true;
  return status;
}

void Reconciler::SettleChain(uint32_t start, uint32_t kind, uint32_t keep, uint32_t keep2) {
  ChainSettler settler{&ds_, {keep, keep2}};
  uint32_t removed = 0;
  ds_.changeLog->ExtractChain(start, kind, ChainSettler::Visit, &settler, &removed);
}

void Reconciler::Discard(uint32_t rec) {
  if (rec < ds_.nextRecordNumber && (ds_.recordStatus[rec - 1] & RECSTAT_UNUSED) == 0)
    ds_.MakeUnused(rec);
}

void Reconciler::FillUnchanged(unsigned char* record, const unsigned char* base) const {
  for (uint32_t k = 1; k <= ds_.fieldCount; ++k) {
    const DSFLDDesc& desc = ds_.fieldDescs[k - 1];
    if (record[desc.nullOffset] != BLANK_UNCHANGED) continue;
    memcpy(record + desc.offset, base + desc.offset, desc.length);
    record[desc.nullOffset] = base[desc.nullOffset];
  }
}

void Reconciler::Overlay(unsigned char* base) const {
  for (uint32_t k = 1; k <= ds_.fieldCount; ++k) {
    const DSFLDDesc& desc = ds_.fieldDescs[k - 1];
    const uint8_t indicator = server_.bytes[desc.nullOffset];
    if (indicator == BLANK_UNCHANGED) continue;
    memcpy(base + desc.offset, server_.bytes + desc.offset, desc.length);
    base[desc.nullOffset] = indicator;
  }
}

// The other side's values become the base, and the host's change is made again on top of them
// as one new pending modification from that base. The new version is stored first (the step an
// index or a constraint can refuse); only then does the base take the other side's values and
// the log its single entry.
DSStatus Reconciler::Rebase(uint32_t r, uint32_t p, uint8_t kind, uint32_t code) {
  DSBASE& ds = ds_;
  uint32_t base = 0;
  if (p != 0) {
    base = p;
  } else if (kind == RECSTAT_INSERTED && code == ERR_KEY_VIOLATION) {
    base = r;  // the other side holds the record the host inserted: it becomes the base
  } else {
    return ERR_INVALID_PARAMETER;
  }
  if (!Visible(r) || base >= ds.nextRecordNumber) return ERR_NOT_APPLICABLE;
  // The base as the other side holds it, and the host's record with its unchanged fields taken
  // from there.
  ds.CopyRecord(base, work_.bytes);
  Overlay(work_.bytes);
  FillUnchanged(current_.bytes, work_.bytes);
  DSStatus status = ds.changeLog->EnsureRoom();
  uint32_t latest = 0;
  if (status == ERR_NONE) status = ds.ModifyRecord(r, current_.bytes, &latest);
  if (status != ERR_NONE) return status;
  if (ds.logOff != 0) {
    // Nothing is logged while logging is off: the versions stay as the modification left them.
    ds.PutRecord(base, work_.bytes);
    return ERR_NONE;
  }
  // The chain from the base to the new version collapses into one modification.
  if (p != 0) {
    SettleChain(p, LOG_MODIFY, base, latest);
  } else {
    SettleChain(latest, LOG_INSERT, base, latest);
  }
  ds.PutRecord(base, work_.bytes);
  if (ds.calcCallback != nullptr) ds.RecalcRec(base, nullptr);
  ds.recordStatus[base - 1] = RECSTAT_SUPERSEDED;
  ds.recordStatus[latest - 1] = RECSTAT_MODIFIED;
  return ds.changeLog->Append(LOG_MODIFY, base, latest);
}

DSStatus Reconciler::Reapply(uint32_t r, uint32_t p) {
  if (p != 0) {
    ds_.CopyRecord(p, work_.bytes);
    FillUnchanged(current_.bytes, work_.bytes);
  }
  return ds_.ModifyRecord(r, current_.bytes, nullptr);
}

// The change is undone and leaves the log; the record is as it was before the change, with
// every later version gone. A deletion of a record modified before it was deleted brings back
// the record as it was before the modifications.
DSStatus Reconciler::Undo(uint32_t r, uint32_t p, uint8_t kind) {
  DSStatus status = ERR_NONE;
  switch (kind) {
    case RECSTAT_INSERTED:
      status = ds_.UndoRecord(r, 0, LOG_INSERT, 0);
      if (status != ERR_NONE) return status;
      SettleChain(r, LOG_INSERT, 0);
      Discard(r);
      return ERR_NONE;
    case RECSTAT_MODIFIED:
      status = ds_.UndoRecord(r, p, LOG_MODIFY, 0);
      if (status != ERR_NONE) return status;
      SettleChain(p, LOG_MODIFY, 0);
      Discard(r);
      return ERR_NONE;
    case RECSTAT_DELETED:
      status = ds_.UndoDeletedChain(r);
      if (status != ERR_NONE) return status;
      SettleChain(r, LOG_DELETE, 0);
      return ERR_NONE;
    default:
      return ERR_INVALID_PARAMETER;
  }
}

// The change is dropped and the record holds the other side's values, with nothing pending. The
// rewrite comes first: should an index refuse the other side's values, the change stays pending
// as it was.
DSStatus Reconciler::TakeServer(uint32_t r, uint32_t p, uint8_t kind) {
  DSBASE& ds = ds_;
  DSStatus status = ERR_NONE;
  switch (kind) {
    case RECSTAT_INSERTED:
    case RECSTAT_MODIFIED:
      // The current version takes the other side's values in place and keeps its number, so
      // that bookmarks on it stay good; fields the other side left unchanged keep the values
      // the record had before the change.
      if (!Visible(r)) return ERR_NOT_APPLICABLE;
      ds.CopyRecord(p != 0 ? p : r, work_.bytes);
      Overlay(work_.bytes);
      status = ds.OverWriteRecord(r, work_.bytes, 0);
      if (status != ERR_NONE) return status;
      if (p != 0) {
        SettleChain(p, LOG_MODIFY, 0);
      } else {
        SettleChain(r, LOG_INSERT, 0);
      }
      return ERR_NONE;
    case RECSTAT_DELETED: {
      // The record comes back holding the other side's values: they go into its slot while it
      // is still hidden, and back out should it not be taken back.
      if (r >= ds.nextRecordNumber) return ERR_NOT_APPLICABLE;
      ds.CopyRecord(r, previous_.bytes);
      ds.CopyRecord(r, work_.bytes);
      Overlay(work_.bytes);
      ds.PutRecord(r, work_.bytes);
      status = ds.UndoDeletedChain(r);
      if (status != ERR_NONE) {
        ds.PutRecord(r, previous_.bytes);
        return status;
      }
      SettleChain(r, LOG_DELETE, 0);
      return ERR_NONE;
    }
    default:
      return ERR_INVALID_PARAMETER;
  }
}

// Every expected change no error row settled leaves the log. A modification's chain is taken
// from its first version, so that every entry of a record modified several times goes.
void Reconciler::Accept() {
  if (ds_.changeLog == nullptr) return;
  ds_.changeLog->BeginRemovals();
  for (uint32_t e = 1; e <= expectedCount_; ++e) {
    if (handled_[e] != 0 || ds_.changeLog == nullptr || ds_.changeLog->logCount == 0) continue;
    const Expected& entry = expected_[e];
    switch (entry.kind) {
      case RECSTAT_SUPERSEDED:
        if (e < expectedCount_ && handled_[e + 1] == 0) {
          // The version before keeps its mark; the versions after it are settled.
          SettleChain(entry.rec, LOG_MODIFY, entry.rec);
          handled_[e + 1] = 1;
        }
        break;
      case RECSTAT_MODIFIED:
        break;  // taken with the version before it
      case RECSTAT_DELETED:
        SettleChain(entry.rec, LOG_DELETE, 0);
        break;
      case RECSTAT_INSERTED:
        SettleChain(entry.rec, LOG_INSERT, 0);
        break;
      default:
        break;
    }
    handled_[e] = 1;
  }
  ds_.changeLog->EndRemovals();
}

DSStatus Reconciler::Run(SAFEARRAY* deltaPacket, SAFEARRAY* errorPacket) {
  DSStatus status = Load(deltaPacket, errorPacket);
  if (status == ERR_NONE) status = Allocate();
  if (status == ERR_NONE) status = FindErrorFields();
  if (status == ERR_NONE) status = ComputeExpected();
  if (status != ERR_NONE) return status;

  // Every row is checked against the delta before any is acted on, so that a packet that does
  // not match is refused with the dataset untouched.
  const DSBASE& errors = *errors_.ds;
  auto visibleRow = [&](uint32_t rec) {
    return errors.deltaMode != 0 || (errors.recordStatus[rec - 1] & kInvisible) == 0;
  };
  for (uint32_t rec = 1; rec < errors.nextRecordNumber; ++rec) {
    uint32_t e = 0;
    if (visibleRow(rec) && (status = Pair(rec, &e)) != ERR_NONE) return status;
  }
  for (uint32_t rec = 1; rec < errors.nextRecordNumber && status == ERR_NONE; ++rec) {
    uint32_t e = 0;
    if (!visibleRow(rec)) continue;
    status = Pair(rec, &e);
    // A second row about a change already settled finds it settled.
    if (status == ERR_NONE && e != 0 && handled_[e] == 0) status = Settle(e);
  }
  if (status != ERR_NONE) {
    if (changed_ && ds_.changeIndex != nullptr) ds_.changeIndex->Build(nullptr, nullptr);
    return status;
  }
  if (!skipAcceptance_) Accept();
  if ((changed_ || !skipAcceptance_) && ds_.changeIndex != nullptr)
    return ds_.changeIndex->Build(nullptr, nullptr);
  return ERR_NONE;
}

}  // namespace

DSStatus STDMETHODCALLTYPE DSBASE::Reconcile(SAFEARRAY* delta, SAFEARRAY* errors,
                                             uintptr_t context, DSReconcileCallBack callback) {
  CallbackHold hold(this);
  platform::LockGuard guard(lock_);
  if (errors == nullptr) return AcceptLog();
  if (delta == nullptr) return ERR_INVALID_PARAMETER;
  Reconciler reconciler(*this, context, callback);
  return reconciler.Run(delta, errors);
}
