// StreamDS: saves the dataset into a data packet through DSDATAPACKET, in the order of the
// format (grammar at the top of writer.cpp): descriptors with their built-in and host
// parameters, the dataset-level parameters, then the rows.
#include <string.h>

#include "changelog/dslog.h"
#include "index/dsidx.h"
#include "packet/le.h"
#include "packet/optparam.h"
#include "packet/writer.h"
#include "store/blobs.h"
#include "store/dsbase.h"

namespace {

constexpr uint32_t kTypeWordU16 = 0x00020002;
constexpr uint32_t kTypeWordSubtype = 0x00490002;
constexpr uint32_t kTypeWordOrder = 0x00820002;
constexpr uint32_t kTypeWordLog = 0x00820004;
constexpr uint32_t kTypeWordAutoinc = 0x00010004;

// A stored parameter as it goes into the packet: a variable value gets its length prefix back.
DSStatus WriteStoredParam(DSDATAPACKET& packet, const DSOPTPARAMEntry& entry, bool datasetLevel) {
  if (!TypeIsVariable(entry.typeWord))
    return packet.WriteParam(entry.paramValue, entry.valueLength, entry.typeWord, entry.paramName,
                             datasetLevel);
  const uint32_t prefix = TypeWidth(entry.typeWord);
  const uint64_t total = uint64_t{prefix} + entry.valueLength;
  if (total > UINT32_MAX) return ERR_NO_MEMORY;
  uint8_t* value = static_cast<uint8_t*>(BlockAlloc(static_cast<size_t>(total)));
  if (value == nullptr) return ERR_NO_MEMORY;
  le::PutN(value, prefix, entry.valueLength);
  if (entry.valueLength > 0) memcpy(value + prefix, entry.paramValue, entry.valueLength);
  DSStatus status = packet.WriteParam(value, static_cast<uint32_t>(total), entry.typeWord,
                                      entry.paramName, datasetLevel);
  BlockFree(value);
  return status;
}

// The host's parameters of one field (field number 0: of the dataset), in the order they were
// added.
DSStatus WriteHostParams(const DSBASE& ds, DSDATAPACKET& packet, uint32_t field) {
  DSStatus status = ERR_NONE;
  if (ds.optParams == nullptr) return status;
  for (uint32_t i = 0; i < ds.optParams->paramCount && status == ERR_NONE; ++i) {
    const DSOPTPARAMEntry& entry = ds.optParams->paramEntries[i];
    if (entry.fieldNo == field) status = WriteStoredParam(packet, entry, field == 0);
  }
  return status;
}

DSStatus WriteU16Param(DSDATAPACKET& packet, const char* name, uint32_t number) {
  uint8_t value[2];
  le::Put16(value, number);
  return packet.WriteParam(value, 2, kTypeWordU16, name, false);
}

DSStatus WriteFieldParams(const DSBASE& ds, DSDATAPACKET& packet, uint32_t field) {
  const DSFLDDesc& desc = ds.fieldDescs[field - 1];
  DSStatus status = ERR_NONE;
  const char* subtype = desc.subType != 0 ? SubtypeName(desc.subType) : nullptr;
  if (subtype != nullptr) {
    uint8_t value[2 + 16];
    const uint32_t n = static_cast<uint32_t>(strlen(subtype)) + 1;
    le::Put16(value, n);
    memcpy(value + 2, subtype, n);
    status = packet.WriteParam(value, 2 + n, kTypeWordSubtype, "SUBTYPE", false);
  }
  if (status == ERR_NONE && desc.decimals != 0)
    status = WriteU16Param(packet, "DECIMALS", desc.decimals);
  const uint32_t type = desc.fieldType;
  // A field declared without a width travels without one, and so loads in its own length again.
  const uint32_t width = DeclaredWithoutWidth(desc) ? 0 : desc.width;
  if (status == ERR_NONE && width != 0 &&
      (type == FLDTYPE_STRING || type == FLDTYPE_VARBYTES || type == FLDTYPE_UNICODE ||
       type == FLDTYPE_BLOB || type == FLDTYPE_BCD))
    status = WriteU16Param(packet, "WIDTH", width);
  if (status == ERR_NONE) status = WriteHostParams(ds, packet, field);
  return status;
}

// "DEFAULT_ORDER" (flags kept) or "UNIQUE_KEY" (flags cleared) from the default order's key.
DSStatus WriteOrderParam(DSDATAPACKET& packet, const DSIDXDesc& desc, bool unique) {
  uint8_t value[4 + 2 * DS_MAX_KEY_FIELDS];
  const uint32_t count = desc.fieldCount < DS_MAX_KEY_FIELDS ? desc.fieldCount : DS_MAX_KEY_FIELDS;
  le::Put32(value, count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t element = desc.fields[i];
    if (!unique && desc.descending[i] != 0) element |= 0x8000;
    if (!unique && desc.caseInsensitive[i] != 0) element |= 0x4000;
    le::Put16(value + 4 + 2 * i, element);
  }
  return packet.WriteParam(value, 4 + 2 * count, kTypeWordOrder,
                           unique ? "UNIQUE_KEY" : "DEFAULT_ORDER", true);
}

DSStatus WriteChangeLog(DSDATAPACKET& packet, const DSLOG& log) {
  const uint64_t elements = uint64_t{log.logCount} * 3;
  const uint64_t size = 4 + elements * 4;
  if (size > UINT32_MAX) return ERR_NO_MEMORY;
  uint8_t* value = static_cast<uint8_t*>(BlockAlloc(static_cast<size_t>(size)));
  if (value == nullptr) return ERR_NO_MEMORY;
  le::Put32(value, static_cast<uint32_t>(elements));
  uint8_t* p = value + 4;
  for (uint32_t i = 0; i < log.logCount; ++i, p += 12) {
    le::Put32(p, log.logEntries[i].record);
    le::Put32(p + 4, log.logEntries[i].previous);
    le::Put32(p + 8, log.logEntries[i].kind);
  }
  DSStatus status =
      packet.WriteParam(value, static_cast<uint32_t>(size), kTypeWordLog, "CHANGE_LOG", true);
  BlockFree(value);
  return status;
}

// The built-in dataset-level parameters (none for a delta), then the host's in the order they
// were added. A stored "DEFAULT_ORDER" or "UNIQUE_KEY" is the host's too: it goes where it was
// added, so that the packet applies it in the same order as the dataset did. (A "UNIQUE_KEY" given
// before any default order marks nothing unique, and must not be read after one.)
DSStatus WriteDatasetParams(const DSBASE& ds, DSDATAPACKET& packet) {
  DSStatus status = ERR_NONE;
  if (ds.deltaMode == 0) {
    const DSIDX* order = ds.defaultOrder;
    if (order != nullptr && ds.defaultOrderKeyed != 0) {
      status = WriteOrderParam(packet, order->desc, false);
      if (status == ERR_NONE && order->desc.unique != 0)
        status = WriteOrderParam(packet, order->desc, true);
    }
    if (status == ERR_NONE && ds.changeLog != nullptr && ds.changeLog->logCount > 0)
      status = WriteChangeLog(packet, *ds.changeLog);
    if (status == ERR_NONE && ds.autoincField != 0) {
      uint8_t value[4];
      le::Put32(value, ds.autoincNext);
      status = packet.WriteParam(value, 4, kTypeWordAutoinc, "AUTOINCVALUE", true);
    }
  }
  if (status == ERR_NONE) status = WriteHostParams(ds, packet, 0);
  return status;
}

// How the values of one field are written, worked out once per packet.
struct FieldPlan {
  enum Kind : uint32_t { kFixed, kString, kVariable, kBlob };
  Kind kind;
  uint32_t width;  // fixed: the value's bytes; otherwise the prefix's
  uint32_t room;   // string: the most characters; varbytes and unicode: the most data bytes
};

FieldPlan PlanOf(const DSFLDDesc& desc) {
  const uint32_t width = TypeWidth(FieldTypeWord(desc));
  switch (desc.fieldType) {
    case FLDTYPE_BLOB:
      return {FieldPlan::kBlob, width, 0};
    case FLDTYPE_STRING:
      return {FieldPlan::kString, width, desc.length - 1};
    case FLDTYPE_VARBYTES:
    case FLDTYPE_UNICODE:
      return {FieldPlan::kVariable, width, desc.length - 2};
    default:
      return {FieldPlan::kFixed, width, 0};
  }
}

// The bytes of field k's BLOB in record rec, or none for a blank, empty or unknown one.
uint32_t BlobOf(const DSBASE& ds, uint32_t rec, uint32_t k, const uint8_t** data) {
  uint32_t handle = 0, length = 0;
  memcpy(&handle, ds.StoredValue(rec, k), sizeof handle);
  if (handle == 0 || ds.blobStore == nullptr || ds.blobStore->Get(handle, data, &length) != ERR_NONE)
    return 0;
  return length;
}

// Encodes one row at p (room for it was made) and answers its end.
uint8_t* EncodeRow(const DSBASE& ds, const FieldPlan* plans, uint32_t rec, uint8_t* p) {
  const uint32_t bitmapSize = (ds.fieldCount + 3) / 4;
  *p++ = ds.recordStatus[rec - 1];
  uint8_t* bitmap = p;
  memset(bitmap, 0, bitmapSize);
  p += bitmapSize;
  const uint8_t* blanks = ds.BlankRow(rec);
  for (uint32_t k = 1; k <= ds.fieldCount; ++k) {
    const uint32_t shift = 2 * ((k - 1) % 4);
    // Any indicator but 0 and 2 (unchanged) is written as a blank.
    uint8_t bit = blanks[k - 1] == BLANK_NONE ? 0 : blanks[k - 1] == BLANK_UNCHANGED ? 2 : 1;
    const FieldPlan& plan = plans[k - 1];
    const uint8_t* value = ds.StoredValue(rec, k);
    uint32_t n = 0;
    if (bit == 0) {
      switch (plan.kind) {
        case FieldPlan::kFixed:
          switch (plan.width) {  // the common widths copied as what they are
            case 4: memcpy(p, value, 4); break;
            case 8: memcpy(p, value, 8); break;
            case 2: memcpy(p, value, 2); break;
            default: memcpy(p, value, plan.width); break;
          }
          p += plan.width;
          break;
        case FieldPlan::kString:
          // An empty string travels as its terminating zero, so that it is not taken for a blank.
          n = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(value), plan.room));
          if (n == 0) n = 1;
          break;
        case FieldPlan::kVariable: {
          uint16_t count = 0;
          memcpy(&count, value, sizeof count);
          n = count < plan.room ? count : plan.room;
          value += 2;
          if (n == 0) bit = 1;  // an empty value travels as a blank
          break;
        }
        case FieldPlan::kBlob:
          n = BlobOf(ds, rec, k, &value);
          if (n == 0) bit = 1;  // as does a BLOB without bytes
          break;
      }
      if (n != 0) {
        le::PutN(p, plan.width, n);
        memcpy(p + plan.width, value, n);
        p += plan.width + n;
      }
    }
    bitmap[(k - 1) / 4] = static_cast<uint8_t>(bitmap[(k - 1) / 4] | bit << shift);
  }
  return p;
}

// The rows, each encoded straight into the packet after one room check.
DSStatus WriteRows(const DSBASE& ds, DSDATAPACKET& packet, bool skipUnused) {
  FieldPlan* plans = static_cast<FieldPlan*>(BlockAllocZero(ds.fieldCount, sizeof(FieldPlan)));
  if (plans == nullptr) return ERR_NO_MEMORY;
  uint64_t most = 1 + (ds.fieldCount + 3) / 4;
  for (uint32_t k = 1; k <= ds.fieldCount; ++k) {
    plans[k - 1] = PlanOf(ds.fieldDescs[k - 1]);
    if (plans[k - 1].kind != FieldPlan::kBlob) most += plans[k - 1].width + plans[k - 1].room;
  }
  // Room for every row at its longest (BLOB bytes aside) is made at once, so that a large packet
  // is not copied by growth step after growth step; Finish trims what is left over. Without
  // that much memory the rows still go in, growing the packet as they come.
  const uint64_t estimate = most * (ds.nextRecordNumber - 1);
  if (estimate < UINT32_MAX / 2) packet.Reserve(static_cast<uint32_t>(estimate));
  DSStatus status = ERR_NONE;
  for (uint32_t rec = 1; rec < ds.nextRecordNumber && status == ERR_NONE; ++rec) {
    if (skipUnused && (ds.recordStatus[rec - 1] & RECSTAT_UNUSED) != 0) continue;
    uint64_t size = most;
    for (uint32_t k = 1; k <= ds.fieldCount && ds.blobFieldCount > 0; ++k) {
      const uint8_t* data = nullptr;
      if (plans[k - 1].kind == FieldPlan::kBlob && ds.BlankRow(rec)[k - 1] == BLANK_NONE)
        size += 4 + uint64_t{BlobOf(ds, rec, k, &data)};
    }
    if (size > UINT32_MAX) {
      status = ERR_NO_MEMORY;
      break;
    }
    uint8_t* row = packet.RowSpace(static_cast<uint32_t>(size), &status);
    if (row != nullptr) packet.CommitRow(static_cast<uint32_t>(EncodeRow(ds, plans, rec, row) - row));
  }
  BlockFree(plans);
  return status;
}

DSStatus Stream(const DSBASE& ds, DSDATAPACKET*& packet) {
  DSStatus status = ERR_NONE;
  bool skipUnused = true;
  if (ds.streamReduced != 0) {
    DSPKTFLDDesc* descs =
        static_cast<DSPKTFLDDesc*>(BlockAllocZero(ds.fieldCount, sizeof(DSPKTFLDDesc)));
    if (descs == nullptr) return ERR_NO_MEMORY;
    for (uint32_t k = 0; k < ds.fieldCount; ++k)
      descs[k] = PacketFieldDesc(ds.fieldDescs[k]);
    packet = new (std::nothrow) DSDATAPACKET(descs, ds.fieldCount, PACKET_VERSION);
    BlockFree(descs);
    if (packet == nullptr) return ERR_NO_MEMORY;
    status = packet->Status();
  } else {
    packet = new (std::nothrow) DSDATAPACKET(ds.fieldCount, PACKET_VERSION);
    if (packet == nullptr) return ERR_NO_MEMORY;
    status = packet->Status();
    for (uint32_t k = 1; k <= ds.fieldCount && status == ERR_NONE; ++k) {
      status = packet->WriteFieldDesc(PacketFieldDesc(ds.fieldDescs[k - 1]));
      if (status == ERR_NONE) status = WriteFieldParams(ds, *packet, k);
    }
    if (status == ERR_NONE) status = WriteDatasetParams(ds, *packet);
    // With a change log every slot is written, so that the log's record numbers stay true.
    skipUnused = ds.changeLog == nullptr || ds.changeLog->logCount == 0;
  }
  if (status == ERR_NONE) status = WriteRows(ds, *packet, skipUnused);
  return status;
}

}  // namespace

DSStatus STDMETHODCALLTYPE DSBASE::StreamDS(SAFEARRAY** out) {
  if (out == nullptr) return ERR_INVALID_PARAMETER;
  *out = nullptr;
  platform::LockGuard guard(lock_);
  // A dataset without fields would make a packet that no reader takes.
  if (creationState == -1 || fieldCount == 0) return ERR_NOT_APPLICABLE;
  if (fieldCount > 0xFFFF) return ERR_NOT_SUPPORTED;
  DSDATAPACKET* packet = nullptr;
  DSStatus status = Stream(*this, packet);
  if (status == ERR_NONE) status = packet->Finish(out);
  delete packet;
  return status;
}
