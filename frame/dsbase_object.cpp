// Lifetime of the dataset object.
#include "frame/module_state.h"
#include "frame/refcount.h"
#include "store/dsbase.h"

DSBASE::DSBASE() {
  ++liveObjectCount;
}

// The guard's scope ends before the count falls, so lock_ is released before DllCanUnloadNow can
// see this object as gone.
DSBASE::~DSBASE() {
  {
    platform::LockGuard guard(lock_);
    ResetAll();
  }
  --liveObjectCount;
}

// IUnknown and TDSBASE share one pointer, and the count is raised even when out is null.
HRESULT STDMETHODCALLTYPE DSBASE::QueryInterface(REFIID riid, void** out) {
  if (IsEqualGUID(riid, IID_TDSBASE) || IsEqualGUID(riid, IID_IUnknown)) {
    if (out != nullptr) *out = static_cast<TDSBASE*>(this);
    AddRef();
    return S_OK;
  }
  if (out != nullptr) *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE DSBASE::AddRef() {
  return CountUp(refCount);
}

ULONG STDMETHODCALLTYPE DSBASE::Release() {
  const ULONG left = CountDown(refCount);
  if (left == 0) delete this;
  return left;
}
