// Class factories of the COM route: one per object class.
#ifndef TABCORE_FRAME_FACTORY_H
#define TABCORE_FRAME_FACTORY_H

#include <atomic>

#include "tabcore/tabcore.h"

// The common base: reference counting and LockServer. Its only field is the reference count.
class DS_Factory : public IClassFactory {
 public:
  DS_Factory() = default;
  DS_Factory(const DS_Factory&) = delete;
  DS_Factory& operator=(const DS_Factory&) = delete;
  virtual ~DS_Factory() = default;

  ULONG STDMETHODCALLTYPE AddRef() override;
  // Count - 1 when above 0; destroys the factory when the count is then 0.
  ULONG STDMETHODCALLTYPE Release() override;
  // Nonzero: serverLockCount + 1; zero: serverLockCount - 1 while above 0.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 protected:
  // Both factories answer IUnknown and IClassFactory, and CLASS_E_CLASSNOTAVAILABLE otherwise.
  HRESULT QueryFactoryInterface(REFIID riid, void** out);

 private:
  std::atomic<ULONG> refCount{0};
};

class DSBASE_Factory final : public DS_Factory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override;
};

class DSCursor_Factory final : public DS_Factory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  // The cursor is not bound to a dataset; the host binds it with InitCursor.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override;
};

#endif  // TABCORE_FRAME_FACTORY_H
