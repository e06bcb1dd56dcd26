// The plain route: InitKestrel hands out a TKestrel that makes datasets and cursors.
#include <new>

#include "cursor/dscursor.h"
#include "store/dsbase.h"

namespace {

class Kestrel final : public TKestrel {
 public:
  // A null out pointer is refused; when allocation fails, *dataset is null and ERR_NO_MEMORY is
  // answered.
  DSStatus STDMETHODCALLTYPE MakeDS(TDSBASE** dataset) override {
    if (dataset == nullptr) return ERR_INVALID_PARAMETER;
    *dataset = new (std::nothrow) DSBASE();
    return *dataset != nullptr ? ERR_NONE : ERR_NO_MEMORY;
  }

  DSStatus STDMETHODCALLTYPE MakeCursor(TDSBASE* dataset, TDSCursor** cursor) override {
    if (cursor == nullptr) return ERR_INVALID_PARAMETER;
    DSCursor* made = new (std::nothrow) DSCursor();
    *cursor = made;
    if (made == nullptr) return ERR_NO_MEMORY;
    return made->InitCursor(dataset);
  }
};

}  // namespace

extern "C" {

DSStatus WINAPI InitKestrel(TKestrel** kestrel) {
  if (kestrel != nullptr) *kestrel = new (std::nothrow) Kestrel();
  return ERR_NONE;
}

DSStatus WINAPI ExitKestrel(TKestrel** kestrel) {
  if (kestrel != nullptr && *kestrel != nullptr) {
    // Deletes the object as the Kestrel that InitKestrel made and nulls the caller's pointer, so a
    // repeated call does nothing.
    delete static_cast<Kestrel*>(*kestrel);
    *kestrel = nullptr;
  }
  return ERR_NONE;
}

}  // extern "C"
