// DSBASE: the dataset object. Declared once here; its operations are defined in the folder of the
// subsystem that owns them (frame/ for lifetime and messages, store/ for the layout, values and
// BLOBs, changelog/ for undo and callbacks, ...). The operations that drive several subsystems in
// their documented order (Create, AddField, the record operations, properties and reset) live in
// dataset/, above the subsystems they drive.
//
// Locking: the interface operations and the public record and value operations marked "locks"
// enter the dataset lock themselves. The others (REQUIRES: lock held) run under their caller's.
#ifndef TABCORE_STORE_DSBASE_H
#define TABCORE_STORE_DSBASE_H

#include <atomic>

#include "platform/lock.h"
#include "tabcore/tabcore.h"

class DSBLOBS;
class DSLOG;
class DSIDX;
class DSCALLBACK;
class DSCONSTR;
class DSAGGS;
class DSOPTPARAM;
class DSEXTRACT;

// Index descriptions are equal: in full (key fields, flags, count, unique), or in the prefix mode
// (a's key fields and flags begin b's key).
bool DescsEqual(const DSIDXDesc& a, const DSIDXDesc& b);
bool DescsEqualPrefix(const DSIDXDesc& a, const DSIDXDesc& b);

// Whether a laid-out field was declared without a width: a BCD field of 34 bytes, or a varbytes or
// unicode field of 2, whose width the layout then made 1 (a width that alone lays out to 3 bytes).
// The layout takes such a descriptor for width 0 again and the packet writer sends it without
// "WIDTH", so that the field keeps its length wherever it is laid out anew: when AddField lays out
// the list again, in a delta given the descriptors of its source, in a packet loaded again.
bool DeclaredWithoutWidth(const DSFLDDesc& desc);

class DSBASE final : public TDSBASE {
 public:
  // Room the work record keeps beyond the record itself.
  static constexpr uint32_t kWorkRecordSpare = 200;

  // Not created: no fields, no records. Reference count 0; liveObjectCount + 1.
  DSBASE();
  DSBASE(const DSBASE&) = delete;
  DSBASE& operator=(const DSBASE&) = delete;

  // IUnknown. Release at count 0 (or reaching 0) destroys the dataset and answers 0.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // ---- the dataset interface
  DSStatus STDMETHODCALLTYPE Create(uint32_t fieldCount, DSFLDDesc* fieldDescs,
                                    const char* name) override;
  DSStatus STDMETHODCALLTYPE AddField(DSFLDDesc* fieldDesc) override;
  DSStatus STDMETHODCALLTYPE AppendData(SAFEARRAY* packet, int last) override;
  DSStatus STDMETHODCALLTYPE GetOptParameter(uint32_t index, uint32_t field, char** name,
                                             uint32_t* typeWord, uint32_t* length,
                                             char** value) override;
  DSStatus STDMETHODCALLTYPE AddOptParameter(uint32_t field, const char* name, uint32_t typeWord,
                                             uint32_t length, const unsigned char* value) override;
  // No lock.
  DSStatus STDMETHODCALLTYPE GetProps(DSProps* props) override;
  DSStatus STDMETHODCALLTYPE GetFieldDescs(DSFLDDesc* fieldDescs) override;
  DSStatus STDMETHODCALLTYPE GetIndexDescs(DSIDXDesc* indexDescs) override;
  DSStatus STDMETHODCALLTYPE GetDelta(TDSBASE** delta) override;
  DSStatus STDMETHODCALLTYPE StreamDS(SAFEARRAY** packet) override;
  DSStatus STDMETHODCALLTYPE AcceptChanges() override;
  DSStatus STDMETHODCALLTYPE PutBlank(unsigned char* record, uint32_t recordNumber, uint32_t field,
                                      uint32_t indicator) override;
  DSStatus STDMETHODCALLTYPE CreateIndex(DSIDXDesc* indexDesc) override;
  DSStatus STDMETHODCALLTYPE RemoveIndex(const char* name) override;
  // No lock. Answers ERR_OBJECT_NOT_FOUND with an empty text for a code without a message.
  DSStatus STDMETHODCALLTYPE GetErrorString(DSStatus code, char* text) override;
  // No lock.
  int STDMETHODCALLTYPE FldCmp(uint32_t fieldType, const void* value1, const void* value2,
                               uint32_t length, uint32_t unused) override;
  DSStatus STDMETHODCALLTYPE GetPropA(DSProp prop, uint32_t* value) override;
  DSStatus STDMETHODCALLTYPE SetPropA(DSProp prop, uint32_t value) override;
  DSStatus STDMETHODCALLTYPE SetFieldCalculation(uintptr_t clientData,
                                                 DSCalcCallBack callback) override;
  DSStatus STDMETHODCALLTYPE Reconcile(SAFEARRAY* delta, SAFEARRAY* errors, uintptr_t context,
                                       DSReconcileCallBack callback) override;
  DSStatus STDMETHODCALLTYPE AddAggregate(const void* expression, uint32_t length,
                                          DSFLDDesc* resultDesc, uint32_t* id) override;
  DSStatus STDMETHODCALLTYPE DropAggregate(uint32_t id) override;
  DSStatus STDMETHODCALLTYPE GetAggregateValue(uint32_t id, void* value) override;
  DSStatus STDMETHODCALLTYPE Refresh(unsigned char* buffer, uint32_t value,
                                     DSReconcileCallBack callback) override;
  // No lock. Drops the records, keeps the shape.
  DSStatus STDMETHODCALLTYPE Reset() override;

  // ---- fields and layout (store/fields.cpp; Create and AddField in dataset/fields.cpp)
  // Computes every field's length, offset and blank-indicator offset and the record size. A field
  // laid out before keeps its length. REQUIRES: lock held.
  DSStatus InitializeFields();
  // Whether field (1-based) may take the given width: any width shapes a field before the fields
  // are laid out; afterwards only one that leaves its length as it is, since its records are
  // stored in that length. REQUIRES: lock held.
  bool WidthKeepsLayout(uint32_t field, uint32_t width) const;
  // Whether other lays out its records as this dataset does: the same fields, each of the same
  // type, length and offsets, so that a record buffer of one is a record buffer of the other.
  // REQUIRES: lock held on both (or other not yet shared).
  bool SameLayout(const DSBASE& other) const;
  // Puts every member to its reset value, keeping a copy of name when given. Frees nothing.
  // ERR_NO_MEMORY when the copy of the name cannot be made (the name is then none).
  DSStatus InitDsObj(const char* name);
  // The first field of subtype 29 and length 4, or 0. REQUIRES: lock held.
  uint32_t FindAutoincField() const;
  // Makes the keyless index "DEFAULT_ORDER" and keeps it as defaultOrder. REQUIRES: lock held.
  DSStatus CreateDefaultOrder();

  // ---- record storage (store/slots.cpp; the record operations in dataset/records.cpp); rec is a 1-based slot number
  // 0, ERR_OUT_OF_RANGE, or ERR_NOT_APPLICABLE for an invisible slot outside delta mode. Locks.
  DSStatus IsValidRec(uint32_t rec);
  // Adds n slots to every store block. REQUIRES: lock held.
  DSStatus GrowDS(uint32_t n);
  // Assembles record rec into record (workRecord when null). Locks.
  DSStatus GetRecord(uint32_t rec, unsigned char* record);
  // Assembles slot rec into destination, rec unchecked (1 to capacity): also the version a record
  // operation is storing, before nextRecordNumber passes it. REQUIRES: lock held.
  void CopyRecord(uint32_t rec, unsigned char* destination) const;
  // Scatters record into slot rec (1 to capacity, unchecked). Locks.
  DSStatus PutRecord(uint32_t rec, const unsigned char* record);
  // Locks. The record buffer may receive calculated fields.
  DSStatus InsertRecord(unsigned char* record, uint32_t* rec);
  DSStatus ModifyRecord(uint32_t rec, unsigned char* record, uint32_t* newRec);
  DSStatus DeleteRecord(uint32_t rec);
  // Marks rec unused and blanks its stored fields. REQUIRES: lock held.
  DSStatus MakeUnused(uint32_t rec);
  // Rewrites rec in place and re-places it in every index. REQUIRES: lock held.
  DSStatus OverWriteRecord(uint32_t rec, const unsigned char* record, int unused);
  // Apply a change to the first n indexes of the catalogue, rolling back on refusal; each is a
  // record operation of its own for the cursors' places (BeginPlaces). REQUIRES: lock held.
  DSStatus xInsertRecord(uint32_t rec, uint32_t n);
  DSStatus xDeleteRecord(uint32_t rec, uint32_t n);
  DSStatus xModifyRecord(uint32_t newRec, uint32_t oldRec, uint32_t n);
  // Makes room for the aggregates' maintenance of one change (aggregate/dsaggs.h), before the
  // change. ERR_NO_MEMORY. REQUIRES: lock held.
  DSStatus PrepareAggregates();

  // ---- field values (store/values.cpp). Field 0 of a stored record is its status byte.
  DSStatus GetField(uint32_t rec, uint32_t field, void* value, int* blank);  // locks
  DSStatus PutField(uint32_t rec, uint32_t field, const void* value);        // locks
  DSStatus GetField(const unsigned char* record, uint32_t field, void* value, int* blank) const;
  DSStatus PutField(unsigned char* record, uint32_t field, const void* value) const;
  DSStatus GetBlobLen(const unsigned char* record, uint32_t field, uint32_t* length);  // locks
  DSStatus GetBlob(const unsigned char* record, uint32_t field, uint32_t offset, void* destination,
                   uint32_t* length);  // locks
  DSStatus PutBlob(unsigned char* record, uint32_t field, uint32_t offset, const void* data,
                   uint32_t length);  // locks

  // ---- data packets (packet/)
  // Creates the fields, parameters and rows from a full packet: the work of the first AppendData.
  // A refused packet leaves the dataset as it was before the call, not created. Takes no lock.
  DSStatus MakeInMem(SAFEARRAY* packet);

  // ---- the index catalogue (index/catalogue.cpp)
  // Gives the index the next id and appends it to the catalogue. Locks.
  DSStatus AddIndex(DSIDX* index);
  // Gives back one reference, or unlinks and destroys the index when it holds the last one.
  // ERR_OBJECT_NOT_FOUND for an index not in the catalogue. Locks.
  DSStatus DropIndex(DSIDX* index);
  // The first listed index of that name (case-sensitive, the dataset's locale); a null or empty
  // name means "DEFAULT_ORDER". ERR_NO_SUCH_INDEX with a null result. Locks.
  DSStatus FindIndex(const char* name, DSIDX** out);
  // The first ordinary index (hidden ones included) whose key begins with the wanted key fields.
  // REQUIRES: lock held.
  DSStatus FindEqIndex(const DSIDXDesc& wanted, DSIDX** out);

  // ---- cursor places (index/catalogue.cpp; see index/place.h)
  // Starts a record operation on the indexes: what it moves of the cursors' places can be taken
  // back until the next one starts. REQUIRES: lock held.
  void BeginPlaces() { ++placeEpoch; }
  // Puts back every place the current record operation moved. REQUIRES: lock held.
  void RestorePlaces();

  // ---- properties and reset (dataset/props.cpp)
  // Releases everything the dataset owns and returns it to not created. REQUIRES: lock held.
  void ResetAll();

  // ---- callbacks (changelog/)
  // Tells every registered notification callback that the records changed. REQUIRES: lock held.
  void Notify();
  // Recomputes the calculated fields of stored record rec through the host's callback.
  // REQUIRES: lock held.
  DSStatus RecalcRec(uint32_t rec, unsigned char* record);

  // ---- change log and undo (changelog/, index/dsidxchg.cpp, store/recsequal.cpp)
  // Undoes the newest logged change and drops its entry; *rec (may be null) receives the record
  // it concerned: the restored one for a deletion or modification, the removed one for an
  // insertion. ERR_NOTHING_TO_UNDO with an empty log. An index that refuses leaves the dataset
  // and the log as they were. Locks.
  DSStatus UndoLastChange(uint32_t* rec);
  // Undoes one change (kind LOG_DELETE, LOG_INSERT or LOG_MODIFY; for a modification rec is the
  // new version and other the one it replaced) without touching the log. A version it discards
  // keeps status 0 unless its slot was the last, which goes back; the caller makes it unused.
  // REQUIRES: lock held, and a hold on the dataset when the caller's host may release it.
  DSStatus UndoRecord(uint32_t rec, uint32_t other, uint8_t kind, int unused);
  // Undoes the deletion of a record, leaving the log alone: a deleted version comes back, or the
  // original of a chain of modifications whose newest version was deleted comes back as it was
  // before the first of them (the caller settles the later versions). ERR_NOT_APPLICABLE when
  // original is neither. REQUIRES: lock held.
  DSStatus UndoDeletedChain(uint32_t original);
  // Accepts every logged change: current versions get status 0, every other version the log
  // names becomes unused, the log empties and the change index with it. REQUIRES: lock held.
  DSStatus AcceptLog();
  // Settles one version named by an accepted change: unused when it is superseded, deleted or
  // unused, else status 0. Slots outside the used ones are ignored. REQUIRES: lock held.
  void SettleVersion(uint32_t rec);
  // The number of effective changes in the log, a modification that changed nothing left out.
  // ERR_NO_MEMORY when the log cannot be compacted. REQUIRES: lock held.
  DSStatus CountChanges(uint32_t* count);
  // Whether stored records rec1 and rec2 hold equal values: 1 or 0. flags (may be null) gets one
  // int per field, 1 where the field counts as equal. Calculated fields, and fields of rec2
  // marked unchanged (indicator 2), count as equal; BLOBs compare by content when compareBlobs
  // is nonzero and count as equal otherwise. REQUIRES: lock held.
  int RecsEqual(uint32_t rec1, uint32_t rec2, int compareBlobs, int* flags);
  // Registers callback with clientData (a second registration adds a second entry), or with a
  // null callback removes every entry with that client data. Locks.
  DSStatus SetNotifyCallBack(uintptr_t clientData, DSNotifyCallBack callback);
  // Adds stored record rec to a delta being built, with status byte status and, for a latest
  // version, the fields to mark unchanged (flags, one per field, may be null); BLOBs are copied
  // into the delta's store. REQUIRES: lock held, the delta laid out as this dataset
  // (SameLayout), work a buffer of recordSize.
  DSStatus AddToDelta(DSBASE* delta, uint32_t rec, uint8_t status, const int* flags,
                      unsigned char* work);
  // Makes the change index "CHANGEINDEX" from the log and keeps it as changeIndex.
  // REQUIRES: lock held.
  DSStatus CreateChangeIndex();

  // The blank indicators of slot rec, and the stored value of field (1-based) in slot rec.
  // REQUIRES: 1 <= rec < capacity, 1 <= field <= fieldCount.
  uint8_t* BlankRow(uint32_t rec) const { return blankRows + size_t{rec - 1} * indicatorSize; }
  uint8_t* StoredValue(uint32_t rec, uint32_t field) const {
    return columns[field - 1] + size_t{rec - 1} * fieldDescs[field - 1].length;
  }

  // The dataset lock, shared by every cursor of the dataset. Recursive.
  platform::RecursiveLock& Lock() { return lock_; }

  // ---- members. Internal code of every subsystem reads them under the lock.
  std::atomic<ULONG> refCount{0};  // atomic: hosts hold and release the dataset on any thread

  char* name = nullptr;
  uint32_t fieldCount = 0;
  DSFLDDesc* fieldDescs = nullptr;
  uint32_t blobFieldCount = 0;
  uint32_t valuesSize = 0;     // sum of the field lengths: where the blank indicators start
  uint32_t indicatorSize = 0;  // blank-indicator bytes per record (= fieldCount)
  uint32_t recordSize = 0;
  unsigned char* workRecord = nullptr;

  uint32_t capacity = 0;          // slots allocated
  uint32_t nextRecordNumber = 1;  // the number the next stored version gets
  uint32_t liveRecordCount = 0;   // visible records
  uint8_t* recordStatus = nullptr;
  uint8_t** columns = nullptr;  // one block per field, capacity values of its length
  uint8_t* blankRows = nullptr;

  DSBLOBS* blobStore = nullptr;

  uint32_t logOff = 0;
  uint32_t readOnly = 0;
  uint32_t constraintsOff = 0;
  uint32_t deltaMode = 0;
  uint32_t streamReduced = 0;
  uint32_t locale = 0;
  uint32_t autoincField = 0;
  uint32_t autoincNext = 1;
  uint32_t deltaBlobLimit = 0;
  int32_t creationState = -1;  // -1 not created, 0 created, 1 partial

  DSEXTRACT* packetReader = nullptr;
  DSEXTRACT* keptPacketReader = nullptr;
  DSLOG* changeLog = nullptr;
  DSCALLBACK* notifyList = nullptr;
  DSCalcCallBack calcCallback = nullptr;
  uintptr_t calcClientData = 0;
  DSOPTPARAM* optParams = nullptr;

  DSIDX* indexList = nullptr;
  uint32_t indexObjectCount = 0;
  uint32_t namedIndexCount = 0;
  uint32_t nextIndexId = 0;
  DSIDX* defaultOrder = nullptr;
  DSIDX* changeIndex = nullptr;
  uint32_t defaultOrderKeyed = 0;

  DSCONSTR* constraints = nullptr;
  DSAGGS* aggregates = nullptr;

  uint32_t placeEpoch = 0;  // counts the record operations on the indexes (BeginPlaces)
  uint32_t rollingBack = 0;  // above 0 while indexes take back a change another one refused

 private:
  // Reached only through Release: enters the lock, releases everything the dataset owns, leaves
  // and deletes the lock, liveObjectCount - 1.
  ~DSBASE();

  // Steps shared by insert, modify and delete. REQUIRES: lock held.
  // ERR_READ_ONLY_DATA on a read-only dataset while logging is on.
  DSStatus CheckWritable() const;
  // Grows the store when the next new version would not fit.
  DSStatus EnsureSlotFree();
  // Runs the field calculation and the record constraints on a record about to be stored.
  DSStatus PrepareNewRecord(unsigned char* record);
  // While logging is on, makes sure the log exists and has room, so that the entry of a change
  // can be appended once the change is made. A log made here has room for 3 entries.
  DSStatus PrepareLog();

  enum class IndexDrive { kAdd, kRemove, kChange };
  // The x operations without a new place epoch: rec is the record added or removed, or the new
  // version replacing oldRec. A refusal rolls the earlier indexes and the places back.
  DSStatus DriveIndexes(IndexDrive drive, uint32_t rec, uint32_t oldRec, uint32_t n);

  platform::RecursiveLock lock_;
};

#endif  // TABCORE_STORE_DSBASE_H
