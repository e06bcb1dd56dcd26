// Round trips: random datasets of every field type, with rows loaded unlogged, then random
// inserts, modifications, deletions, undos and acceptances (repeated keys, blanks, empty values,
// BLOBs) are saved, loaded into a new dataset and saved again. The second packet saves as itself
// and equals the first unless the default order was keyed through CreateIndex, and the loaded
// dataset must match the original slot by slot: statuses, values, the default order's keys, the
// change index, and every undo step that follows.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "changelog/dslog.h"
#include "index/dsidx.h"
#include "packet_support.h"
#include "store/blobs.h"

namespace {

using testsupport::Append;
using testsupport::Bytes;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::Hex;
using testsupport::Resave;
using testsupport::Save;

constexpr uint8_t kInvisible = RECSTAT_SUPERSEDED | RECSTAT_DELETED | RECSTAT_UNUSED;

// Every field type, with widths on both sides of the prefix boundary, and a BCD field declared
// without a precision.
std::vector<DSFLDDesc> TypePool() {
  return {Field("s", FLDTYPE_STRING, 6),       Field("sl", FLDTYPE_STRING, 254),
          Field("dt", FLDTYPE_DATE),           Field("b", FLDTYPE_BLOB),
          Field("b16", FLDTYPE_BOOL16),        Field("i16", FLDTYPE_INT16),
          Field("f", FLDTYPE_FLOAT),           Field("bcd", FLDTYPE_BCD, 9, 3),
          Field("by", FLDTYPE_BYTES, 5),       Field("tm", FLDTYPE_TIME),
          Field("ts", FLDTYPE_TIMESTAMP),      Field("u16", FLDTYPE_UINT16),
          Field("u32", FLDTYPE_UINT32),        Field("f10", FLDTYPE_FLOAT10),
          Field("vb", FLDTYPE_VARBYTES, 7),    Field("vbl", FLDTYPE_VARBYTES, 253),
          Field("i8", FLDTYPE_INT8),           Field("u8", FLDTYPE_UINT8),
          Field("b8", FLDTYPE_BOOL8),          Field("b32", FLDTYPE_BOOL32),
          Field("i64", FLDTYPE_INT64),         Field("u64", FLDTYPE_UINT64),
          Field("uc", FLDTYPE_UNICODE, 8),     Field("bcd2", FLDTYPE_BCD, 4, 0),
          Field("bcd0", FLDTYPE_BCD, 0, 0)};
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }

  // A record buffer of random values: repeated small keys in field 1, blanks, empty values.
  std::vector<unsigned char> Record(DSBASE* ds) {
    std::vector<unsigned char> record(ds->recordSize, 0);
    for (uint32_t k = 1; k <= ds->fieldCount; ++k) {
      const DSFLDDesc& desc = ds->fieldDescs[k - 1];
      if (k > 1 && Chance(15)) {
        ds->PutBlank(record.data(), 0, k, BLANK_NULL);
        continue;
      }
      std::vector<uint8_t> value(desc.length + 2, 0);
      switch (desc.fieldType) {
        case FLDTYPE_STRING: {
          const uint32_t n = Chance(20) ? 0 : Below(desc.width + 1);
          for (uint32_t i = 0; i < n; ++i)
            value[i] = static_cast<uint8_t>('a' + Below(3));
          break;
        }
        case FLDTYPE_VARBYTES:
        case FLDTYPE_UNICODE: {
          const uint16_t n = static_cast<uint16_t>(Chance(20) ? 0 : Below(desc.width + 1));
          memcpy(value.data(), &n, 2);
          for (uint32_t i = 0; i < n; ++i)
            value[2 + i] = static_cast<uint8_t>(Below(256));
          break;
        }
        case FLDTYPE_BLOB: {
          std::vector<uint8_t> blob(Chance(20) ? 0 : Below(600));
          for (uint8_t& byte : blob)
            byte = static_cast<uint8_t>(Below(256));
          ds->PutBlob(record.data(), k, 0, blob.data(), static_cast<uint32_t>(blob.size()));
          continue;
        }
        case FLDTYPE_BCD: {
          value[0] = static_cast<uint8_t>(desc.width);
          value[1] = static_cast<uint8_t>(desc.decimals | (Chance(30) ? 0x80 : 0));
          for (uint32_t d = 0; d < desc.width; ++d)
            value[2 + d / 2] |= static_cast<uint8_t>(Below(10) << (d % 2 == 0 ? 4 : 0));
          break;
        }
        default:
          if (k == 1) {
            value[0] = static_cast<uint8_t>(Below(5));  // repeated keys
          } else {
            // The 8-bit types hold their value in the first of their two bytes.
            const bool small = desc.fieldType == FLDTYPE_INT8 || desc.fieldType == FLDTYPE_UINT8 ||
                               desc.fieldType == FLDTYPE_BOOL8;
            for (uint32_t i = 0; i < (small ? 1 : desc.length); ++i)
              value[i] = static_cast<uint8_t>(Chance(50) ? 0 : Below(256));
          }
          break;
      }
      EXPECT_EQ(ds->PutField(record.data(), k, value.data()), ERR_NONE);
    }
    return record;
  }

  // A visible record, or 0.
  uint32_t Visible(DSBASE* ds) {
    std::vector<uint32_t> visible;
    for (uint32_t r = 1; r < ds->nextRecordNumber; ++r)
      if ((ds->recordStatus[r - 1] & kInvisible) == 0) visible.push_back(r);
    return visible.empty() ? 0 : visible[Below(static_cast<uint32_t>(visible.size()))];
  }

 private:
  std::mt19937 rng_;
};

// Builds a random dataset in ds.
void MakeRandom(Generator& gen, Dataset& ds) {
  std::vector<DSFLDDesc> pool = TypePool();
  std::vector<DSFLDDesc> fields = {Field("k", FLDTYPE_INT32)};
  if (gen.Chance(30)) {
    fields[0].subType = FLDSUBTYPE_AUTOINC;
    fields[0].attributes = FLDATTR_READONLY;  // what "Autoinc" gives a loaded field
  }
  const uint32_t extra = 1 + gen.Below(7);
  for (uint32_t i = 0; i < extra; ++i) {
    DSFLDDesc field = pool[gen.Below(static_cast<uint32_t>(pool.size()))];
    snprintf(field.name, sizeof field.name, "f%u", i);
    if (gen.Chance(10)) field.attributes = FLDATTR_REQUIRED;
    fields.push_back(field);
  }
  ASSERT_EQ(ds->Create(static_cast<uint32_t>(fields.size()), fields.data(), "r"), ERR_NONE);
  if (gen.Chance(50)) {
    DSIDXDesc order = testsupport::IndexDesc("DEFAULT_ORDER", {1});
    if (gen.Chance(50) && fields[1].fieldType != FLDTYPE_BLOB) {
      order.fieldCount = 2;
      order.fields[1] = 2;
      order.descending[1] = 1;
    }
    ASSERT_EQ(ds->CreateIndex(&order), ERR_NONE);
  }
  if (gen.Chance(40)) {
    const uint8_t note[] = {'n', 'o', 't', 'e'};
    ASSERT_EQ(ds->AddOptParameter(0, "NOTE", 0x00490001, 4, note), ERR_NONE);
    ASSERT_EQ(ds->AddOptParameter(2, "HINT", 0x000B0002, 2, note), ERR_NONE);
  }
  ASSERT_EQ(ds->SetPropA(DSPROP_LOG_CHANGES, 0), ERR_NONE);
  for (uint32_t i = gen.Below(8); i > 0; --i)
    ASSERT_EQ(ds->InsertRecord(gen.Record(ds.get()).data(), nullptr), ERR_NONE);
  ASSERT_EQ(ds->SetPropA(DSPROP_LOG_CHANGES, 1), ERR_NONE);
  for (uint32_t i = gen.Below(30); i > 0; --i) {
    const uint32_t pick = gen.Below(100);
    const uint32_t rec = gen.Visible(ds.get());
    if (pick < 45 || rec == 0) {
      ASSERT_EQ(ds->InsertRecord(gen.Record(ds.get()).data(), nullptr), ERR_NONE);
    } else if (pick < 75) {
      ASSERT_EQ(ds->ModifyRecord(rec, gen.Record(ds.get()).data(), nullptr), ERR_NONE);
    } else if (pick < 90) {
      ASSERT_EQ(ds->DeleteRecord(rec), ERR_NONE);
    } else if (pick < 97) {
      ds->UndoLastChange(nullptr);
    } else {
      ASSERT_EQ(ds->AcceptChanges(), ERR_NONE);
    }
  }
}

// Slot a of the original and slot b of the loaded dataset hold the same status and values.
void ExpectSameSlot(DSBASE* a, uint32_t ra, DSBASE* b, uint32_t rb) {
  ASSERT_EQ(a->recordStatus[ra - 1], b->recordStatus[rb - 1]) << "slot " << ra;
  for (uint32_t k = 1; k <= a->fieldCount; ++k) {
    const DSFLDDesc& desc = a->fieldDescs[k - 1];
    uint8_t blankA = a->BlankRow(ra)[k - 1], blankB = b->BlankRow(rb)[k - 1];
    const uint8_t* va = a->StoredValue(ra, k);
    const uint8_t* vb = b->StoredValue(rb, k);
    if (desc.fieldType == FLDTYPE_BLOB) {
      // Handles differ; contents count, and a BLOB without bytes travels as a blank.
      uint32_t ha = 0, hb = 0, la = 0, lb = 0;
      const uint8_t* da = nullptr;
      const uint8_t* db = nullptr;
      memcpy(&ha, va, 4);
      memcpy(&hb, vb, 4);
      if (blankA == BLANK_NONE && (ha == 0 || a->blobStore->Get(ha, &da, &la) != ERR_NONE || la == 0))
        blankA = BLANK_NULL;
      if (blankA != BLANK_NONE) {
        EXPECT_EQ(blankB, blankA) << "slot " << ra << " field " << k;
        continue;
      }
      ASSERT_EQ(blankB, BLANK_NONE);
      ASSERT_EQ(b->blobStore->Get(hb, &db, &lb), ERR_NONE);
      EXPECT_EQ(Bytes(da, da + la), Bytes(db, db + lb)) << "slot " << ra << " field " << k;
      continue;
    }
    if ((desc.fieldType == FLDTYPE_VARBYTES || desc.fieldType == FLDTYPE_UNICODE) &&
        blankA == BLANK_NONE && va[0] == 0 && va[1] == 0)
      blankA = BLANK_NULL;  // an empty value travels as a blank
    EXPECT_EQ(blankB, blankA) << "slot " << ra << " field " << k;
    if (blankA == BLANK_NONE) {
      EXPECT_EQ(Bytes(va, va + desc.length), Bytes(vb, vb + desc.length))
          << "slot " << ra << " field " << k;
    }
  }
}

// The index's entries as record numbers of the original (through map for the loaded one).
std::vector<uint32_t> Records(const DSIDX* index, const std::vector<uint32_t>& map = {}) {
  std::vector<uint32_t> records;
  for (uint32_t p = 1; p <= index->entries.Count(); ++p) {
    const uint32_t rec = index->entries.At(p);
    records.push_back(map.empty() ? rec : map[rec]);
  }
  return records;
}

// The key of each entry of a keyed default order, in order: blank indicators and bytes.
std::vector<Bytes> Keys(DSBASE* ds) {
  std::vector<Bytes> keys;
  const DSIDX* order = ds->defaultOrder;
  for (uint32_t p = 1; p <= order->entries.Count(); ++p) {
    const uint32_t rec = order->entries.At(p);
    Bytes key;
    for (uint32_t i = 0; i < order->desc.fieldCount; ++i) {
      const uint32_t field = order->desc.fields[i];
      key.push_back(ds->BlankRow(rec)[field - 1]);
      const uint8_t* v = ds->StoredValue(rec, field);
      const uint32_t type = ds->fieldDescs[field - 1].fieldType;
      if ((type == FLDTYPE_VARBYTES || type == FLDTYPE_UNICODE) && v[0] == 0 && v[1] == 0)
        key.back() = BLANK_NULL;  // an empty value travels as a blank
      if (key.back() == BLANK_NONE) key.insert(key.end(), v, v + ds->fieldDescs[field - 1].length);
    }
    keys.push_back(key);
  }
  return keys;
}

void ExpectSameDatasets(DSBASE* a, DSBASE* b, const std::vector<uint32_t>& toLoaded,
                        const std::vector<uint32_t>& toOriginal) {
  ASSERT_EQ(a->liveRecordCount, b->liveRecordCount);
  for (uint32_t r = 1; r < a->nextRecordNumber; ++r)
    if (toLoaded[r] != 0) ExpectSameSlot(a, r, b, toLoaded[r]);
  std::vector<uint32_t> ordered = Records(a->defaultOrder);
  std::vector<uint32_t> loaded = Records(b->defaultOrder, toOriginal);
  // The keys come in the same order; records of equal keys, and the records of an order without
  // a key, stand in the order of their arrival, which a packet does not carry.
  EXPECT_EQ(Keys(a), Keys(b));
  std::sort(ordered.begin(), ordered.end());
  std::sort(loaded.begin(), loaded.end());
  EXPECT_EQ(ordered, loaded);
  EXPECT_EQ(Records(a->changeIndex), Records(b->changeIndex, toOriginal));
}

TEST(RoundTrip, RandomDatasets) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    Dataset a;
    MakeRandom(gen, a);
    if (::testing::Test::HasFatalFailure()) return;
    const Bytes first = Save(a.get());
    Dataset b;
    ASSERT_EQ(Append(b.get(), first), ERR_NONE);
    // A default order keyed through CreateIndex travels among the built-in parameters; the
    // loaded dataset keeps it as a parameter of the host's, written after them.
    const Bytes second = Save(b.get());
    if (a->defaultOrderKeyed == 0) {
      EXPECT_EQ(Hex(second), Hex(first));
    }
    EXPECT_EQ(Hex(Resave(second)), Hex(second));

    // Slots map one to one, unless an empty log let the unused slots be left out.
    const bool everySlot = a->changeLog->logCount > 0;
    std::vector<uint32_t> toLoaded(a->nextRecordNumber + 1, 0), toOriginal(1, 0);
    for (uint32_t r = 1; r < a->nextRecordNumber; ++r) {
      if (!everySlot && (a->recordStatus[r - 1] & RECSTAT_UNUSED) != 0) continue;
      toOriginal.push_back(r);
      toLoaded[r] = static_cast<uint32_t>(toOriginal.size() - 1);
    }
    ASSERT_EQ(b->nextRecordNumber, toOriginal.size());
    // The loaded change index lists the changes in log order; the original's also remembers the
    // order of changes since undone, which no packet carries. From the same start, both must then
    // follow every undo step alike.
    ASSERT_EQ(a->changeIndex->Build(nullptr, nullptr), ERR_NONE);
    ExpectSameDatasets(a.get(), b.get(), toLoaded, toOriginal);
    if (::testing::Test::HasFailure()) return;

    // Every undo step goes the same way in both.
    for (;;) {
      uint32_t undoneA = 0, undoneB = 0;
      const DSStatus sa = a->UndoLastChange(&undoneA);
      const DSStatus sb = b->UndoLastChange(&undoneB);
      ASSERT_EQ(sa, sb);
      if (sa != ERR_NONE) break;
      EXPECT_EQ(undoneA, toOriginal[undoneB]);
      ExpectSameDatasets(a.get(), b.get(), toLoaded, toOriginal);
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(Hex(Resave(Save(a.get()))), Hex(Save(b.get())));
  }
}

}  // namespace
