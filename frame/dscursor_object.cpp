// Lifetime of the cursor object.
#include "cursor/dscursor.h"
#include "frame/module_state.h"
#include "frame/refcount.h"

DSCursor::DSCursor() {
  ++liveObjectCount;
}

// The destructor, which gives back what a bound cursor holds, stands with the binding.

HRESULT STDMETHODCALLTYPE DSCursor::QueryInterface(REFIID riid, void** out) {
  if (IsEqualGUID(riid, IID_TDSCursor) || IsEqualGUID(riid, IID_IUnknown)) {
    if (out != nullptr) *out = static_cast<TDSCursor*>(this);
    AddRef();
    return S_OK;
  }
  if (out != nullptr) *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE DSCursor::AddRef() {
  return CountUp(refCount);
}

ULONG STDMETHODCALLTYPE DSCursor::Release() {
  const ULONG left = CountDown(refCount);
  if (left == 0) delete this;
  return left;
}
