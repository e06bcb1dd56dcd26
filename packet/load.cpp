// Loading packets: MakeInMem, which creates the dataset from a full packet, and AppendData, which
// loads the first packet and appends data-only packets while the load is partial. The byte
// layout, with what a load accepts and refuses, is written out at the top of reader.h.
//
// The rows of the first packet go straight into the slots by record number, and every index is
// rebuilt once after them; only appended rows go through InsertRecord.
#include <string.h>

#include "aggregate/dsaggs.h"
#include "changelog/dslog.h"
#include "expr/dsconstr.h"
#include "index/dsidx.h"
#include "packet/le.h"
#include "packet/optparam.h"
#include "packet/reader.h"
#include "store/bcd.h"
#include "store/blobs.h"
#include "store/dsbase.h"

namespace {

constexpr uint32_t kSlotSpare = 25;
constexpr uint32_t kSmallParam = 128;
constexpr uint8_t kInvisible = RECSTAT_SUPERSEDED | RECSTAT_DELETED | RECSTAT_UNUSED;
// A packed BCD value's precision and scale bytes.
constexpr uint32_t kBcdHeaderSize = 2;

// Writes a value read from a packet into destination, the field's place in a record buffer or a
// slot: strings get their terminating zero, variable bytes their 16-bit count, BCD values the
// field's precision and scale, BLOBs a handle of the dataset's BLOB store. A value too long for
// its field is refused with ERR_PACKET_MISMATCH.
DSStatus StoreItem(DSBASE& ds, const DSFLDDesc& desc, uint8_t* destination, const uint8_t* data,
                   uint32_t size) {
  switch (desc.fieldType) {
    case FLDTYPE_STRING:
      if (size >= desc.length) return ERR_PACKET_MISMATCH;
      memcpy(destination, data, size);
      memset(destination + size, 0, desc.length - size);
      return ERR_NONE;
    case FLDTYPE_VARBYTES:
    case FLDTYPE_UNICODE: {
      if (size > desc.length - 2) return ERR_PACKET_MISMATCH;
      const uint16_t count = static_cast<uint16_t>(size);
      memcpy(destination, &count, sizeof count);
      memcpy(destination + 2, data, size);
      memset(destination + 2 + size, 0, desc.length - 2 - size);
      return ERR_NONE;
    }
    case FLDTYPE_BCD: {
      // The packet value has the size its type word gives, which need not be the field's: it is
      // converted to the field's precision and scale, widened or, when its integer digits fit,
      // narrowed. The conversion reads as many bytes as the value's own precision says, so it
      // reads from a copy in which digits beyond the packet value's bytes are zeros.
      uint8_t value[kMaxFieldValue + 2];
      memset(value, 0, sizeof value);
      memcpy(value, data, size < sizeof value ? size : sizeof value);
      return BcdConvert(value, destination, desc.width, desc.decimals) == ERR_NONE
                 ? ERR_NONE
                 : ERR_PACKET_MISMATCH;
    }
    case FLDTYPE_BLOB: {
      if (ds.blobStore == nullptr) return ERR_INVALID_BLOB_HANDLE;
      uint32_t handle = 0;
      DSStatus status = ds.blobStore->Add(data, size, &handle);
      if (status == ERR_NONE) memcpy(destination, &handle, sizeof handle);
      return status;
    }
    default:
      if (size > desc.length) return ERR_PACKET_MISMATCH;
      memcpy(destination, data, size);
      memset(destination + size, 0, desc.length - size);
      return ERR_NONE;
  }
}

// Reads the next field of the current row into destination and its blank indicator into
// *blank. A BLOB of no bytes is blank.
DSStatus ReadField(DSBASE& ds, DSEXTRACT& reader, uint32_t field, uint8_t* destination,
                   uint8_t* blank) {
  const DSFLDDesc& desc = ds.fieldDescs[field - 1];
  uint32_t indicator = 0, size = 0;
  const uint8_t* data = nullptr;
  DSStatus status = reader.NextItem(&indicator, &data, &size);
  if (status == ERR_FIELD_BLANK) status = ERR_NONE;
  if (status != ERR_NONE) return status;
  if (indicator == BLANK_NONE && desc.fieldType == FLDTYPE_BLOB && size == 0)
    indicator = BLANK_NULL;
  if (indicator != BLANK_NONE) {
    memset(destination, 0, desc.length);
    *blank = static_cast<uint8_t>(indicator);
    return ERR_NONE;
  }
  *blank = BLANK_NONE;
  return StoreItem(ds, desc, destination, data, size);
}

// Whether a field's packet type word is the one its loaded type is written with: the same class
// and kind, and for a fixed value the same width, so that every value has the size of its field.
// A BCD value is converted to its field's precision and scale instead, and so may take any size
// that holds a value's two header bytes and no more than a field's largest value.
bool TypeWordFits(const DSFLDDesc& desc, uint32_t typeWord) {
  const uint32_t own = FieldTypeWord(desc);
  if (TypeClass(own) != TypeClass(typeWord) || TypeIsVariable(own) != TypeIsVariable(typeWord))
    return false;
  if (TypeIsVariable(own)) return true;
  if (desc.fieldType == FLDTYPE_BCD)
    return TypeWidth(typeWord) >= kBcdHeaderSize && TypeWidth(typeWord) <= kMaxFieldValue;
  return TypeWidth(own) == TypeWidth(typeWord);
}

// A buffer for a parameter's value: small ones on the stack, larger ones from the allocator.
class ParamBuffer {
 public:
  explicit ParamBuffer(uint32_t size)
      : data_(size <= kSmallParam ? small_ : static_cast<uint8_t*>(BlockAlloc(size))) {}
  ~ParamBuffer() {
    if (data_ != small_) BlockFree(data_);
  }
  ParamBuffer(const ParamBuffer&) = delete;
  ParamBuffer& operator=(const ParamBuffer&) = delete;
  uint8_t* get() const { return data_; }

 private:
  uint8_t small_[kSmallParam];
  uint8_t* data_;
};

// Reads the parameters of the current list and hands each to AddOptParameter with field number
// field. A dataset-level parameter without value bytes is passed over. Any refusal fails the
// load: a packet either loads whole or not at all.
DSStatus ReadParams(DSBASE& ds, DSEXTRACT& reader, uint32_t field) {
  for (;;) {
    uint32_t size = 0;
    DSStatus status = reader.PeekParamSize(&size);
    if (status == ERR_AT_EOF) return ERR_NONE;
    if (status != ERR_NONE) return status;
    ParamBuffer buffer(size);
    if (buffer.get() == nullptr) return ERR_NO_MEMORY;
    char name[kParamNameRoom];
    uint32_t typeWord = 0;
    status = reader.ReadParam(buffer.get(), &size, &typeWord, name);
    if (status != ERR_NONE) return status;
    if (field == 0 && size == 0) continue;
    status = ds.AddOptParameter(field, name, typeWord, size, buffer.get());
    if (status != ERR_NONE) return status;
  }
}

DSStatus ReadFieldDescs(DSBASE& ds, DSEXTRACT& reader) {
  for (uint32_t i = 1; i <= ds.fieldCount; ++i) {
    DSPKTFLDDesc packetDesc;
    DSStatus status = reader.ReadFieldDesc(&packetDesc);
    if (status != ERR_NONE) return status == ERR_AT_EOF ? ERR_PACKET_MISMATCH : status;
    if (TypeIsArray(packetDesc.typeWord)) return ERR_INVALID_FIELD_TYPE;
    const uint32_t prefix = TypeWidth(packetDesc.typeWord);
    if (TypeIsVariable(packetDesc.typeWord) && prefix != 1 && prefix != 2 && prefix != 4)
      return ERR_INVALID_PARAMETER;
    DSFLDDesc& desc = ds.fieldDescs[i - 1];
    memcpy(desc.name, packetDesc.name, sizeof desc.name);
    desc.fieldType = FieldTypeOf(packetDesc.typeWord, &desc.length);
    if (desc.fieldType == 0) return ERR_INVALID_FIELD_TYPE;
    // A BCD field's length comes from its precision ("WIDTH") alone; the type word only sizes
    // its values in the packet.
    if (desc.fieldType == FLDTYPE_BCD) desc.length = 0;
    desc.attributes = packetDesc.attributes;
    status = ReadParams(ds, reader, i);
    if (status != ERR_NONE) return status;
  }
  DSStatus status = ds.InitializeFields();
  for (uint32_t i = 0; i < ds.fieldCount && status == ERR_NONE; ++i)
    if (!TypeWordFits(ds.fieldDescs[i], reader.fieldTable[i].typeWord))
      status = ERR_INVALID_FIELD_TYPE;
  return status;
}

// Every logged change names record slots of the packet, so that undo and acceptance walk only
// slots that exist.
bool LogFitsRows(const DSBASE& ds) {
  if (ds.changeLog == nullptr) return true;
  const uint32_t rows = ds.nextRecordNumber - 1;
  auto inRows = [rows](uint32_t rec) { return rec >= 1 && rec <= rows; };
  for (uint32_t i = 0; i < ds.changeLog->logCount; ++i) {
    const DSLOGEntry& entry = ds.changeLog->logEntries[i];
    const uint32_t kind = LogKind(entry);
    if (kind != LOG_DELETE && kind != LOG_INSERT && kind != LOG_MODIFY) continue;
    if (!inRows(entry.record)) return false;
    if (kind == LOG_MODIFY && (!inRows(entry.previous) || entry.previous == entry.record))
      return false;
  }
  return true;
}

// How the values of one field are read, worked out once per packet: fixed values that are
// copied as they stand, and the others (variable values, BCD) that StoreItem takes.
struct FieldPlan {
  bool copied;
  bool variable;
  uint32_t width;  // fixed: the value's bytes; variable: the prefix's
};

// Decodes the rows of the first packet straight into the slots, which are fresh and zero: a
// blank needs only its indicator.
// *cursor moves past the rows.
DSStatus DecodeRows(DSBASE& ds, const FieldPlan* plans, const uint8_t** cursor,
                    const uint8_t* end, uint32_t rows) {
  const uint8_t* p = *cursor;
  const uint32_t bitmapSize = (ds.fieldCount + 3) / 4;
  for (uint32_t rec = 1; rec <= rows; ++rec) {
    if (static_cast<size_t>(end - p) < 1 + size_t{bitmapSize}) return ERR_PACKET_MISMATCH;
    const uint8_t recStatus = *p;
    const uint8_t* bitmap = p + 1;
    p += 1 + bitmapSize;
    if (ds.deltaMode != 0 || (recStatus & kInvisible) == 0) ++ds.liveRecordCount;
    ds.recordStatus[rec - 1] = recStatus;
    uint8_t* blanks = ds.BlankRow(rec);
    for (uint32_t k = 1; k <= ds.fieldCount; ++k) {
      const uint32_t bits = (bitmap[(k - 1) / 4] >> (2 * ((k - 1) % 4))) & 3;
      if (bits != 0) {
        blanks[k - 1] = (bits & 1) != 0 ? BLANK_NULL : BLANK_UNCHANGED;
        continue;
      }
      const FieldPlan& plan = plans[k - 1];
      uint8_t* slot = ds.StoredValue(rec, k);
      const size_t left = static_cast<size_t>(end - p);
      if (left < plan.width) return ERR_PACKET_MISMATCH;
      if (plan.copied) {
        switch (plan.width) {  // the common widths copied as what they are
          case 4: memcpy(slot, p, 4); break;
          case 8: memcpy(slot, p, 8); break;
          default: memcpy(slot, p, plan.width); break;
        }
        p += plan.width;
        continue;
      }
      uint32_t size = plan.width;
      if (plan.variable) {
        size = le::GetN(p, plan.width);
        p += plan.width;
        if (static_cast<size_t>(end - p) < size) return ERR_PACKET_MISMATCH;
        if (size == 0 && ds.fieldDescs[k - 1].fieldType == FLDTYPE_BLOB) {
          blanks[k - 1] = BLANK_NULL;  // a BLOB without bytes is blank
          continue;
        }
      }
      DSStatus status = StoreItem(ds, ds.fieldDescs[k - 1], slot, p, size);
      if (status != ERR_NONE) return status;
      p += size;
    }
  }
  *cursor = p;
  return ERR_NONE;
}

DSStatus ReadRows(DSBASE& ds, DSEXTRACT& reader) {
  DSStatus status = reader.CheckRowsFit();
  if (status != ERR_NONE) return status;
  const uint32_t rows = reader.rowCount;
  if (rows > UINT32_MAX - kSlotSpare - 1) return ERR_PACKET_MISMATCH;
  status = ds.GrowDS(rows + kSlotSpare);
  if (status != ERR_NONE) return status;
  ds.nextRecordNumber = rows + 1;
  ds.liveRecordCount = 0;
  FieldPlan* plans = static_cast<FieldPlan*>(BlockAllocZero(ds.fieldCount, sizeof(FieldPlan)));
  if (plans == nullptr) return ERR_NO_MEMORY;
  for (uint32_t k = 0; k < ds.fieldCount; ++k) {
    const uint32_t typeWord = reader.fieldTable[k].typeWord;
    plans[k].variable = TypeIsVariable(typeWord);
    plans[k].width = TypeWidth(typeWord);
    plans[k].copied = !plans[k].variable && ds.fieldDescs[k].fieldType != FLDTYPE_BCD;
  }
  uint32_t available = 0;
  const uint8_t* start = reader.RowBytes(&available);
  const uint8_t* p = start;
  status = DecodeRows(ds, plans, &p, start + available, rows);
  BlockFree(plans);
  if (status == ERR_NONE) reader.SkipRows(rows, static_cast<uint32_t>(p - start));
  return status;
}

// Frees what a load builds: fields, slots, values, BLOBs, indexes, the change log, the work
// record. Host settings (name, callbacks, properties, parameters) stay.
void DropStore(DSBASE& ds) {
  while (ds.indexList != nullptr)
    ds.DropIndex(ds.indexList);
  delete ds.blobStore;
  ds.blobStore = nullptr;
  delete ds.changeLog;
  ds.changeLog = nullptr;
  if (ds.columns != nullptr)
    for (uint32_t k = 0; k < ds.fieldCount; ++k)
      BlockFree(ds.columns[k]);
  BlockFree(ds.columns);
  BlockFree(ds.fieldDescs);
  BlockFree(ds.recordStatus);
  BlockFree(ds.blankRows);
  BlockFree(ds.workRecord);
  ds.columns = nullptr;
  ds.fieldDescs = nullptr;
  ds.recordStatus = nullptr;
  ds.blankRows = nullptr;
  ds.workRecord = nullptr;
  ds.fieldCount = 0;
  ds.blobFieldCount = 0;
  ds.valuesSize = 0;
  ds.indicatorSize = 0;
  ds.recordSize = 0;
  ds.capacity = 0;
  ds.nextRecordNumber = 1;
  ds.liveRecordCount = 0;
  ds.defaultOrderKeyed = 0;
}

DSStatus Load(DSBASE& ds, DSEXTRACT& reader) {
  DropStore(ds);
  // The reader has checked that the descriptors can fit in the packet.
  const uint32_t count = reader.columnCount;
  if (count == 0) return ERR_PACKET_MISMATCH;
  ds.fieldDescs = static_cast<DSFLDDesc*>(BlockAllocZero(count, sizeof(DSFLDDesc)));
  if (ds.fieldDescs == nullptr) return ERR_NO_MEMORY;
  ds.fieldCount = count;
  DSStatus status = ReadFieldDescs(ds, reader);
  if (status != ERR_NONE) return status;
  ds.workRecord =
      static_cast<unsigned char*>(BlockAllocZero(size_t{ds.recordSize} + DSBASE::kWorkRecordSpare, 1));
  if (ds.workRecord == nullptr) return ERR_NO_MEMORY;
  if (ds.defaultOrder == nullptr) {
    status = ds.CreateDefaultOrder();
    if (status != ERR_NONE) return status;
  }
  status = ReadParams(ds, reader, 0);
  if (status != ERR_NONE) return status;
  // The constraints and defaults read the packet's fields where they are now laid out, with its
  // locale: those the field descriptors carried waited for the layout, and those the host added
  // before the load knew no fields.
  if (ds.constraints != nullptr && ds.constraints->Rebind() == ERR_NO_MEMORY) return ERR_NO_MEMORY;
  if (!reader.AtRows()) return ERR_PACKET_MISMATCH;
  status = ReadRows(ds, reader);
  if (status != ERR_NONE) return status;
  if (!LogFitsRows(ds)) return ERR_PACKET_MISMATCH;
  for (DSIDX* index = ds.indexList; index != nullptr && status == ERR_NONE; index = index->next)
    status = index->Build(nullptr, nullptr);
  if (status != ERR_NONE || ds.deltaMode != 0) return status;
  if (ds.changeLog == nullptr) {
    ds.changeLog = DSLOG::Make(0);
    if (ds.changeLog == nullptr) return ERR_NO_MEMORY;
  }
  return ds.CreateChangeIndex();
}

// The settings a load may change, put back when it fails: the parameters, constraints and
// defaults it added go, and those there were before read the fields that are left.
struct Settings {
  explicit Settings(const DSBASE& ds)
      : logOff(ds.logOff),
        readOnly(ds.readOnly),
        deltaMode(ds.deltaMode),
        locale(ds.locale),
        autoincField(ds.autoincField),
        autoincNext(ds.autoincNext),
        paramCount(ds.optParams != nullptr ? ds.optParams->paramCount : 0),
        hadConstraints(ds.constraints != nullptr),
        constraintCount(ds.constraints != nullptr ? ds.constraints->Count() : 0) {}
  void Restore(DSBASE& ds) const {
    ds.logOff = logOff;
    ds.readOnly = readOnly;
    ds.deltaMode = deltaMode;
    ds.locale = locale;
    ds.autoincField = autoincField;
    ds.autoincNext = autoincNext;
    if (ds.optParams != nullptr) ds.optParams->TruncateTo(paramCount);
    if (ds.constraints != nullptr && !hadConstraints) {
      delete ds.constraints;
      ds.constraints = nullptr;
    } else if (ds.constraints != nullptr) {
      ds.constraints->TruncateTo(constraintCount);
      // A shortage here leaves the list to compile again at its next use.
      ds.constraints->Rebind();
    }
  }
  uint32_t logOff, readOnly, deltaMode, locale, autoincField, autoincNext, paramCount;
  bool hadConstraints;
  uint32_t constraintCount;
};

// Reads the rows of an appended packet as new records, logging nothing. The end of the rows, or
// a packet with more fields than the first, ends the loop with success.
DSStatus AppendRows(DSBASE& ds, DSEXTRACT& reader) {
  unsigned char* record = static_cast<unsigned char*>(BlockAllocZero(ds.recordSize, 1));
  if (record == nullptr) return ERR_NO_MEMORY;
  DSStatus status = ERR_NONE;
  for (;;) {
    uint32_t indicator = 0, size = 0;
    const uint8_t* data = nullptr;
    status = reader.NextItem(&indicator, &data, &size);
    if (status == ERR_AT_EOF || status == ERR_NOT_APPLICABLE) {
      status = ERR_NONE;
      break;
    }
    for (uint32_t k = 1; k <= ds.fieldCount && status == ERR_NONE; ++k) {
      const DSFLDDesc& desc = ds.fieldDescs[k - 1];
      if (k > reader.columnCount) {
        memset(record + desc.offset, 0, desc.length);
        record[desc.nullOffset] = BLANK_NULL;
      } else {
        status = ReadField(ds, reader, k, record + desc.offset, record + desc.nullOffset);
      }
    }
    if (status == ERR_NONE) status = ds.InsertRecord(record, nullptr);
    if (status != ERR_NONE) break;
  }
  reader.UnlockIfDone();
  BlockFree(record);
  return status;
}

}  // namespace

DSStatus DSBASE::MakeInMem(SAFEARRAY* packet) {
  if (packet == nullptr) return ERR_NOT_APPLICABLE;
  DSStatus status = CheckPacket(packet);
  if (status != ERR_NONE) return status;
  // A partial load's reader still reads its own packets.
  if (packetReader != nullptr || creationState != -1) return ERR_NOT_APPLICABLE;
  DSEXTRACT* reader = nullptr;
  status = DSEXTRACT::Make(packet, &reader);
  if (status != ERR_NONE) return status;
  if (!reader->hasMetadata) {
    delete reader;
    return ERR_NO_METADATA;
  }
  const Settings before(*this);
  packetReader = reader;
  creationState = 1;
  status = Load(*this, *reader);
  // Aggregates added before the packet take in its records.
  if (status == ERR_NONE && aggregates != nullptr) status = aggregates->Retake();
  if (status != ERR_NONE) {
    // A refused packet leaves nothing of itself behind.
    DropStore(*this);
    before.Restore(*this);
    delete reader;
    packetReader = nullptr;
    creationState = -1;
  }
  return status;
}

DSStatus STDMETHODCALLTYPE DSBASE::AppendData(SAFEARRAY* packet, int last) {
  platform::LockGuard guard(lock_);
  if (packet != nullptr) {
    DSStatus status = CheckPacket(packet);
    if (status != ERR_NONE) return status;
  } else {
    last = 1;
  }
  DSStatus status = ERR_NONE;
  if (creationState == -1) {
    status = MakeInMem(packet);
  } else if (creationState == 0 || packetReader == nullptr) {
    return ERR_NOT_PARTIAL;
  } else if (packet != nullptr) {
    const uint32_t savedLogOff = logOff;
    logOff = 1;  // appended rows are not logged
    status = packetReader->Reset(packet);
    if (status == ERR_NONE && packetReader->hasMetadata) status = ERR_PACKET_MISMATCH;
    if (status == ERR_NONE) status = AppendRows(*this, *packetReader);
    packetReader->UnlockData();
    logOff = savedLogOff;
  }
  if (status == ERR_NONE && last != 0) {
    creationState = 0;
    keptPacketReader = packetReader;
    packetReader = nullptr;
  }
  return status;
}
