// A dataset made through the plain route, for tests and benchmarks that manage its lifetime
// themselves. Header-only, no test framework.
#ifndef TABCORE_TESTS_SUPPORT_KESTREL_H
#define TABCORE_TESTS_SUPPORT_KESTREL_H

#include "tabcore/tabcore.h"

namespace testsupport {

// A new, not created dataset with one reference held for the caller; null when memory is short.
inline TDSBASE* NewDataset() {
  TKestrel* kestrel = nullptr;
  if (InitKestrel(&kestrel) != ERR_NONE) return nullptr;
  TDSBASE* made = nullptr;
  kestrel->MakeDS(&made);
  ExitKestrel(&kestrel);
  if (made != nullptr) made->AddRef();
  return made;
}

}  // namespace testsupport

#endif  // TABCORE_TESTS_SUPPORT_KESTREL_H
