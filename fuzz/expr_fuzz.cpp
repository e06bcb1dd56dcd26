// Compiler and evaluator on arbitrary bytes. The first byte chooses how the rest is taken: a
// filter block, a constraint or default in its envelope, or an aggregate. What compiles is run
// against records of a fixed layout: one made of the input's own bytes and a few drawn from it,
// each in a buffer of exactly the record's size, and the root value is read in full.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "expr/canexpr.h"
#include "store/dsbase.h"
#include "support/kestrel.h"

namespace {

struct Layout {
  DSBASE* ds = nullptr;
  std::vector<QFieldEntry> table;

  Layout() {
    ds = static_cast<DSBASE*>(testsupport::NewDataset());
    const struct {
      const char* name;
      uint32_t type, width, decimals;
    } fields[] = {{"Qty", FLDTYPE_INT32, 0, 0},     {"Small", FLDTYPE_INT16, 0, 0},
                  {"Name", FLDTYPE_STRING, 12, 0},  {"Price", FLDTYPE_FLOAT, 0, 0},
                  {"Amount", FLDTYPE_BCD, 10, 2},   {"Born", FLDTYPE_DATE, 0, 0},
                  {"At", FLDTYPE_TIME, 0, 0},       {"Stamp", FLDTYPE_TIMESTAMP, 0, 0},
                  {"Flag", FLDTYPE_BOOL16, 0, 0},   {"Raw", FLDTYPE_BYTES, 4, 0},
                  {"Memo", FLDTYPE_BLOB, 0, 0},     {"Code", FLDTYPE_STRING, 3, 0},
                  {"Wide", FLDTYPE_INT64, 0, 0}};
    std::vector<DSFLDDesc> descs;
    for (const auto& f : fields) {
      DSFLDDesc d;
      memset(&d, 0, sizeof d);
      strncpy(d.name, f.name, sizeof d.name - 1);
      d.fieldType = f.type;
      d.width = f.width;
      d.decimals = f.decimals;
      descs.push_back(d);
    }
    ds->Create(static_cast<uint32_t>(descs.size()), descs.data(), "fuzz");
    table.resize(ds->fieldCount);
    QBuildFieldTable(ds->fieldDescs, ds->fieldCount, table.data());
  }
};

uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

void Run(QCanExpr* e, const Layout& layout, const uint8_t* data, size_t size, int aggregate) {
  uint32_t recordSize = layout.ds->recordSize;
  uint64_t seed = size;
  for (size_t i = 0; i < size; ++i) seed = Mix(seed + data[i]);
  volatile uint8_t sink = 0;
  for (int round = 0; round < 4; ++round) {
    std::vector<unsigned char> record(recordSize);
    for (uint32_t i = 0; i < recordSize; ++i) {
      if (round == 0) {
        record[i] = size != 0 ? data[i % size] : 0;
      } else {
        seed = Mix(seed + i);
        record[i] = static_cast<unsigned char>(seed);
      }
    }
    // Blank indicators: mostly 0, sometimes 1 or 2.
    for (uint32_t f = 0; f < layout.ds->fieldCount; ++f) {
      unsigned char& ind = record[layout.ds->fieldDescs[f].nullOffset];
      ind = ind % 5 < 3 ? 0 : ind % 5 - 2;
    }
    if (aggregate) {
      QEvaluateAggregate(e, 1 + round % 3, record.data());
    } else {
      QEvaluateFilter(e, record.data());
    }
    const unsigned char* v = QRootValue(e);
    if (v != nullptr)
      for (uint32_t i = 0; i < e->root->self.size; ++i) sink = sink + v[i];
  }
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Layout layout;
  if (size < 1) return 0;
  uint32_t kind = data[0] & 3;
  const uint8_t* block = data + 1;
  uint32_t length = static_cast<uint32_t>(size - 1);
  // The block lives in a buffer of exactly its size, so that a read past it is seen.
  std::vector<uint8_t> copy(block, block + length);
  const uint8_t* bytes = length != 0 ? copy.data() : nullptr;
  if (kind == 3) {
    QAggregate* a = nullptr;
    if (QCreateAggregateExpr(bytes, length, layout.ds->fieldCount, layout.table.data(), 0, &a) ==
        ERR_NONE)
      Run(a, layout, data, size, 1);
    QFreeCanFilter(a);
  } else {
    QCanFilter* f = nullptr;
    uint16_t field = 0;
    int required = 0;
    if (QCreateFilterExpr(kind, bytes, length, layout.ds->fieldCount, layout.table.data(), 0, &f,
                          &field, &required) == ERR_NONE)
      Run(f, layout, data, size, 0);
    QFreeCanFilter(f);
  }
  return 0;
}
