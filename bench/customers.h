// The table several benchmarks start from: n loaded records (status 0, nothing logged) of an id
// (0 .. n - 1), a name and a price, with logging on for what follows. Header-only.
#ifndef TABCORE_BENCH_CUSTOMERS_H
#define TABCORE_BENCH_CUSTOMERS_H

#include <chrono>
#include <vector>

#include "store/dsbase.h"
#include "support/descs.h"
#include "support/kestrel.h"

inline DSBASE* LoadedCustomers(int32_t n) {
  DSBASE* ds = static_cast<DSBASE*>(testsupport::NewDataset());
  DSFLDDesc fields[] = {testsupport::Field("id", FLDTYPE_INT32),
                        testsupport::Field("name", FLDTYPE_STRING, 20),
                        testsupport::Field("price", FLDTYPE_FLOAT)};
  ds->Create(3, fields, "bench");
  ds->SetPropA(DSPROP_LOG_CHANGES, 0);
  std::vector<unsigned char> buffer(ds->recordSize, 0);
  char name[21] = "customer";
  for (int32_t id = 0; id < n; ++id) {
    const double price = id * 0.25;
    ds->PutField(buffer.data(), 1, &id);
    ds->PutField(buffer.data(), 2, name);
    ds->PutField(buffer.data(), 3, &price);
    ds->InsertRecord(buffer.data(), nullptr);
  }
  ds->SetPropA(DSPROP_LOG_CHANGES, 1);
  return ds;
}

// Nanoseconds between two points of the steady clock.
inline double Nanoseconds(std::chrono::steady_clock::time_point from,
                          std::chrono::steady_clock::time_point to) {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

#endif  // TABCORE_BENCH_CUSTOMERS_H
