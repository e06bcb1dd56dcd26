/*
 * DllGetClassObject builds a new factory for the dataset or cursor class ID and hands it out
 * through its QueryInterface; that factory's CreateInstance then makes the object through
 * CreateObject. Factories and objects delete themselves when Release brings their reference count
 * to 0. DllCanUnloadNow answers from two module-wide counters: live objects, raised by each DSBASE
 * and DSCursor constructor, and server locks taken through LockServer.
 */
#include "frame/factory.h"

#include <new>

#include "cursor/dscursor.h"
#include "frame/module_state.h"
#include "frame/refcount.h"
#include "store/dsbase.h"

std::atomic<int32_t> liveObjectCount{0};
std::atomic<int32_t> serverLockCount{0};

ULONG STDMETHODCALLTYPE DS_Factory::AddRef() {
  return CountUp(refCount);
}

ULONG STDMETHODCALLTYPE DS_Factory::Release() {
  const ULONG left = CountDown(refCount);
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE DS_Factory::LockServer(BOOL lock) {
  if (lock) {
    ++serverLockCount;
  } else {
    // The decrement never goes below 0: compare_exchange_weak reloads n when another thread
    // changed the count, or fails spuriously, so the loop retries; at 0 nothing changes, so an
    // unmatched unlock is ignored.
    int32_t n = serverLockCount.load();
    while (n > 0 && !serverLockCount.compare_exchange_weak(n, n - 1)) {
    }
  }
  return S_OK;
}

HRESULT DS_Factory::QueryFactoryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // Any other interface leaves *out null and answers CLASS_E_CLASSNOTAVAILABLE rather than
  // E_NOINTERFACE.
  if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory))
    return CLASS_E_CLASSNOTAVAILABLE;
  *out = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

namespace {

// The steps both factories share: argument checks, construction, and handing the object out
// through its own QueryInterface (which raises its count to 1).
template <class Object>
HRESULT CreateObject(IUnknown* outer, REFIID riid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // An outer object asking for IUnknown is ignored: the object made is plain, not aggregated.
  if (outer != nullptr && !IsEqualGUID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  Object* object = new (std::nothrow) Object();
  if (object == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = object->QueryInterface(riid, out);
  // A failed QueryInterface leaves the count at 0, where Release destroys the object.
  if (FAILED(hr)) object->Release();
  return hr;
}

}  // namespace

HRESULT STDMETHODCALLTYPE DSBASE_Factory::QueryInterface(REFIID riid, void** out) {
  return QueryFactoryInterface(riid, out);
}

HRESULT STDMETHODCALLTYPE DSBASE_Factory::CreateInstance(IUnknown* outer, REFIID riid, void** out) {
  return CreateObject<DSBASE>(outer, riid, out);
}

HRESULT STDMETHODCALLTYPE DSCursor_Factory::QueryInterface(REFIID riid, void** out) {
  return QueryFactoryInterface(riid, out);
}

HRESULT STDMETHODCALLTYPE DSCursor_Factory::CreateInstance(IUnknown* outer, REFIID riid,
                                                           void** out) {
  return CreateObject<DSCursor>(outer, riid, out);
}

extern "C" {

BOOL WINAPI DllEntryPoint(HMODULE, DWORD, void*) {
  return TRUE;
}

int WINAPI WEP(int) {
  return 1;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  DS_Factory* factory = nullptr;
  if (IsEqualGUID(clsid, CLSID_TabcoreDSBase)) {
    factory = new (std::nothrow) DSBASE_Factory();
  } else if (IsEqualGUID(clsid, CLSID_TabcoreDSCursor)) {
    factory = new (std::nothrow) DSCursor_Factory();
  } else {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  if (factory == nullptr) return E_OUTOFMEMORY;
  // On success QueryInterface raises the new factory's count to 1; on failure the count is still
  // 0, so the factory is deleted directly.
  HRESULT hr = factory->QueryInterface(iid, out);
  if (FAILED(hr)) {
    delete factory;
    return hr;
  }
  return S_OK;
}

HRESULT WINAPI DllCanUnloadNow(void) {
  // S_OK only when no object is alive and no LockServer lock is held; S_FALSE otherwise.
  return (liveObjectCount == 0 && serverLockCount == 0) ? S_OK : S_FALSE;
}

}  // extern "C"
