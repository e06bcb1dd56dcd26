// Tabcore: an in-process table engine. This is the one header a host includes.
//
// A host reaches the library by either of two routes:
//  - the plain route: InitKestrel hands out a TKestrel, whose MakeDS and MakeCursor make a dataset
//    (TDSBASE) and a cursor (TDSCursor); ExitKestrel destroys the TKestrel;
//  - the COM route: DllGetClassObject hands out a class factory for CLSID_TabcoreDSBase or
//    CLSID_TabcoreDSCursor, whose CreateInstance makes the object.
// Objects are reference-counted; a Release at count 0 destroys the object. A host releases every
// cursor of a dataset before the dataset itself. Every dataset and cursor operation answers with a
// 16-bit status code (ERR_NONE on success); GetErrorString turns a code into its English text.
#ifndef TABCORE_TABCORE_H
#define TABCORE_TABCORE_H

#include <stddef.h>
#include <stdint.h>

#include "platform/com.h"
#include "platform/safearray.h"

// Calling convention of host callbacks.
#if defined(_WIN32)
#define TABCORE_CALLBACK __stdcall
#else
#define TABCORE_CALLBACK
#endif

// ---------------------------------------------------------------------------------------------
// Status codes. High byte: category; low byte: the case within it. GetErrorString gives each
// code's English text. ERR_INDEX_NAME_REQUIRED, ERR_INVALID_INDEX_NAME and ERR_NOT_IMPLEMENTED
// have texts but no operation answers them.

typedef uint16_t DSStatus;

constexpr DSStatus ERR_NONE = 0;
constexpr DSStatus ERR_AT_BOF = 8705;                // 0x2201
constexpr DSStatus ERR_AT_EOF = 8706;                // 0x2202
constexpr DSStatus ERR_RECORD_DELETED = 8708;        // 0x2204
constexpr DSStatus ERR_NO_CURRENT_RECORD = 8709;     // 0x2205
constexpr DSStatus ERR_RECORD_NOT_FOUND = 8710;      // 0x2206
constexpr DSStatus ERR_OBJECT_NOT_FOUND = 8712;      // 0x2208
constexpr DSStatus ERR_NO_MEMORY = 9473;             // 0x2501
constexpr DSStatus ERR_KEY_VIOLATION = 9729;         // 0x2601
constexpr DSStatus ERR_FIELD_REQUIRED = 9732;        // 0x2604
constexpr DSStatus ERR_FIELD_BLANK = 9740;           // 0x260C
constexpr DSStatus ERR_OUT_OF_RANGE = 9985;          // 0x2701
constexpr DSStatus ERR_INVALID_PARAMETER = 9986;     // 0x2702
constexpr DSStatus ERR_NO_SUCH_INDEX = 9997;         // 0x270D
constexpr DSStatus ERR_INVALID_FIELD_TYPE = 10000;   // 0x2710
constexpr DSStatus ERR_NAME_NOT_UNIQUE = 10009;      // 0x2719
constexpr DSStatus ERR_INDEX_NAME_REQUIRED = 10010;  // 0x271A
constexpr DSStatus ERR_INVALID_INDEX_NAME = 10022;   // 0x2726
constexpr DSStatus ERR_INVALID_BLOB_HANDLE = 10030;  // 0x272E
constexpr DSStatus ERR_INDEX_IN_USE = 10035;         // 0x2733
constexpr DSStatus ERR_INVALID_TIME = 10058;         // 0x274A
constexpr DSStatus ERR_INVALID_TIMESTAMP = 10060;    // 0x274C
constexpr DSStatus ERR_READ_ONLY_FIELD = 10502;      // 0x2906
constexpr DSStatus ERR_NOT_APPLICABLE = 10756;       // 0x2A04
constexpr DSStatus ERR_NOT_INDEXED = 10757;          // 0x2A05
constexpr DSStatus ERR_READ_ONLY_DATA = 10763;       // 0x2A0B
constexpr DSStatus ERR_READ_ONLY_INDEX = 10767;      // 0x2A0F
constexpr DSStatus ERR_TYPE_MISMATCH = 11871;        // 0x2E5F
constexpr DSStatus ERR_CONSTRAINT_FAILED = 11950;    // 0x2EAE
constexpr DSStatus ERR_NOT_SUPPORTED = 12289;        // 0x3001
constexpr DSStatus ERR_NOT_IMPLEMENTED = 12290;      // 0x3002
constexpr DSStatus ERR_DELTA_EMPTY = 16385;          // 0x4001
constexpr DSStatus ERR_NOTHING_TO_UNDO = 16386;      // 0x4002
constexpr DSStatus ERR_NO_METADATA = 16387;          // 0x4003
constexpr DSStatus ERR_NOT_PARTIAL = 16388;          // 0x4004
constexpr DSStatus ERR_PACKET_MISMATCH = 16389;      // 0x4005

// ---------------------------------------------------------------------------------------------
// Field types (DSFLDDesc.fieldType) and the bytes a value takes in a record buffer, where every
// number is little-endian and unaligned:
//   STRING           width + 1: the characters, zero-terminated (width: the most characters)
//   DATE             4: a day number (LsDateEncode; 0 = no date)
//   BLOB             4: the handle of a BLOB held by the dataset (0 = empty); its bytes are
//                    reached with the cursor's GetBlobLen, GetBlob and PutBlob
//   BOOL16, INT16, UINT16 2; INT32, UINT32, BOOL32 4; FLOAT (a double), INT64, UINT64 8
//   BCD              ceil(width / 2) + 2, 34 without a width: packed BCD (below); width is the
//                    precision (1 to 64 digits), decimals the scale
//   BYTES            width: raw bytes
//   TIME             4: milliseconds since midnight; TIMESTAMP 8: a double, date * 86400000 + time
//   FLOAT10          10: raw bytes, ordered bytewise
//   VARBYTES, UNICODE  width + 2: a 16-bit byte count, then up to width bytes
//   INT8, UINT8, BOOL8 2: the value in the first byte
// Any other code is raw bytes of the length its descriptor gives. No value is longer than 258
// bytes. BLOB fields cannot be index keys.
//
// Packed BCD: byte 0 the precision (number of digits); byte 1 the scale in bits 0-5, a flag in
// bit 6 (carried), the sign in bit 7 (1 = negative); then the digits, two per byte, most
// significant first, each byte's high nibble first; an odd precision ends with a pad nibble. A
// value written to a field is converted to the field's precision and scale: fraction digits
// beyond the scale are dropped, and a value whose integer digits would be lost is refused with
// ERR_OUT_OF_RANGE.
constexpr uint32_t FLDTYPE_STRING = 1;
constexpr uint32_t FLDTYPE_DATE = 2;
constexpr uint32_t FLDTYPE_BLOB = 3;
constexpr uint32_t FLDTYPE_BOOL16 = 4;
constexpr uint32_t FLDTYPE_INT16 = 5;
constexpr uint32_t FLDTYPE_INT32 = 6;
constexpr uint32_t FLDTYPE_FLOAT = 7;
constexpr uint32_t FLDTYPE_BCD = 8;
constexpr uint32_t FLDTYPE_BYTES = 9;
constexpr uint32_t FLDTYPE_TIME = 10;
constexpr uint32_t FLDTYPE_TIMESTAMP = 11;
constexpr uint32_t FLDTYPE_UINT16 = 12;
constexpr uint32_t FLDTYPE_UINT32 = 13;
constexpr uint32_t FLDTYPE_FLOAT10 = 14;
constexpr uint32_t FLDTYPE_VARBYTES = 15;
constexpr uint32_t FLDTYPE_INT8 = 4097;
constexpr uint32_t FLDTYPE_UINT8 = 4098;
constexpr uint32_t FLDTYPE_BOOL8 = 4099;
constexpr uint32_t FLDTYPE_BOOL32 = 4100;
constexpr uint32_t FLDTYPE_INT64 = 4101;
constexpr uint32_t FLDTYPE_UINT64 = 4102;
constexpr uint32_t FLDTYPE_UNICODE = 4103;

// The first field of subtype FLDSUBTYPE_AUTOINC and length 4 is the dataset's autoincrement
// field: an insert through a cursor stores the dataset's next number in it, whatever the record
// holds. Attributes: a cursor's ModifyRecord refuses to give a FLDATTR_READONLY field another
// value (ERR_READ_ONLY_FIELD); a cursor refuses to post a FLDATTR_REQUIRED field blank
// (ERR_FIELD_REQUIRED). Only the low 16 bits of the attributes travel in data packets.
constexpr uint32_t FLDSUBTYPE_AUTOINC = 29;  // a 4-byte field with this subtype is autoincremented
constexpr uint32_t FLDATTR_READONLY = 0x02;
constexpr uint32_t FLDATTR_REQUIRED = 0x04;

// Record buffers. A record is exchanged as a buffer laid out from the field list: the values of
// fields 1..n packed in field order without padding (field k at its DSFLDDesc.offset), then one
// blank-indicator byte per field (field k's at its nullOffset); recordSize is the sum of the
// lengths plus n (GetProps; a cursor's own from GetCursorProps and GetFieldDescs). A field whose
// indicator is not BLANK_NONE has no value; PutField of no value zeroes the value bytes and sets
// BLANK_NULL. Any other indicator byte is kept as given and counts as blank.
//
// Blank-indicator byte values in a record buffer.
constexpr uint8_t BLANK_NONE = 0;       // the field has a value
constexpr uint8_t BLANK_NULL = 1;       // the field is blank
constexpr uint8_t BLANK_UNCHANGED = 2;  // delta records: the field carries no new value

// Record status bytes (GetRecordAttribute; the first byte of a packet row). They combine: 0 is a
// record unchanged since it was loaded or its changes accepted; SUPERSEDED an earlier version a
// modification replaced; DELETED a deleted record; INSERTED an inserted record (its later
// versions keep the bit); MODIFIED a version written by a modification (0x0C: of an inserted
// record); UNUSED a slot that holds no record any more. A record is visible while none of
// SUPERSEDED, DELETED and UNUSED is set; in a delta every record counts.
constexpr uint8_t RECSTAT_SUPERSEDED = 0x01;
constexpr uint8_t RECSTAT_DELETED = 0x02;
constexpr uint8_t RECSTAT_INSERTED = 0x04;
constexpr uint8_t RECSTAT_MODIFIED = 0x08;
constexpr uint8_t RECSTAT_UNUSED = 0x20;

// The kinds of change-log entries, as the "CHANGE_LOG" packet parameter carries them.
constexpr uint32_t LOG_DELETE = 2;
constexpr uint32_t LOG_INSERT = 4;
constexpr uint32_t LOG_MODIFY = 8;

// Index kinds: an order (named, "DEFAULT_ORDER", or a cursor's sort), the change index
// "CHANGEINDEX" (the changed records in the order of the change log), a cursor's filtered index.
constexpr uint32_t IDXKIND_ORDER = 1;
constexpr uint32_t IDXKIND_CHANGES = 2;
constexpr uint32_t IDXKIND_FILTER = 3;

// ---------------------------------------------------------------------------------------------
// Canonical expressions: operator codes of the nodes (include/tabcore/expression.h builds blocks).

constexpr int32_t EXPR_OP_IS_BLANK = 1;
constexpr int32_t EXPR_OP_NOT_BLANK = 2;
constexpr int32_t EXPR_OP_EQ = 3;
constexpr int32_t EXPR_OP_NE = 4;
constexpr int32_t EXPR_OP_GT = 5;
constexpr int32_t EXPR_OP_LT = 6;
constexpr int32_t EXPR_OP_GE = 7;
constexpr int32_t EXPR_OP_LE = 8;
constexpr int32_t EXPR_OP_NOT = 9;
constexpr int32_t EXPR_OP_AND = 10;
constexpr int32_t EXPR_OP_OR = 11;
constexpr int32_t EXPR_OP_FIELD = 13;
constexpr int32_t EXPR_OP_CONST = 14;
constexpr int32_t EXPR_OP_ADD = 16;
constexpr int32_t EXPR_OP_SUB = 17;
constexpr int32_t EXPR_OP_MUL = 18;
constexpr int32_t EXPR_OP_DIV = 19;
constexpr int32_t EXPR_OP_SUM = 22;
constexpr int32_t EXPR_OP_COUNT = 23;
constexpr int32_t EXPR_OP_MIN = 24;
constexpr int32_t EXPR_OP_MAX = 25;
constexpr int32_t EXPR_OP_AVG = 26;
constexpr int32_t EXPR_OP_LIKE = 30;
constexpr int32_t EXPR_OP_IN = 31;
constexpr int32_t EXPR_OP_LIST = 32;
constexpr int32_t EXPR_OP_FUNC = 35;
constexpr int32_t EXPR_OP_LIST_ELEM = 36;
constexpr int32_t EXPR_OP_ASSIGN = 37;
// Node class selecting the comparison layout of a binary operator.
constexpr int32_t EXPR_NODE_COMPARE = 3;

// ---------------------------------------------------------------------------------------------
// Selectors.

// Dataset properties, read with GetPropA and set with SetPropA (32-bit values):
//   DSPROP_LOG_CHANGES           1 while changes are logged (undoable, sent in deltas); set 0
//                                to stop logging, nonzero to resume. A delta starts with it off.
//   DSPROP_READ_ONLY             nonzero: inserts, modifications and deletions are refused with
//                                ERR_READ_ONLY_DATA while logging is on.
//   DSPROP_CHANGE_COUNT          read only: the pending changes, net of each other; a record
//                                changed and changed back counts none. ERR_NO_MEMORY when it
//                                cannot be counted.
//   DSPROP_CONSTRAINTS_DISABLED  nonzero: records are stored without their constraints checked,
//                                and VerifyField passes every value.
//   DSPROP_PARTIAL               1 while a packet load takes appended packets (AppendData).
//                                Setting it (any value) reopens a completed packet load;
//                                ERR_NOT_APPLICABLE for a dataset not loaded from a packet, or
//                                still partial.
//   DSPROP_RECORD_COUNT          read only: the visible records (in a delta, every record).
//   DSPROP_AUTOINC_DISABLED      1 when the dataset has no autoincrement field. Setting it
//                                nonzero forgets that field for good (ERR_NOT_APPLICABLE when
//                                there is none); setting 0 changes nothing.
//   DSPROP_IS_DELTA              read only: nonzero for a delta (GetDelta, or a delta packet).
//   DSPROP_DATA_ONLY             nonzero: StreamDS writes the rows only (a data-only packet).
//   DSPROP_DELTA_BLOB_LIMIT      the largest BLOB, in bytes, a delta carries for deleted records
//                                and earlier versions (0: none); kept when the dataset is reset.
// Any other selector, and setting a read-only one, answers ERR_INVALID_PARAMETER.
enum DSProp : uint32_t {
  DSPROP_LOG_CHANGES = 0,
  DSPROP_READ_ONLY = 1,
  DSPROP_CHANGE_COUNT = 2,
  DSPROP_CONSTRAINTS_DISABLED = 3,
  DSPROP_PARTIAL = 4,
  DSPROP_RECORD_COUNT = 5,
  DSPROP_AUTOINC_DISABLED = 6,
  DSPROP_IS_DELTA = 7,
  DSPROP_DATA_ONLY = 8,
  DSPROP_DELTA_BLOB_LIMIT = 9,
};

enum CURProp : uint32_t {
  CURPROP_DATASET = 1,  // the cursor's dataset (a TDSBASE*), without a new reference
};

// Where MoveToKey leaves the cursor: in the gap (ERR_NO_CURRENT_RECORD) from which
// MoveRelative(1) reaches the record named here.
//   SEARCH_EQUAL          the first matching record; none: ERR_RECORD_NOT_FOUND, not moved.
//   SEARCH_GREATER        the first record after the matching ones, or after the key.
//   SEARCH_GREATER_EQUAL  the first matching record; none: the first record after the key.
enum DSSearchCond : uint32_t {
  SEARCH_EQUAL = 0,
  SEARCH_GREATER = 1,
  SEARCH_GREATER_EQUAL = 2,
};

// Actions a reconcile callback answers for one refused change (any other value counts as
// RECONCILE_PENDING):
//   RECONCILE_PENDING      the change stays pending and is sent again with the next delta.
//   RECONCILE_PENDING_ALL  as RECONCILE_PENDING, for this row and every later one without asking.
//   RECONCILE_REBASE       the other side's values become the record's base and the host's change
//                          is made again on top of them as one pending modification (for a
//                          modification, or an insert refused with ERR_KEY_VIOLATION).
//   RECONCILE_REAPPLY      currentRecord, as the callback left it, is posted as a new pending
//                          modification of the record.
//   RECONCILE_UNDO         the change is undone; nothing stays pending for the record.
//   RECONCILE_TAKE_SERVER  the change is undone and the record takes the other side's values,
//                          with nothing pending.
// REBASE and TAKE_SERVER need a serverRecord. An action that fails is offered back to the
// callback with its status.
constexpr uint32_t RECONCILE_PENDING = 1;
constexpr uint32_t RECONCILE_PENDING_ALL = 2;
constexpr uint32_t RECONCILE_REBASE = 3;
constexpr uint32_t RECONCILE_REAPPLY = 4;
constexpr uint32_t RECONCILE_UNDO = 5;
constexpr uint32_t RECONCILE_TAKE_SERVER = 6;

// ---------------------------------------------------------------------------------------------
// Records exchanged with hosts. Integers are little-endian; the layouts are fixed.

constexpr uint32_t DS_NAME_LENGTH = 32;  // field and index names, with their terminating zero
constexpr uint32_t DS_MAX_KEY_FIELDS = 16;

// A bookmark (DS_BOOKMARK_SIZE bytes) records where a cursor stood: five little-endian 32-bit
// words, the entry number, the cursor's state, the record number, the order's change count and
// the order's id. Hosts keep it opaque; it serves the cursors of the dataset it was taken on
// (MoveToBookMark, CompareBookMarks).
constexpr uint32_t DS_BOOKMARK_SIZE = 20;

// A field descriptor. For Create and AddField the host sets name, fieldType and width, and where
// they apply decimals, subType, calculated and attributes; length is read only for STRING and
// BYTES fields (where it wins over width) and for type codes outside the list above. The
// library computes length, offset and nullOffset, and makes a width of 0 into 1 (a BLOB's
// aside); GetFieldDescs hands the computed descriptors back. A field's length is 1 to 258 bytes.
struct DSFLDDesc {
  char name[32];        // zero-terminated field name
  uint32_t fieldType;   // FLDTYPE_*
  uint32_t subType;     // FLDSUBTYPE_AUTOINC marks the autoincrement field
  uint32_t width;       // characters, bytes or BCD precision
  uint32_t decimals;    // BCD scale
  uint32_t length;      // bytes the value takes in a record buffer (computed)
  uint32_t offset;      // offset of the value in a record buffer (computed)
  uint32_t nullOffset;  // offset of the blank-indicator byte (computed)
  uint32_t reserved1;
  uint32_t calculated;  // nonzero: filled by the field-calculation callback
  uint32_t attributes;  // FLDATTR_READONLY, FLDATTR_REQUIRED, others carried
  uint32_t reserved2;
};

// An index description, given to CreateIndex and handed out by GetIndexDescs. fields holds
// fieldCount 1-based field numbers, most significant first; descending and caseInsensitive one
// flag per key field (case applies to STRING and UNICODE fields). Key fields compare one by one:
// a blank sorts before every value (after it when descending), strings in the dataset's locale.
// keyLength, the sum of the key fields' lengths, is set by the library and ignored on input: it
// is the size of the packed key ExtractKey writes.
struct DSIDXDesc {
  char name[32];
  uint32_t fieldCount;          // 0..16; 0 keeps records in the order they were added
  uint32_t fields[16];          // 1-based field numbers, most significant first
  uint32_t keyLength;           // recomputed when an index is built
  uint32_t unique;              // nonzero: no two entries with equal keys
  int32_t descending[16];       // per key field
  int32_t caseInsensitive[16];  // per key field
};

// Dataset properties, filled by GetProps (and by a cursor's GetCursorProps, with the cursor's
// own fieldCount, recordSize and bookmarkSize). indexCount is the number of descriptions
// GetIndexDescs writes, optParamCount the number of optional parameters stored, locale the
// identifier strings are compared in (0: the system's), readOnly and isDelta as DSPROP_READ_ONLY
// and DSPROP_IS_DELTA. reserved is zero.
#pragma pack(push, 1)
struct DSProps {
  char name[261];  // dataset name, cut to 260 characters
  uint32_t fieldCount;
  uint32_t recordSize;
  uint32_t bookmarkSize;  // always 20
  uint32_t readOnly;
  uint32_t indexCount;
  uint32_t optParamCount;
  uint32_t isDelta;
  uint32_t locale;
  uint8_t reserved[32];
};
#pragma pack(pop)

static_assert(sizeof(DSFLDDesc) == 76, "DSFLDDesc layout");
static_assert(offsetof(DSFLDDesc, fieldType) == 32, "DSFLDDesc layout");
static_assert(offsetof(DSFLDDesc, nullOffset) == 56, "DSFLDDesc layout");
static_assert(offsetof(DSFLDDesc, reserved2) == 72, "DSFLDDesc layout");
static_assert(sizeof(DSIDXDesc) == 236, "DSIDXDesc layout");
static_assert(offsetof(DSIDXDesc, fields) == 36, "DSIDXDesc layout");
static_assert(offsetof(DSIDXDesc, keyLength) == 100, "DSIDXDesc layout");
static_assert(offsetof(DSIDXDesc, descending) == 108, "DSIDXDesc layout");
static_assert(offsetof(DSIDXDesc, caseInsensitive) == 172, "DSIDXDesc layout");
static_assert(sizeof(DSProps) == 325, "DSProps layout");
static_assert(offsetof(DSProps, fieldCount) == 261, "DSProps layout");
static_assert(offsetof(DSProps, locale) == 289, "DSProps layout");
static_assert(offsetof(DSProps, reserved) == 293, "DSProps layout");

// ---------------------------------------------------------------------------------------------
// Host callbacks. Client data and the reconcile context are pointer-sized, so a host can pass a
// pointer on any platform.

// Told, with the client data it was registered with, that the dataset's records changed: after
// each insert, modification, deletion and undo of a record, whoever made it (rows of appended
// packets and reconciliation included; not the first packet, Reset, acceptance, or a delta's
// records rewritten in place). It runs inside the dataset's lock, on the thread that made the
// change, and may read the dataset.
typedef void(TABCORE_CALLBACK* DSNotifyCallBack)(uintptr_t clientData);
// Fills the calculated fields (DSFLDDesc.calculated) of record, a record buffer of the dataset's
// layout: their values and blank indicators; it should write nothing else. Called before each
// insert and modification is stored, where a nonzero answer refuses the change with that
// status; and for a record an undo brings back or a delta rewrites in place, and for every
// visible record when it is installed, where a nonzero answer leaves that record's calculated
// fields as they were. Runs inside the dataset's lock.
typedef DSStatus(TABCORE_CALLBACK* DSCalcCallBack)(uintptr_t clientData, unsigned char* record);
// Decides whether a cursor shows record, a record buffer of the dataset's layout: nonzero keeps
// it, 0 hides it. Asked when a record is stored or changes and when the cursor's filters or
// order are rebuilt, never while the cursor moves: a record stays shown or hidden until it
// changes. Runs inside the dataset's lock.
typedef int(TABCORE_CALLBACK* DSFilterCallBack)(uintptr_t clientData, unsigned char* record);
// Decides what becomes of a change the other side refused (Reconcile); answers a RECONCILE_*
// action. context is Reconcile's; status 0, or the status of this row's action that just
// failed; recordKind RECSTAT_DELETED, RECSTAT_INSERTED or RECSTAT_MODIFIED; response, errorCode,
// message and errorContext come from the error row (0 or null when blank). currentRecord holds
// the record as the dataset has it (for a modification, the fields the delta sent as unchanged
// marked BLANK_UNCHANGED) and may be changed for RECONCILE_REAPPLY and RECONCILE_REBASE;
// previousRecord the version a modification replaced (else null); serverRecord the other side's
// values (null when the row carries none). Record buffers of the dataset's layout; every pointer
// is valid during the call only. Runs inside the dataset's lock.
typedef uint32_t(TABCORE_CALLBACK* DSReconcileCallBack)(
    uintptr_t context, uint32_t status, uint8_t recordKind, int32_t response, uint32_t errorCode,
    char* message, char* errorContext, unsigned char* currentRecord, unsigned char* previousRecord,
    unsigned char* serverRecord);

// ---------------------------------------------------------------------------------------------
// Identifiers.

extern "C" TABCORE_API const CLSID CLSID_TabcoreDSBase;    // {6A3C1E20-5B7D-4C1A-9E52-0D8B4F7A2C01}
extern "C" TABCORE_API const CLSID CLSID_TabcoreDSCursor;  // {6A3C1E21-5B7D-4C1A-9E52-0D8B4F7A2C01}
extern "C" TABCORE_API const IID IID_TDSBASE;              // {6A3C1E22-5B7D-4C1A-9E52-0D8B4F7A2C01}
extern "C" TABCORE_API const IID IID_TDSCursor;            // {6A3C1E23-5B7D-4C1A-9E52-0D8B4F7A2C01}

// ---------------------------------------------------------------------------------------------
// The dataset interface: 28 operations in this fixed order, after IUnknown's three.
//
// A dataset is born empty and not created; Create or the first AppendData gives it its fields.
// Unless its contract says otherwise, every operation:
//  - holds the dataset's lock for its whole run. Each dataset has one recursive lock, shared by
//    all its cursors; host callbacks run inside it, on the calling thread, and may call the
//    dataset and its cursors again;
//  - leaves the dataset as it was when it answers anything but ERR_NONE, and answers
//    ERR_NO_MEMORY wherever it needs memory it cannot get;
//  - copies what it keeps of the host's buffers (descriptors, names, values, expression blocks)
//    and keeps no pointer into them.
// Field numbers are 1-based. Field count, record size and index count come from GetProps, the
// record layout from GetFieldDescs.

class TDSBASE : public IUnknown {
 public:
  // Gives a dataset not created yet its fields, name, the keyless index "DEFAULT_ORDER", an
  // empty change log and the change index "CHANGEINDEX"; what it held before (fields,
  // parameters, callbacks, aggregates) is discarded. fieldDescs (fieldCount entries; null for
  // none) and name (may be null) are copied, the array not written: GetFieldDescs gives the
  // computed layout. On a created dataset it changes nothing (but ends a partial load).
  // ERR_INVALID_PARAMETER: a STRING or BYTES field with neither width nor length, a BCD width
  // above 64, a record of 2 GB or more; ERR_INVALID_FIELD_TYPE: a field length of 0 or above
  // 258. On failure the dataset is left not created, without fields.
  virtual DSStatus STDMETHODCALLTYPE Create(uint32_t fieldCount, DSFLDDesc* fieldDescs,
                                            const char* name) = 0;

  // Appends a copy of *fieldDesc (laid out as by Create) as the last field, on a dataset created
  // or not. Records already stored read it as blank; cursors already bound do not show it.
  // ERR_INVALID_PARAMETER (null, an empty name, a layout Create refuses), ERR_NAME_NOT_UNIQUE (a
  // field of that name, compared case-sensitively in the dataset's locale),
  // ERR_INVALID_FIELD_TYPE.
  virtual DSStatus STDMETHODCALLTYPE AddField(DSFLDDesc* fieldDesc) = 0;

  // Loads a data packet, a byte SAFEARRAY that stays the host's (read during the call only). A
  // dataset not created takes a full packet: fields, optional parameters (by AddOptParameter),
  // rows and change log. With last 0 the load stays partial and each further call appends a
  // data-only packet's rows as new records, unlogged (fields it lacks blank); last nonzero or a
  // null packet completes it. ERR_PACKET_MISMATCH (bad header, counts or lengths past the end, a
  // value too long for its field, a full packet appended), ERR_NO_METADATA,
  // ERR_INVALID_FIELD_TYPE, ERR_NOT_APPLICABLE (a null first packet), AddOptParameter's and
  // InsertRecord's refusals; ERR_NOT_PARTIAL once the load is complete, or on a dataset made by
  // Create. A refused appended packet keeps the rows before the refusal.
  virtual DSStatus STDMETHODCALLTYPE AppendData(SAFEARRAY* packet, int last) = 0;

  // Finds a stored optional parameter of field (0: the dataset): the index-th (1-based) in the
  // order added, or with index 0 the first whose name equals *name, without regard to case.
  // *name, *typeWord, *length and *value (each may be null) receive the dataset's own copies: not
  // to be written or freed, valid until the dataset is destroyed or returns to not created. A
  // variable value comes without its length prefix, an array with its 32-bit count. Parameters
  // AddOptParameter applies instead of storing ("WIDTH", "DECIMALS", "CHANGE_LOG", ...) are not
  // found. ERR_OBJECT_NOT_FOUND; ERR_INVALID_PARAMETER for index 0 without a name.
  virtual DSStatus STDMETHODCALLTYPE GetOptParameter(uint32_t index, uint32_t field, char** name,
                                                     uint32_t* typeWord, uint32_t* length,
                                                     char** value) = 0;

  // Attaches a named value, typed as in packets, to field (0: the dataset), copying length bytes
  // (a variable value without its prefix, an array with its 32-bit count). Reserved names (any
  // case) act at once: "WIDTH", "DECIMALS", "SUBTYPE" shape a field, "DEFAULT_ORDER" and
  // "UNIQUE_KEY" the default order, "CHANGE_LOG" replaces the log, "DATASET_DELTA", "READ ONLY",
  // "LCID", "AUTOINCVALUE" set modes, "KVQDOMAIN_X", "KVQRECORD_X", "KVQDEFAULT_X" add a
  // constraint or default (an enveloped block). The rest is stored and travels in packets.
  // ERR_INVALID_PARAMETER (a value no packet can frame, a reserved value of the wrong form, a
  // width that would change a laid-out field), the constraint list's refusal of a block, the
  // default order's build.
  virtual DSStatus STDMETHODCALLTYPE AddOptParameter(uint32_t field, const char* name,
                                                     uint32_t typeWord, uint32_t length,
                                                     const unsigned char* value) = 0;

  // Fills *props (null: nothing); see DSProps. Always ERR_NONE. No lock: not to be called while
  // another thread changes the dataset.
  virtual DSStatus STDMETHODCALLTYPE GetProps(DSProps* props) = 0;

  // Copies all fieldCount (GetProps) descriptors, with their computed length, offset and
  // nullOffset, into fieldDescs (null: nothing). Always ERR_NONE.
  virtual DSStatus STDMETHODCALLTYPE GetFieldDescs(DSFLDDesc* fieldDescs) = 0;

  // Copies the descriptions of the listed indexes ("DEFAULT_ORDER", "CHANGEINDEX", those
  // CreateIndex made; not the cursors' own sorts and filters), in the order they were made, into
  // indexDescs, with room for GetProps's indexCount (null: nothing). Always ERR_NONE.
  virtual DSStatus STDMETHODCALLTYPE GetIndexDescs(DSIDXDesc* indexDescs) = 0;

  // Builds a new dataset of the pending changes, net of each other: a deleted record as it was
  // (RECSTAT_DELETED), an inserted one as it is (RECSTAT_INSERTED), a modified one as it was
  // (RECSTAT_SUPERSEDED) then as it is (RECSTAT_MODIFIED, its unchanged fields BLANK_UNCHANGED).
  // It is a delta named with "_DELTA" appended when that fits 31 characters, with its own BLOBs
  // (of deleted and earlier versions only up to DSPROP_DELTA_BLOB_LIMIT bytes). On success only,
  // *delta receives it with one reference, the caller's to release (null: built and dropped).
  // The source does not change. ERR_DELTA_EMPTY when no change is pending.
  virtual DSStatus STDMETHODCALLTYPE GetDelta(TDSBASE** delta) = 0;

  // Saves the dataset into a new data packet: a full one (fields, parameters, change log, rows)
  // or, with DSPROP_DATA_ONLY set, the rows alone; a row per record slot, every version, but
  // slots of no record (RECSTAT_UNUSED) while the change log is empty. *packet receives a byte
  // SAFEARRAY (one dimension) the host owns and destroys with SafeArrayDestroy; null on failure.
  // ERR_INVALID_PARAMETER (null packet), ERR_NOT_APPLICABLE (not created, or no fields),
  // ERR_NOT_SUPPORTED (more than 65,535 fields).
  virtual DSStatus STDMETHODCALLTYPE StreamDS(SAFEARRAY** packet) = 0;

  // Accepts every pending change: current versions get status 0, earlier and deleted versions
  // become slots of no record (record numbers stay valid), and the change log and the change
  // index empty. Nothing can be undone afterwards. Always ERR_NONE.
  virtual DSStatus STDMETHODCALLTYPE AcceptChanges() = 0;

  // Sets field's blank indicator to the low byte of indicator, leaving its value bytes: in
  // record (a record buffer), or, with record null, in stored record recordNumber, in place,
  // with no index, change log, constraint or notification told. ERR_OUT_OF_RANGE for a field or
  // record number out of range.
  virtual DSStatus STDMETHODCALLTYPE PutBlank(unsigned char* record, uint32_t recordNumber,
                                              uint32_t field, uint32_t indicator) = 0;

  // Adds an index described by *indexDesc (read only; a name of at most 31 characters), built
  // over the records and kept up to date. A name in use answers ERR_NONE, changing nothing, for
  // an equal description (key fields, flags, unique), else ERR_NAME_NOT_UNIQUE. An empty name or
  // "DEFAULT_ORDER" keys the default order (a unique one checked at once), once: later tries
  // answer ERR_INDEX_IN_USE, also after a first that failed and may have left it short of
  // records. A new unique index takes the equal keys already stored and refuses later ones
  // (ERR_KEY_VIOLATION). ERR_INVALID_PARAMETER (a key field that does not exist, more than 16),
  // ERR_INVALID_FIELD_TYPE (a BLOB key field).
  virtual DSStatus STDMETHODCALLTYPE CreateIndex(DSIDXDesc* indexDesc) = 0;

  // Removes the index CreateIndex made under name (case-sensitive). ERR_NO_SUCH_INDEX;
  // ERR_INDEX_IN_USE for a null or empty name, "DEFAULT_ORDER", "CHANGEINDEX", or an index a
  // cursor walks.
  virtual DSStatus STDMETHODCALLTYPE RemoveIndex(const char* name) = 0;

  // Writes code's English text, zero-terminated, into text, which needs 128 bytes. For
  // ERR_CONSTRAINT_FAILED the failed constraint's own message comes first, once; then the
  // general text again. ERR_OBJECT_NOT_FOUND, text empty, for a code without text
  // (ERR_INVALID_TIME, ERR_INVALID_TIMESTAMP, unknown codes). A null text answers ERR_NONE and
  // keeps the constraint's message. No lock.
  virtual DSStatus STDMETHODCALLTYPE GetErrorString(DSStatus code, char* text) = 0;

  // Compares two values of type fieldType in record-buffer form: < 0, 0 or > 0, a null value
  // first; not the order of an index. length is the field's length (BCD: its precision).
  // Strings compare case-sensitively in the dataset's locale, 32-bit types by a wrapping
  // subtraction, FLOAT and TIMESTAMP only as equal (0) or not (1), INT64, UINT64 and unknown
  // types bytewise. unused is not read. No lock.
  virtual int STDMETHODCALLTYPE FldCmp(uint32_t fieldType, const void* value1, const void* value2,
                                       uint32_t length, uint32_t unused) = 0;

  // Reads property prop (see DSProp) into *value (null: checked only).
  virtual DSStatus STDMETHODCALLTYPE GetPropA(DSProp prop, uint32_t* value) = 0;

  // Sets property prop (see DSProp) to value.
  virtual DSStatus STDMETHODCALLTYPE SetPropA(DSProp prop, uint32_t value) = 0;

  // Installs callback (null: removes it) with clientData as the calculation of the calculated
  // fields, replacing any before. It runs at once over every visible record and stores their
  // calculated fields; the constraints and filters are compiled again and the indexes that
  // depend on calculated values rebuilt. The answer is the callback's for the last record, else
  // the first failure of those; the callback stays installed whatever it is, unless memory runs
  // short before it starts (ERR_NO_MEMORY, the old calculation kept).
  virtual DSStatus STDMETHODCALLTYPE SetFieldCalculation(uintptr_t clientData,
                                                         DSCalcCallBack callback) = 0;

  // errors null: accepts every pending change, as AcceptChanges (delta unread). Else delta is
  // the packet of this dataset's GetDelta and errors the other side's (fields "ERROR_RECORDNO",
  // "ERROR_MESSAGE", "ERROR_RESPONSE", "ERROR_CONTEXT", "ERROR_CATEGORY", "ERROR_CODE", then the
  // dataset's), both the host's: callback (given context) decides what becomes of each error
  // row's change, then every change without a row is accepted, unless a row's "ERROR_RESPONSE"
  // is 2.
  // ERR_PACKET_MISMATCH (packets that match neither each other nor the pending changes; checked
  // before any change), ERR_DELTA_EMPTY, ERR_INVALID_PARAMETER (null delta), AppendData's
  // refusals. A later failure keeps the actions carried out and accepts nothing.
  virtual DSStatus STDMETHODCALLTYPE Reconcile(SAFEARRAY* delta, SAFEARRAY* errors,
                                               uintptr_t context, DSReconcileCallBack callback) = 0;

  // Adds an aggregate: a canonical expression block (length bytes, copied) over SUM, COUNT, MIN,
  // MAX and AVG of record values, taking in the records at once and kept up to date through
  // every change, so that it reads without a pass over them. *id receives its identifier (from
  // 1, never reused), *resultDesc (may be null) its result: fieldType, length (the bytes
  // GetAggregateValue copies), width 1 (BCD: the precision), decimals (BCD: the scale). COUNT is
  // an INT32; SUM of INT16 an INT32 (blank beyond its range), of INT32 or FLOAT a FLOAT, of BCD a
  // BCD of 10 more digits; AVG of a number a FLOAT, of a DATE or TIMESTAMP that type; MIN and
  // MAX the operand's type. Blanks take no part; while no value does, all but COUNT are blank.
  // ERR_INVALID_PARAMETER (null id or block, length 0); ERR_NOT_SUPPORTED (a block that does not
  // compile, or whose value does not come from aggregates alone: a bare field or constant, a
  // field outside every aggregate, an aggregate of aggregates); ERR_TYPE_MISMATCH.
  virtual DSStatus STDMETHODCALLTYPE AddAggregate(const void* expression, uint32_t length,
                                                  DSFLDDesc* resultDesc, uint32_t* id) = 0;

  // Removes aggregate id. ERR_OBJECT_NOT_FOUND for an id not held; ERR_INVALID_PARAMETER for id
  // 0 or a dataset without aggregates.
  virtual DSStatus STDMETHODCALLTYPE DropAggregate(uint32_t id) = 0;

  // Copies aggregate id's value, the result descriptor's length in bytes (zero bytes while it is
  // blank), into value (null: nothing). ERR_OBJECT_NOT_FOUND for an id not held;
  // ERR_INVALID_PARAMETER for id 0 or a dataset without aggregates.
  virtual DSStatus STDMETHODCALLTYPE GetAggregateValue(uint32_t id, void* value) = 0;

  // Not offered: does nothing and answers ERR_NOT_APPLICABLE.
  virtual DSStatus STDMETHODCALLTYPE Refresh(unsigned char* buffer, uint32_t value,
                                             DSReconcileCallBack callback) = 0;

  // Empties the dataset of its records, BLOBs and change log, keeping its fields, indexes
  // (emptied), parameters, constraints, callbacks, flags and aggregates (back to no records).
  // Record numbers start again at 1; nothing can be undone. A cursor on a record stands before
  // the first record (ERR_RECORD_DELETED) at its next operation. Always ERR_NONE. No lock: no
  // other thread may use the dataset or its cursors meanwhile.
  virtual DSStatus STDMETHODCALLTYPE Reset() = 0;
};

// ---------------------------------------------------------------------------------------------
// The cursor interface: 45 operations in this fixed order, after IUnknown's three.
//
// A cursor shows the records of one dataset in one order (an index), within an optional key
// range, through optional filters. It holds no reference on its dataset, which must outlive it.
//  - Buffers: record, key and range buffers have the cursor's record layout (GetFieldDescs,
//    recordSize from GetCursorProps): the dataset's fields as they were when the cursor was
//    bound. A key buffer is a record buffer of which only the key fields are read. Field numbers
//    are the cursor's, 1-based. A bookmark is DS_BOOKMARK_SIZE bytes.
//  - Position: on a record (state 0), at BOF or EOF, or in a gap between two records
//    (ERR_RECORD_DELETED after its record left the order; ERR_NO_CURRENT_RECORD after a key
//    search). From a gap MoveRelative(1) reaches the record after it and MoveRelative(-1) the one
//    before. An operation that needs a current record answers the state when not on one. Changes
//    made by other cursors or the dataset are seen at the cursor's next operation.
//  - Unless its contract says otherwise, an operation holds the dataset's lock (one recursive
//    lock, shared by the dataset and all its cursors) for its whole run; leaves the cursor and
//    the dataset as they were when it is refused (a move's ERR_AT_BOF and ERR_AT_EOF are no
//    refusals); answers ERR_NO_MEMORY wherever it needs memory it cannot get; and answers
//    ERR_NOT_APPLICABLE on a cursor not bound to a dataset.

class TDSCursor : public IUnknown {
 public:
  // Binds the cursor to dataset, a dataset of this library: takes a copy of its field list and
  // walks "DEFAULT_ORDER" from BOF. ERR_NOT_APPLICABLE when the cursor is bound already or the
  // dataset has no fields (not created); ERR_INVALID_PARAMETER for null. Unbound on failure.
  virtual DSStatus STDMETHODCALLTYPE InitCursor(TDSBASE* dataset) = 0;

  // Makes this cursor a copy of source, a bound cursor of this library: its order (a sort made
  // anew), its filters (expressions compiled anew, callbacks with their client data), its range,
  // then its position. An unbound cursor is bound to source's dataset first. Holds source's
  // dataset's lock. ERR_INVALID_PARAMETER (null or unbound source), ERR_NOT_APPLICABLE (bound to
  // another dataset), the statuses of those steps; after a failure the cursor is bound but not a
  // copy, without a range.
  virtual DSStatus STDMETHODCALLTYPE CloneCursor(TDSCursor* source) = 0;

  // Fills *props as the dataset's GetProps does, with the cursor's own field count, record size
  // and bookmark size (null: nothing).
  virtual DSStatus STDMETHODCALLTYPE GetCursorProps(DSProps* props) = 0;

  // currentOnly nonzero: copies the description of the order the cursor walks into
  // indexDescs[0] (a SortOnFields order is named after its first field; a filtered cursor
  // reports the order it filters). Zero: as the dataset's GetIndexDescs. Null: nothing.
  virtual DSStatus STDMETHODCALLTYPE GetIndexDescs(int currentOnly, DSIDXDesc* indexDescs) = 0;

  // Copies the cursor's descriptors (GetCursorProps's fieldCount) into fieldDescs (null:
  // nothing). No lock.
  virtual DSStatus STDMETHODCALLTYPE GetFieldDescs(DSFLDDesc* fieldDescs) = 0;

  // Copies the current record, values and blank indicators, into record (null: the state is
  // checked only). BLOB fields hold handles: GetBlob reads their bytes. The state when not on a
  // record.
  virtual DSStatus STDMETHODCALLTYPE GetCurrentRecord(unsigned char* record) = 0;

  // Block reads are not offered: writes nothing and answers ERR_NONE, bound or not.
  virtual DSStatus STDMETHODCALLTYPE GetRecordBlock(uint32_t* count, unsigned char* buffer) = 0;

  // Writes a bookmark of where the cursor stands, in any state, into bookmark (null: nothing).
  virtual DSStatus STDMETHODCALLTYPE GetCurrentBookMark(unsigned char* bookmark) = 0;

  // The current record's 1-based number among the records the cursor shows, into
  // *sequenceNumber (may be null). The state when not on a record.
  virtual DSStatus STDMETHODCALLTYPE GetSequenceNumber(uint32_t* sequenceNumber) = 0;

  // The current record's status byte (RECSTAT_*) into *attribute (may be null). The state when
  // not on a record.
  virtual DSStatus STDMETHODCALLTYPE GetRecordAttribute(unsigned char* attribute) = 0;

  // The number of records the cursor shows (within its range, through its filters) into *count
  // (may be null).
  virtual DSStatus STDMETHODCALLTYPE GetRecordCount(uint32_t* count) = 0;

  // Moves before the first record the cursor shows.
  virtual DSStatus STDMETHODCALLTYPE MoveToBOF() = 0;

  // Moves after the last record the cursor shows.
  virtual DSStatus STDMETHODCALLTYPE MoveToEOF() = 0;

  // Moves offset records forward (> 0) or back (< 0); from a gap the first step reaches the
  // record beside it. A move past the last or first record stops at EOF (ERR_AT_EOF) or BOF
  // (ERR_AT_BOF). offset 0 does not move and answers the state.
  virtual DSStatus STDMETHODCALLTYPE MoveRelative(int32_t offset) = 0;

  // Moves onto the sequenceNumber-th (1-based) record the cursor shows; 0 goes to BOF
  // (ERR_AT_BOF), a number past the last record to EOF (ERR_AT_EOF).
  virtual DSStatus STDMETHODCALLTYPE MoveToSeqNo(uint32_t sequenceNumber) = 0;

  // Returns to a bookmark taken on a cursor of this dataset. While no record came into or left
  // the cursor's order since, it is exact (a record modified meanwhile is followed to its new
  // version); else the cursor goes to the bookmark's record: BOF when that left the order, an
  // end when it lies outside the range. A gap bookmark restores the gap after its record; a BOF
  // or EOF one, that end.
  // ERR_INVALID_PARAMETER for null; otherwise ERR_NONE.
  virtual DSStatus STDMETHODCALLTYPE MoveToBookMark(const unsigned char* bookmark) = 0;

  // Searches the whole order for key over its first fieldCount key fields (0: all of them) and,
  // with partialLength > 0, the first partialLength characters of the next key field, a string.
  // The cursor is left in the gap DSSearchCond gives for condition, or at BOF or EOF when that
  // lies outside the range. ERR_RECORD_NOT_FOUND (SEARCH_EQUAL without a match; not moved),
  // ERR_NOT_INDEXED (an order without key fields), ERR_OUT_OF_RANGE (more fields than the
  // order's key), ERR_INVALID_PARAMETER (null key, or a partial field that is not a string).
  virtual DSStatus STDMETHODCALLTYPE MoveToKey(DSSearchCond condition, uint32_t fieldCount,
                                               uint32_t partialLength,
                                               const unsigned char* key) = 0;

  // Sets *result (may be null) to -1, 0 or 1 as bookmark1's entry number is before, equal to or
  // after bookmark2's: meaningful for bookmarks of one order with no change in between.
  // ERR_INVALID_PARAMETER for a null bookmark. No lock; works unbound.
  virtual DSStatus STDMETHODCALLTYPE CompareBookMarks(const unsigned char* bookmark1,
                                                      const unsigned char* bookmark2,
                                                      int32_t* result) = 0;

  // Copies the values of the order's key fields from record into key, back to back in key order
  // without blank indicators: keyLength bytes (GetIndexDescs with currentOnly), none for an order
  // without key fields. Null key: nothing. ERR_INVALID_PARAMETER for a null record.
  virtual DSStatus STDMETHODCALLTYPE ExtractKey(const unsigned char* record,
                                                unsigned char* key) = 0;

  // MoveToKey(SEARCH_EQUAL, fieldCount, partialLength, key), then MoveRelative(1) unless that
  // left the cursor on a record, then GetCurrentRecord(record) when record is not null; answers
  // the first failure, each step taking the lock for itself.
  virtual DSStatus STDMETHODCALLTYPE GetRecordForKey(uint32_t fieldCount, uint32_t partialLength,
                                                     const unsigned char* key,
                                                     unsigned char* record) = 0;

  // Copies field's value (its length in bytes) into value and its blank indicator into *blank,
  // either may be null: from record, a record buffer, without a lock; or, with record null, from
  // the current record (the state when not on one). ERR_INVALID_PARAMETER for a field number
  // outside 1..fieldCount.
  virtual DSStatus STDMETHODCALLTYPE GetField(const unsigned char* record, uint32_t field,
                                              void* value, int* blank) = 0;

  // Writes value, in the field's record-buffer form, into field of record and marks it present;
  // a null value makes it blank (zero bytes, BLANK_NULL). A string loses its trailing spaces and
  // is cut to the field's width; a BCD value is converted to the field's precision and scale
  // (ERR_OUT_OF_RANGE, the field untouched, when integer digits would be lost). Only the buffer
  // changes. ERR_INVALID_PARAMETER (a bad field number, null record). No lock.
  virtual DSStatus STDMETHODCALLTYPE PutField(unsigned char* record, uint32_t field,
                                              const void* value) = 0;

  // The byte length of the BLOB field holds in record into *length (may be null): 0 when it is
  // blank or empty. ERR_INVALID_BLOB_HANDLE (length 0) for a handle the dataset does not hold,
  // ERR_INVALID_FIELD_TYPE (not a BLOB field), ERR_INVALID_PARAMETER (bad field, null record).
  virtual DSStatus STDMETHODCALLTYPE GetBlobLen(const unsigned char* record, uint32_t field,
                                                uint32_t* length) = 0;

  // Copies the bytes of the BLOB field holds in record, from offset on, into buffer: at most
  // *length of them when length is given, and *length receives the number copied (0 past the
  // end; a null buffer copies nothing but is counted). ERR_FIELD_BLANK (blank or empty),
  // ERR_INVALID_BLOB_HANDLE, ERR_INVALID_FIELD_TYPE, ERR_INVALID_PARAMETER.
  virtual DSStatus STDMETHODCALLTYPE GetBlob(const unsigned char* record, uint32_t field,
                                             uint32_t offset, void* buffer, uint32_t* length) = 0;

  // offset 0: copies length bytes of data into a new BLOB of the dataset, held until Reset, and
  // puts its handle into field of record. offset > 0: writes data into the BLOB record's field
  // holds, at once for every record version sharing it and outside the change log; a write
  // reaching its end makes offset + length its length; record is unchanged. length 0 or data
  // null: the field becomes blank. ERR_FIELD_BLANK (offset > 0 on a blank field),
  // ERR_OUT_OF_RANGE (offset past the BLOB's end), ERR_INVALID_FIELD_TYPE, ERR_INVALID_PARAMETER.
  virtual DSStatus STDMETHODCALLTYPE PutBlob(unsigned char* record, uint32_t field, uint32_t offset,
                                             const void* data, uint32_t length) = 0;

  // Prepares record for a new record: every field blank, then the dataset's default values
  // filled in. Null record: nothing.
  virtual DSStatus STDMETHODCALLTYPE InitRecord(unsigned char* record) = 0;

  // Deletes the current record (logged, undoable); the cursor is left in its gap
  // (ERR_RECORD_DELETED). The state when not on a record; ERR_READ_ONLY_INDEX on
  // "CHANGEINDEX", ERR_NOT_APPLICABLE on a delta, ERR_READ_ONLY_DATA.
  virtual DSStatus STDMETHODCALLTYPE DeleteRecord() = 0;

  // Posts record (read, not kept) over the current record: each field takes its value where its
  // indicator is BLANK_NONE, else that indicator. A new version is stored and logged (a delta's
  // record is rewritten in place, unlogged); the cursor follows it to its place, in a gap
  // (ERR_RECORD_DELETED) when its filters hide it. The state when not on a record;
  // ERR_INVALID_PARAMETER (null), ERR_READ_ONLY_INDEX, ERR_READ_ONLY_FIELD, ERR_FIELD_REQUIRED,
  // ERR_READ_ONLY_DATA, ERR_CONSTRAINT_FAILED, ERR_KEY_VIOLATION, the calculation callback's
  // answer.
  virtual DSStatus STDMETHODCALLTYPE ModifyRecord(unsigned char* record) = 0;

  // Inserts record (read, not kept) as a new record, logged; fields are taken as by
  // ModifyRecord, and the autoincrement field gets the dataset's next number. A cursor on a
  // record then stands on the new one, in a gap after it, at BOF or EOF still there (in a gap,
  // ERR_RECORD_DELETED, when its filters hide it). ERR_READ_ONLY_INDEX, ERR_NOT_APPLICABLE (a
  // delta), ERR_INVALID_PARAMETER (null), ERR_FIELD_REQUIRED, ERR_READ_ONLY_DATA,
  // ERR_CONSTRAINT_FAILED, ERR_KEY_VIOLATION, the calculation callback's answer.
  virtual DSStatus STDMETHODCALLTYPE InsertRecord(unsigned char* record) = 0;

  // Undoes the dataset's newest logged change, whoever made it. follow nonzero: the cursor then
  // stands on the record brought back, or in the gap an undone insert leaves; 0: it keeps its
  // place.
  // ERR_NOTHING_TO_UNDO, ERR_NOT_APPLICABLE (a delta), an index's refusal.
  virtual DSStatus STDMETHODCALLTYPE UndoLastChange(int follow) = 0;

  // Adds a filter: only records for which the canonical expression block (length bytes, copied,
  // compiled against the dataset's fields) is true are shown, with every other filter. *id (may
  // be null) receives its id (from 1; not reused while the cursor holds a filter). The cursor
  // stays on its record when that passes, else goes to BOF. A null or empty block adds nothing
  // and answers ERR_NONE. ERR_NOT_SUPPORTED, ERR_TYPE_MISMATCH (the block does not compile);
  // with filters already there, a failed rebuild keeps the filter, some records left out.
  virtual DSStatus STDMETHODCALLTYPE AddFilter(const void* expression, uint32_t length,
                                               uint32_t* id) = 0;

  // Removes filter id; the records it hid are shown again. The cursor finds its place at its next
  // operation. ERR_OBJECT_NOT_FOUND for an id the cursor does not hold, ERR_NOT_APPLICABLE for id
  // 0 or a cursor without filters.
  virtual DSStatus STDMETHODCALLTYPE DropFilter(uint32_t id) = 0;

  // Limits the cursor to the records whose first fieldCount key fields (0: all) lie between
  // lowKey and highKey (key buffers, copied), each bound inclusive when its flag is nonzero; a
  // null bound leaves that end as an earlier SetRange set it (none after DropRange). Kept by
  // key: records entering the interval later are shown. Moves to BOF. ERR_NOT_INDEXED,
  // ERR_OUT_OF_RANGE (more fields than the order's key); a shortage may keep a new low bound.
  virtual DSStatus STDMETHODCALLTYPE SetRange(uint32_t fieldCount, const unsigned char* lowKey,
                                              int lowInclusive, const unsigned char* highKey,
                                              int highInclusive) = 0;

  // Removes both bounds; the cursor does not move, and its next operation sees the whole order.
  // No lock.
  virtual DSStatus STDMETHODCALLTYPE DropRange() = 0;

  // Orders the cursor by fieldCount (1 to 16) of its fields, the numbers in fields, most
  // significant first, with descending and caseInsensitive flags (fieldCount each, or null for
  // none), through an index of its own, kept up to date and never listed; filters are kept. The
  // range goes; the cursor stays on its record, or goes to BOF. Fields the order already begins
  // with change nothing but the range. ERR_INVALID_PARAMETER (no fields, a bad field number),
  // ERR_INVALID_FIELD_TYPE (a BLOB field); a sort of its own that memory cannot rebuild gives
  // way to "DEFAULT_ORDER" (ERR_NO_MEMORY).
  virtual DSStatus STDMETHODCALLTYPE SortOnFields(uint32_t fieldCount, const uint32_t* fields,
                                                  const int32_t* descending,
                                                  const int32_t* caseInsensitive) = 0;

  // Walks the listed index of that name (case-sensitive; null or empty: "DEFAULT_ORDER") from now
  // on, keeping the filters. Naming the current order changes nothing; otherwise the range goes
  // and the cursor stays on its record, or goes to BOF when it was on none or the record is not
  // in the new order. ERR_NO_SUCH_INDEX; a filtered cursor's rebuild may fail (ERR_NO_MEMORY).
  virtual DSStatus STDMETHODCALLTYPE UseIndexOrder(const char* name) = 0;

  // Calls callback(clientData) whenever the dataset's records change, whoever changes them
  // (DSNotifyCallBack says when), in place of the cursor's earlier callback; null removes it.
  // The cursor's destruction removes it.
  virtual DSStatus STDMETHODCALLTYPE SetNotifyCallBack(uintptr_t clientData,
                                                       DSNotifyCallBack callback) = 0;

  // Adds a filter that shows a record while callback(clientData, record) answers nonzero (a null
  // callback shows every record); otherwise as AddFilter.
  virtual DSStatus STDMETHODCALLTYPE AddFilterCallBack(uintptr_t clientData,
                                                       DSFilterCallBack callback, uint32_t* id) = 0;

  // Checks value, in field's record-buffer form (null: blank), against the dataset's constraints
  // on that field. ERR_CONSTRAINT_FAILED (the message through GetErrorString); ERR_NONE when it
  // passes, the field has no constraint, or constraints are disabled. ERR_INVALID_PARAMETER for
  // a bad field number.
  virtual DSStatus STDMETHODCALLTYPE VerifyField(uint32_t field, const void* value) = 0;

  // CURPROP_DATASET: the cursor's dataset as a TDSBASE* (null when unbound) into *value (may be
  // null), without a new reference. ERR_INVALID_PARAMETER for another selector. No lock.
  virtual DSStatus STDMETHODCALLTYPE GetPropA(CURProp prop, uintptr_t* value) = 0;

  // Undoes every logged change of the current record, taking them out of the change log, when
  // its status is exactly RECSTAT_INSERTED (the record goes; the cursor stays in its gap,
  // ERR_RECORD_DELETED) or RECSTAT_MODIFIED (the version before the changes comes back, with the
  // cursor on it). Any other record, no current record or an empty log: ERR_NONE, nothing done.
  // ERR_READ_ONLY_INDEX, ERR_NOT_APPLICABLE (a delta), an index's refusal.
  virtual DSStatus STDMETHODCALLTYPE RevertRecord() = 0;

  // Moves forward, among the records the cursor shows, to the next one for which the canonical
  // expression block is true (null: the block given last; none ever: any record); the current
  // record is not tested, and nothing is filtered. ERR_RECORD_NOT_FOUND, at EOF, when none
  // follows; ERR_NOT_SUPPORTED, ERR_TYPE_MISMATCH (the last block is then forgotten).
  virtual DSStatus STDMETHODCALLTYPE LocateWithFilter(const void* expression, uint32_t length) = 0;
};

// ---------------------------------------------------------------------------------------------
// The plain route's factory object.

class TKestrel {
 public:
  // Makes a dataset with reference count 0, not created; the host owns it and ends it with
  // Release. ERR_NO_MEMORY with a null result when memory is short; ERR_INVALID_PARAMETER for a
  // null dataset.
  virtual DSStatus STDMETHODCALLTYPE MakeDS(TDSBASE** dataset) = 0;
  // Makes a cursor with reference count 0 and binds it to the dataset with InitCursor; answers
  // InitCursor's status and hands the cursor out whatever that status is (unbound when it
  // failed), for the host to Release. ERR_NO_MEMORY with a null result; ERR_INVALID_PARAMETER for
  // a null cursor.
  virtual DSStatus STDMETHODCALLTYPE MakeCursor(TDSBASE* dataset, TDSCursor** cursor) = 0;
};

// ---------------------------------------------------------------------------------------------
// Exported plain functions.

// A compiled expression (filter, constraint, default or aggregate) handed out by the library.
class QCanExpr;

extern "C" {
// Module entry and exit: no work; DllEntryPoint answers TRUE.
TABCORE_API BOOL WINAPI DllEntryPoint(HMODULE module, DWORD reason, void* reserved);
TABCORE_API int WINAPI WEP(int exitType);
// A class factory (IClassFactory) for CLSID_TabcoreDSBase or CLSID_TabcoreDSCursor, asked for iid
// (IUnknown or IClassFactory), with one reference; its CreateInstance makes a dataset not created
// or a cursor not bound, with one reference. E_INVALIDARG (null out), CLASS_E_CLASSNOTAVAILABLE
// (another class or interface), E_OUTOFMEMORY.
TABCORE_API HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out);
// S_OK when no dataset or cursor exists and no factory is locked (LockServer), else S_FALSE.
TABCORE_API HRESULT WINAPI DllCanUnloadNow(void);
// Register and unregister the two classes under HKEY_CLASSES_ROOT (Windows; elsewhere they do
// nothing and answer S_OK). SELFREG_E_CLASS when the library is not loaded as TABCORE.DLL or a
// class identifier cannot be written out; a failing registry write is not reported.
TABCORE_API HRESULT WINAPI DllRegisterServer(void);
TABCORE_API HRESULT WINAPI DllUnregisterServer(void);
// InitKestrel stores a new TKestrel in *kestrel (null when memory is short); ExitKestrel destroys
// *kestrel, when there is one, and sets it null. Both answer ERR_NONE; null is allowed.
TABCORE_API DSStatus WINAPI InitKestrel(TKestrel** kestrel);
TABCORE_API DSStatus WINAPI ExitKestrel(TKestrel** kestrel);

// Dates are day numbers in the Gregorian calendar (1 = January 1 of year 1, 0 = no date), times
// are milliseconds since midnight (0 to 86,399,999), timestamps are date * 86400000 + time as a
// double. No lock, no state; a null output is skipped. The encoders do not check the calendar:
// LsDateEncode takes any month and day, and the results for parts outside the calendar, and of
// the decoders for negative numbers, carry no meaning. LsDateDecode of 0 gives 0, 0, 0.
TABCORE_API int32_t WINAPI LsDateEncode(uint16_t month, uint16_t day, int16_t year);
TABCORE_API void WINAPI LsDateDecode(int32_t date, uint16_t* month, uint16_t* day, int16_t* year);
// msInMinute is the milliseconds within the minute, 0 to 59999 (12:34:56.789 is 12, 34, 56789).
// LsTimeEncode answers ERR_INVALID_TIME, *time untouched, for an hour above 23, a minute above
// 59 or msInMinute above 59999. LsTimeDecode of 86,400,000 or more gives 0, 0, 0.
TABCORE_API DSStatus WINAPI LsTimeEncode(uint16_t hour, uint16_t minute, uint16_t msInMinute,
                                         int32_t* time);
TABCORE_API void WINAPI LsTimeDecode(int32_t time, uint16_t* hour, uint16_t* minute,
                                     uint16_t* msInMinute);
// LsTimeStampEncode answers ERR_INVALID_TIMESTAMP, *timestamp untouched, for a time above
// 86,400,000 (exactly one day is the next midnight). LsTimeStampDecode splits into the day and
// the time within it (0 to 86,399,999); NaN, infinities and days beyond 32 bits give 0, 0.
TABCORE_API DSStatus WINAPI LsTimeStampEncode(int32_t date, int32_t time, double* timestamp);
TABCORE_API void WINAPI LsTimeStampDecode(double timestamp, int32_t* date, int32_t* time);

// Destroys a compiled expression and everything it owns; null is allowed. Answers ERR_NONE.
TABCORE_API DSStatus WINAPI QFreeCanFilter(QCanExpr* expression);
}

// The host-side builder of canonical expression blocks.
#include "tabcore/expression.h"

#endif  // TABCORE_TABCORE_H
