// Build keys for the bulk build's sort. A record's build key is the concatenation, in key order, of
// one code per key field:
//
//   field-code = [ blank-bit ] value           blank-bit only when some record has the field blank:
//                                              0 blank (value then empty or all zero), 1 present
//   value      = fixed-width bits              integers, dates, floats, BCD, bytes, varbytes
//              | sort-key [ raw-text ]         strings: the collation sort key; a case-sensitive
//                                              UTF-16 field adds its raw bytes, escaped
//
// and a descending field has every bit of its code inverted. Each field code is prefix-free among
// the codes of that field (fixed width, or a prefix-free sort key), so the first differing bit of
// two build keys lies in the first field whose values the handlers tell apart, and decides as that
// handler would.
#include "index/buildkeys.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <type_traits>

#include "fields/fldobj.h"
#include "index/dsidx.h"
#include "platform/sortkey.h"
#include "platform/strings.h"
#include "store/block_alloc.h"
#include "store/dsbase.h"

namespace {

constexpr uint32_t kTopSentinel = 0xFFFFFFFF;
// UTF-16 text beyond this many units is collated by its first ones, as the handler does.
constexpr size_t kMaxUnits = 128;

enum class Kind {
  kByte,
  kInt16,
  kUInt16,
  kInt32,
  kUInt32,
  kInt64,
  kUInt64,
  kFloat,
  kBcd,
  kBytes,
  kVarBytes,
  kString,
  kUnicode
};

Kind KindOf(uint32_t fieldType) {
  switch (fieldType) {
    case FLDTYPE_STRING:
      return Kind::kString;
    case FLDTYPE_DATE:
    case FLDTYPE_TIME:
    case FLDTYPE_UINT32:
    case FLDTYPE_BOOL32:
      return Kind::kUInt32;
    case FLDTYPE_BOOL16:
    case FLDTYPE_UINT16:
      return Kind::kUInt16;
    case FLDTYPE_INT16:
      return Kind::kInt16;
    case FLDTYPE_INT32:
      return Kind::kInt32;
    case FLDTYPE_FLOAT:
    case FLDTYPE_TIMESTAMP:
      return Kind::kFloat;
    case FLDTYPE_BCD:
      return Kind::kBcd;
    case FLDTYPE_VARBYTES:
      return Kind::kVarBytes;
    case FLDTYPE_INT8:
    case FLDTYPE_UINT8:
    case FLDTYPE_BOOL8:
      return Kind::kByte;
    case FLDTYPE_INT64:
      return Kind::kInt64;
    case FLDTYPE_UINT64:
      return Kind::kUInt64;
    case FLDTYPE_UNICODE:
      return Kind::kUnicode;
    default:
      return Kind::kBytes;
  }
}

template <typename T>
T Load(const unsigned char* p) {
  T value;
  memcpy(&value, p, sizeof value);
  return value;
}

uint32_t LoadLe16(const unsigned char* p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8);
}


// How one key field is encoded.
struct FieldPlan {
  Kind kind;
  uint32_t field;  // 1-based
  uint32_t length;
  bool descending;
  bool blanks;           // some record has the field blank: the code starts with a blank bit
  bool caseInsensitive;  // strings
  bool plainText;        // 8-bit strings: every record's text takes the plain keys
  SortKeyCollation collation;
  // Width of a fixed-width value in bits; 0 for strings.
  size_t Bits() const {
    switch (kind) {
      case Kind::kByte:
        return 8;
      case Kind::kInt16:
      case Kind::kUInt16:
        return 16;
      case Kind::kInt32:
      case Kind::kUInt32:
        return 32;
      case Kind::kInt64:
      case Kind::kUInt64:
      case Kind::kFloat:
        return 64;
      case Kind::kBcd:
      case Kind::kBytes:
        return size_t{length} * 8;
      case Kind::kVarBytes:
        return length < 2 ? 0 : size_t{length} * 8;  // data padded to length - 2, then the count
      default:
        return 0;
    }
  }
};

// Writes bits most significant first into a growable block; with invert set every bit written is
// inverted.
class BitWriter {
 public:
  ~BitWriter() { BlockFree(buffer_); }
  // Starts a new key.
  void Reset() { bit_ = 0; }
  // Makes room for n more bytes; false when memory is short.
  bool Reserve(size_t n) {
    const size_t need = (bit_ >> 3) + n + 1;
    if (need <= capacity_) return true;
    size_t grown = capacity_ + capacity_ / 2;
    if (grown < need) grown = need;
    void* block = BlockGrow(buffer_, capacity_, grown);
    if (block == nullptr) return false;
    buffer_ = static_cast<unsigned char*>(block);
    capacity_ = grown;
    return true;
  }
  // The low n bits of value (n <= 64). REQUIRES: room reserved.
  void Bits(uint64_t value, unsigned n) {
    if (invert) value = ~value;
    if ((bit_ & 7) == 0 && (n & 7) == 0) {  // whole bytes at a byte boundary
      unsigned char* to = buffer_ + (bit_ >> 3);
      bit_ += n;
      for (; n > 0; n -= 8)
        *to++ = static_cast<unsigned char>(value >> (n - 8));
      return;
    }
    while (n > 0) {
      const unsigned used = static_cast<unsigned>(bit_ & 7);
      const unsigned free = 8 - used;
      const unsigned take = n < free ? n : free;
      const unsigned chunk = static_cast<unsigned>(value >> (n - take)) & ((1u << take) - 1);
      if (used == 0) buffer_[bit_ >> 3] = 0;
      buffer_[bit_ >> 3] = static_cast<unsigned char>(buffer_[bit_ >> 3] | chunk << (free - take));
      bit_ += take;
      n -= take;
    }
  }
  // n bytes. REQUIRES: room reserved.
  void Bytes(const unsigned char* bytes, size_t n) {
    if ((bit_ & 7) != 0) {
      for (size_t i = 0; i < n; ++i)
        Bits(bytes[i], 8);
      return;
    }
    unsigned char* to = buffer_ + (bit_ >> 3);
    if (invert) {
      for (size_t i = 0; i < n; ++i)
        to[i] = static_cast<unsigned char>(~bytes[i]);
    } else {
      memcpy(to, bytes, n);
    }
    bit_ += n * 8;
  }
  // n zero bits (inverted: one bits). REQUIRES: room reserved.
  void Zeros(size_t n) {
    for (; n >= 64; n -= 64)
      Bits(0, 64);
    Bits(0, static_cast<unsigned>(n));
  }
  // The key so far, its last byte padded with zero bits.
  const unsigned char* Data() const { return buffer_; }
  size_t Size() const { return (bit_ + 7) >> 3; }

  bool invert = false;

 private:
  unsigned char* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t bit_ = 0;
};

// A growable byte block freed at the end of the build.
struct Scratch {
  ~Scratch() { BlockFree(data); }
  bool Reserve(size_t n) {
    if (n <= size) return true;
    void* block = BlockGrow(data, size, n);
    if (block == nullptr) return false;
    data = static_cast<unsigned char*>(block);
    size = n;
    return true;
  }
  unsigned char* data = nullptr;
  size_t size = 0;
};

// Encodes the records' key fields; false when a value cannot be encoded (a NaN, text the locale
// cannot take, memory short).
class Encoder {
 public:
  Encoder(const DSBASE* dataset, const FieldPlan* plans) : dataset_(dataset), plans_(plans) {}

  // The codes of the first `fields` key fields of rec.
  bool Encode(uint32_t rec, BitWriter* out, uint32_t fields) {
    out->Reset();
    for (uint32_t i = 0; i < fields; ++i) {
      const FieldPlan& plan = plans_[i];
      out->invert = plan.descending;
      const bool blank = dataset_->BlankRow(rec)[plan.field - 1] != BLANK_NONE;
      const size_t bits = plan.Bits();
      if (!out->Reserve(bits / 8 + 2)) return false;
      if (plan.blanks) out->Bits(blank ? 0 : 1, 1);
      if (blank) {
        out->Zeros(bits);
        continue;
      }
      const unsigned char* value = dataset_->StoredValue(rec, plan.field);
      if (!EncodeValue(plan, value, out)) return false;
    }
    out->invert = false;
    return true;
  }

 private:
  bool EncodeValue(const FieldPlan& plan, const unsigned char* value, BitWriter* out) {
    switch (plan.kind) {
      case Kind::kByte:
        out->Bits(value[0], 8);
        return true;
      case Kind::kInt16:
        out->Bits(Load<uint16_t>(value) ^ 0x8000u, 16);
        return true;
      case Kind::kUInt16:
        out->Bits(Load<uint16_t>(value), 16);
        return true;
      case Kind::kInt32:
        out->Bits(Load<uint32_t>(value) ^ 0x80000000u, 32);
        return true;
      case Kind::kUInt32:
        out->Bits(Load<uint32_t>(value), 32);
        return true;
      case Kind::kInt64:
      case Kind::kUInt64: {
        // Stored low word first; the high word decides first, signed for FLDTYPE_INT64.
        uint64_t high = Load<uint32_t>(value + 4);
        if (plan.kind == Kind::kInt64) high ^= 0x80000000u;
        out->Bits(high << 32 | Load<uint32_t>(value), 64);
        return true;
      }
      case Kind::kFloat: {
        const double x = Load<double>(value);
        if (isnan(x)) return false;
        // -0 and 0 are equal; negatives in reverse magnitude order below the positives.
        uint64_t bits = 0;
        if (x != 0) bits = Load<uint64_t>(value);
        bits = (bits >> 63) != 0 ? ~bits : bits | uint64_t{1} << 63;
        out->Bits(bits, 64);
        return true;
      }
      case Kind::kBcd:
        if (plan.length < 2) {
          out->Bytes(value, plan.length);
          return true;
        }
        // The larger header word first; among equal words (one sign) the digits, larger
        // magnitudes first when negative.
        out->Bits(~LoadLe16(value) & 0xFFFFu, 16);
        if ((value[1] & 0x80) != 0) out->invert = !out->invert;
        out->Bytes(value + 2, plan.length - 2);
        out->invert = plan.descending;
        return true;
      case Kind::kBytes:
        out->Bytes(value, plan.length);
        return true;
      case Kind::kVarBytes: {
        if (plan.length < 2) return true;
        // The data padded with zeros, then the count: a value that a longer one extends with
        // zero bytes still sorts first.
        const size_t n = FLDObj::CountedSize(value, plan.length);
        out->Bytes(value + 2, n);
        out->Zeros((plan.length - 2 - n) * 8);
        out->Bits(n, 16);
        return true;
      }
      case Kind::kString:
        return EncodeString(plan, value, out);
      case Kind::kUnicode:
        return EncodeUnicode(plan, value, out);
    }
    return false;
  }

  // Makes a sort key into key_ with make(out, capacity); false when it cannot be made.
  template <typename Make>
  bool MakeKey(const Make& make, size_t* length) {
    if (key_.size == 0 && !key_.Reserve(256)) return false;
    int32_t n = make(key_.data, key_.size);
    if (n > 0 && static_cast<size_t>(n) > key_.size) {
      if (!key_.Reserve(static_cast<size_t>(n))) return false;
      n = make(key_.data, key_.size);
    }
    if (n <= 0 || static_cast<size_t>(n) > key_.size) return false;
    *length = static_cast<size_t>(n);
    return true;
  }

  bool EncodeString(const FieldPlan& plan, const unsigned char* value, BitWriter* out) {
    const char* text = reinterpret_cast<const char*>(value);
    const size_t n = strnlen(text, plan.length);
    size_t length = 0;
    if (!MakeKey(
            [&](unsigned char* to, size_t room) {
              return plan.plainText ? PlainSortKey(plan.collation, text, n, to, room)
                                     : SortKeyA(plan.collation, text, n, to, room);
            },
            &length))
      return false;
    if (!out->Reserve(length)) return false;
    out->Bytes(key_.data, length);
    return true;
  }

  bool EncodeUnicode(const FieldPlan& plan, const unsigned char* value, BitWriter* out) {
    const size_t n = FLDObj::CountedSize(value, plan.length);
    const unsigned char* data = value + 2;
    char16_t units[kMaxUnits];
    const size_t count = n / 2 < kMaxUnits ? n / 2 : kMaxUnits;
    for (size_t i = 0; i < count; ++i)
      units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    size_t length = 0;
    if (!MakeKey(
            [&](unsigned char* to, size_t room) {
              return SortKeyUtf16(plan.collation, units, count, to, room);
            },
            &length))
      return false;
    // Case-sensitive text that collates equal is ordered by its raw bytes, the shorter first:
    // bytes 0 and 1 escaped as 01 01 and 01 02, then a 00 that ends them.
    if (!out->Reserve(length + (plan.caseInsensitive ? 0 : 2 * n + 1))) return false;
    out->Bytes(key_.data, length);
    if (plan.caseInsensitive) return true;
    for (size_t i = 0; i < n; ++i) {
      if (data[i] >= 2) {
        out->Bits(data[i], 8);
      } else {
        out->Bits(0x0101u + data[i], 16);
      }
    }
    out->Bits(0, 8);
    return true;
  }

  const DSBASE* dataset_;
  const FieldPlan* plans_;
  Scratch key_;
};

uint64_t LoadBigEndian(const unsigned char* p, size_t n) {
  uint64_t value = 0;
  if (n >= 8) {
    for (size_t i = 0; i < 8; ++i)
      value = value << 8 | p[i];
    return value;
  }
  for (size_t i = 0; i < 8; ++i)
    value = value << 8 | (i < n ? p[i] : 0);
  return value;
}

// Slots of the sort: a record number with its key, or with the key's first bytes and where the rest
// lies. Slot 0 holds the smallest key and slot count + 1 the largest (the sentinels).
struct Slot64 {  // keys of up to 64 bits
  uint64_t key;
  uint32_t rec;
};
struct Slot128 {  // keys of up to 128 bits
  uint64_t high;
  uint64_t low;
  uint32_t rec;
};
struct SlotLong {  // longer keys: the first 24 bytes, then the rest at offset in the key store
  uint64_t high;
  uint64_t middle;
  uint64_t low;
  uint32_t rec;
  uint32_t offset;
};

// Key bytes held in a SlotLong.
constexpr size_t kInSlot = 24;
// Records whose leading fields are sampled to choose how a key with strings is sorted.
constexpr uint32_t kLeadSample = 4096;

// A block of n slots from the block allocator, freed on leaving.
template <typename Slot>
struct SlotBlock {
  explicit SlotBlock(size_t n) : slot(static_cast<Slot*>(BlockAlloc(n * sizeof(Slot)))) {}
  ~SlotBlock() { BlockFree(slot); }
  Slot* slot;
};

// The sort over build keys: fills the slots with fill(slot, p, key bytes) for every entry,
// sorts, and writes the entries back.
class KeySort {
 public:
  KeySort(DSIDX* index, Encoder* encoder, uint32_t fields)
      : index_(index), encoder_(encoder), fields_(fields) {}

  // Whether a sample of the records shows three with equal leads (the first 64 bits of the codes
  // of the first leadFields fields): a sign of large groups of records that the handlers would
  // compare often. Answers true when it cannot tell.
  bool LargeLeadGroups(uint32_t leadFields) {
    const uint32_t count = index_->entries.Count();
    const uint32_t n = count < kLeadSample ? count : kLeadSample;
    SlotBlock<uint64_t> sample(n);
    if (sample.slot == nullptr) return true;
    BitWriter writer;
    const uint32_t step = count / n;
    for (uint32_t k = 0; k < n; ++k) {
      if (!encoder_->Encode(index_->entries.At(1 + k * step), &writer, leadFields)) return true;
      sample.slot[k] = LoadBigEndian(writer.Data(), writer.Size());
    }
    std::sort(sample.slot, sample.slot + n);
    for (uint32_t k = 2; k < n; ++k)
      if (sample.slot[k] == sample.slot[k - 2]) return true;
    return false;
  }

  enum Outcome { kSorted, kTooManyTies, kNoKeys };

  // The leads alone in the slots (the first 64 bits of the codes of the first leadFields fields);
  // records with equal leads are compared by the handlers. Gives up
  // (entries untouched) once the handlers have compared more than about twice as many pairs as
  // there are records: the groups of equal leads are larger than the sample showed.
  Outcome LeadThenHandlers(uint32_t leadFields) {
    const uint32_t count = index_->entries.Count();
    SlotBlock<Slot64> block(size_t{count} + 2);
    if (block.slot == nullptr) return kNoKeys;
    Slot64* slot = block.slot;
    BitWriter writer;
    for (uint32_t p = 1; p <= count; ++p) {
      const uint32_t rec = index_->entries.At(p);
      if (!encoder_->Encode(rec, &writer, leadFields)) return kNoKeys;
      slot[p] = Slot64{LoadBigEndian(writer.Data(), writer.Size()), rec};
    }
    slot[0] = Slot64{0, 0};
    slot[count + 1] = Slot64{~uint64_t{0}, kTopSentinel};
    const DSIDX* index = index_;
    uint64_t ties = 2 * uint64_t{count} + 64;
    // Once out of ties every comparison answers "not before", which ends the sort quickly.
    buildkeys::SortSlots(slot, count, [index, &ties](const Slot64& a, const Slot64& b) {
      if (a.key != b.key) return a.key < b.key;
      if (ties == 0) return false;
      --ties;
      return index->SortCompare(a.rec, b.rec) > 0;  // the sentinels included
    });
    if (ties == 0) return kTooManyTies;
    Store(slot);
    return kSorted;
  }

  // Keys of up to 32 bits travel in the high half of one 64-bit word with the record number in
  // the low half.
  bool Short(size_t bytes) {
    const uint32_t count = index_->entries.Count();
    SlotBlock<uint64_t> block(size_t{count} + 2);
    if (block.slot == nullptr) return false;
    uint64_t* slot = block.slot;
    if (!Fill([&](uint32_t p, uint32_t rec, const unsigned char* key) {
          slot[p] = (LoadBigEndian(key, bytes) & 0xFFFFFFFF00000000u) | rec;
        }))
      return false;
    slot[0] = 0;
    slot[count + 1] = ~uint64_t{0};
    buildkeys::SortSlots(slot, count, [](uint64_t a, uint64_t b) { return (a >> 32) < (b >> 32); });
    for (uint32_t p = 1; p <= count; ++p)
      index_->entries.Set(p, static_cast<uint32_t>(slot[p]));
    return true;
  }

  bool Word(size_t bytes) {
    const uint32_t count = index_->entries.Count();
    SlotBlock<Slot64> block(size_t{count} + 2);
    if (block.slot == nullptr) return false;
    Slot64* slot = block.slot;
    if (!Fill([&](uint32_t p, uint32_t rec, const unsigned char* key) {
          slot[p] = Slot64{LoadBigEndian(key, bytes), rec};
        }))
      return false;
    slot[0] = Slot64{0, 0};
    slot[count + 1] = Slot64{~uint64_t{0}, kTopSentinel};
    buildkeys::SortSlots(slot, count,
                         [](const Slot64& a, const Slot64& b) { return a.key < b.key; });
    return Store(slot);
  }

  bool TwoWords(size_t bytes) {
    const uint32_t count = index_->entries.Count();
    SlotBlock<Slot128> block(size_t{count} + 2);
    if (block.slot == nullptr) return false;
    Slot128* slot = block.slot;
    if (!Fill([&](uint32_t p, uint32_t rec, const unsigned char* key) {
          slot[p] = Slot128{LoadBigEndian(key, bytes), LoadBigEndian(key + 8, bytes - 8), rec};
        }))
      return false;
    slot[0] = Slot128{0, 0, 0};
    slot[count + 1] = Slot128{~uint64_t{0}, ~uint64_t{0}, kTopSentinel};
    buildkeys::SortSlots(slot, count, [](const Slot128& a, const Slot128& b) {
      return a.high != b.high ? a.high < b.high : a.low < b.low;
    });
    return Store(slot);
  }

  // Keys of any length: the first 24 bytes in the slot; the key's 32-bit length and its bytes
  // after the first 24 in one store of keys.
  bool Long() {
    const uint32_t count = index_->entries.Count();
    SlotBlock<SlotLong> block(size_t{count} + 2);
    if (block.slot == nullptr) return false;
    SlotLong* slot = block.slot;
    Scratch store;
    size_t used = 0;
    bool stored = true;
    if (!Fill([&](uint32_t p, uint32_t rec, const unsigned char* key, size_t size) {
          const size_t rest = size > kInSlot ? size - kInSlot : 0;
          const size_t need = used + 4 + rest;
          if (need > UINT32_MAX || size > UINT32_MAX) stored = false;
          if (!stored) return;
          // The first key sizes the store for keys like it; longer ones grow it by half.
          const size_t room = store.size == 0 ? need + size_t{count} * (4 + rest) : need + need / 2;
          if (need > store.size && !store.Reserve(room + 64)) {
            stored = false;
            return;
          }
          const uint32_t length = static_cast<uint32_t>(size);
          memcpy(store.data + used, &length, 4);
          memcpy(store.data + used + 4, key + kInSlot, rest);
          const uint64_t middle = size > 8 ? LoadBigEndian(key + 8, size - 8) : 0;
          const uint64_t low = size > 16 ? LoadBigEndian(key + 16, size - 16) : 0;
          slot[p] = SlotLong{LoadBigEndian(key, size), middle, low, rec, static_cast<uint32_t>(used)};
          used = need;
        }) ||
        !stored)
      return false;
    slot[0] = SlotLong{0, 0, 0, 0, 0};
    slot[count + 1] = SlotLong{~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, kTopSentinel, 0};
    const unsigned char* keys = store.data;
    buildkeys::SortSlots(slot, count, [keys](const SlotLong& a, const SlotLong& b) {
      if (a.high != b.high) return a.high < b.high;
      if (a.middle != b.middle) return a.middle < b.middle;
      if (a.low != b.low) return a.low < b.low;
      // The sentinels as the handlers' comparison takes them: record 0 before everything,
      // 0xFFFFFFFF after everything.
      if (a.rec == 0 || b.rec == kTopSentinel) return a.rec != b.rec;
      if (b.rec == 0 || a.rec == kTopSentinel) return false;
      uint32_t la, lb;
      memcpy(&la, keys + a.offset, 4);
      memcpy(&lb, keys + b.offset, 4);
      const uint32_t shorter = la < lb ? la : lb;
      if (shorter > kInSlot) {
        const int c = memcmp(keys + a.offset + 4, keys + b.offset + 4, shorter - kInSlot);
        if (c != 0) return c < 0;
      }
      return la < lb;
    });
    return Store(slot);
  }

 private:
  // Encodes every entry's record and hands it to fill: fill(p, rec, key) or fill(p, rec, key,
  // size).
  template <typename Sink>
  bool Fill(const Sink& fill) {
    BitWriter writer;
    const uint32_t count = index_->entries.Count();
    for (uint32_t p = 1; p <= count; ++p) {
      const uint32_t rec = index_->entries.At(p);
      if (!encoder_->Encode(rec, &writer, fields_)) return false;
      if constexpr (std::is_invocable_v<Sink, uint32_t, uint32_t, const unsigned char*, size_t>) {
        fill(p, rec, writer.Data(), writer.Size());
      } else {
        fill(p, rec, writer.Data());
      }
    }
    return true;
  }

  template <typename Slot>
  bool Store(const Slot* slot) {
    const uint32_t count = index_->entries.Count();
    for (uint32_t p = 1; p <= count; ++p)
      index_->entries.Set(p, slot[p].rec);
    return true;
  }

  DSIDX* index_;
  Encoder* encoder_;
  uint32_t fields_;
};

}  // namespace

bool SortByBuildKeys(DSIDX* index) {
  const DSBASE* dataset = index->dataset;
  const uint32_t fields = index->desc.fieldCount;
  FieldPlan plans[DS_MAX_KEY_FIELDS];
  bool fixed = true;
  size_t bits = 0;
  for (uint32_t i = 0; i < fields; ++i) {
    const DSFLDDesc& field = dataset->fieldDescs[index->desc.fields[i] - 1];
    FieldPlan& plan = plans[i];
    plan.kind = KindOf(field.fieldType);
    plan.field = index->desc.fields[i];
    plan.length = field.length;
    plan.descending = index->desc.descending[i] != 0;
    plan.caseInsensitive = index->desc.caseInsensitive[i] != 0;
    plan.blanks = false;
    plan.plainText = false;
    if (plan.kind == Kind::kString || plan.kind == Kind::kUnicode) {
      fixed = false;
      if (!OpenSortKeys(dataset->locale, plan.caseInsensitive ? NORM_IGNORECASE : 0,
                        &plan.collation))
        return false;
    }
  }
  // Blank indicator bits only for the fields that have blanks. An 8-bit string field whose every
  // value is plain text (see platform/sortkey.h) takes the short keys made without ICU.
  for (uint32_t i = 0; i < fields; ++i)
    plans[i].plainText = plans[i].kind == Kind::kString;
  const uint32_t count = index->entries.Count();
  for (uint32_t p = 1; p <= count; ++p) {
    const uint32_t rec = index->entries.At(p);
    const uint8_t* blanks = dataset->BlankRow(rec);
    for (uint32_t i = 0; i < fields; ++i) {
      FieldPlan& plan = plans[i];
      const bool blank = blanks[plan.field - 1] != BLANK_NONE;
      plan.blanks |= blank;
      if (plan.plainText && !blank) {
        const char* text = reinterpret_cast<const char*>(dataset->StoredValue(rec, plan.field));
        plan.plainText = PlainText(plan.collation, text, strnlen(text, plan.length));
      }
    }
  }
  for (uint32_t i = 0; i < fields; ++i)
    bits += plans[i].Bits() + (plans[i].blanks ? 1 : 0);

  Encoder encoder(dataset, plans);
  KeySort sort(index, &encoder, fields);
  const size_t bytes = (bits + 7) / 8;
  if (fixed && bits <= 32) return sort.Short(bytes);
  if (fixed && bits <= 64) return sort.Word(bytes);
  if (fixed && bits <= 128) return sort.TwoWords(bytes);
  // Fixed-width fields before the first string field: when few records share their values, and
  // in small groups, the slots hold those fields alone and the handlers compare the few records
  // whose leads are equal, which costs less than a string sort key for every record.
  uint32_t leadFields = 0;
  size_t leadBits = 0;
  for (; leadFields < fields && plans[leadFields].Bits() != 0; ++leadFields)
    leadBits += plans[leadFields].Bits() + (plans[leadFields].blanks ? 1 : 0);
  // When every string field takes the plain keys, which cost little to make, the slots hold the
  // first 64 bits of the whole key instead, and the same holds for them.
  bool plainStrings = true;
  for (uint32_t i = 0; i < fields; ++i)
    plainStrings &= plans[i].Bits() != 0 || plans[i].plainText;
  const uint32_t inSlot = plainStrings ? fields : leadFields;
  if (inSlot > 0 && (plainStrings || leadBits <= 64) && !sort.LargeLeadGroups(inSlot)) {
    const KeySort::Outcome outcome = sort.LeadThenHandlers(inSlot);
    if (outcome != KeySort::kTooManyTies) return outcome == KeySort::kSorted;
  }
  return sort.Long();
}

void FenceCoder::Prepare(const DSIDX& index) {
  mode_ = Mode::kNone;
  if (index.desc.fieldCount == 0) return;
  const DSFLDDesc& field = index.dataset->fieldDescs[index.desc.fields[0] - 1];
  descending_ = index.desc.descending[0] != 0;
  switch (KindOf(field.fieldType)) {
    case Kind::kByte:
      mode_ = Mode::kUnsigned;
      width_ = 1;
      break;
    case Kind::kUInt16:
      mode_ = Mode::kUnsigned;
      width_ = 2;
      break;
    case Kind::kUInt32:
      mode_ = Mode::kUnsigned;
      width_ = 4;
      break;
    case Kind::kInt16:
      mode_ = Mode::kSigned;
      width_ = 2;
      break;
    case Kind::kInt32:
      mode_ = Mode::kSigned;
      width_ = 4;
      break;
    case Kind::kString: {
      const FLDString* handler = static_cast<const FLDString*>(index.keyHandlers[0]);
      if (OpenSortKeys(handler->locale, handler->caseInsensitive != 0 ? NORM_IGNORECASE : 0,
                       &collation_)) {
        mode_ = Mode::kString;
        width_ = field.length;
      }
      break;
    }
    default:
      break;
  }
}

IndexEntries::Fence FenceCoder::Code(const void* value) const {
  if (mode_ == Mode::kNone) return IndexEntries::kNoFence;
  // {0, 0} for a blank; values from {1, 0}, their high word at most 2^56.
  uint64_t code = 0;
  uint64_t prefix[2] = {0, 0};
  if (value != nullptr) {
    const unsigned char* bytes = static_cast<const unsigned char*>(value);
    switch (mode_) {
      case Mode::kUnsigned:
        code = width_ == 1 ? bytes[0] : width_ == 2 ? Load<uint16_t>(bytes) : Load<uint32_t>(bytes);
        break;
      case Mode::kSigned:
        code = width_ == 2 ? uint64_t{Load<uint16_t>(bytes) ^ 0x8000u}
                           : uint64_t{Load<uint32_t>(bytes) ^ 0x80000000u};
        break;
      default: {
        const char* text = reinterpret_cast<const char*>(bytes);
        if (!PlainPrefix(collation_, text, strnlen(text, width_), prefix))
          return IndexEntries::kNoFence;
        code = prefix[0];
        break;
      }
    }
    ++code;
  }
  if (descending_) return IndexEntries::Fence{(uint64_t{1} << 57) - code, ~prefix[1]};
  return IndexEntries::Fence{code, prefix[1]};
}
