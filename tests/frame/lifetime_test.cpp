// Object lifetime and the two routes to the objects: class factories and TKestrel.
#include <gtest/gtest.h>

#include "frame/module_state.h"
#include "tabcore/tabcore.h"

namespace {

// Tests reference counts and module lifetime for objects reached through DllGetClassObject's
// factories and through a TKestrel from InitKestrel. LifetimeTest requires liveObjectCount and
// serverLockCount to be zero before each test, and zero again with DllCanUnloadNow answering S_OK
// after it, so every test must release all it creates. AddRef and Release answer the new count.
// Objects made by TKestrel start at count 0 and are destroyed by a Release at 0. kUnknownClass is
// a class no factory serves.
const GUID kUnknownClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

IClassFactory* GetFactory(REFCLSID clsid) {
  // The returned factory holds one reference the caller must Release.
  void* out = nullptr;
  EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, &out), S_OK);
  return static_cast<IClassFactory*>(out);
}

class LifetimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(liveObjectCount, 0);
    ASSERT_EQ(serverLockCount, 0);
  }
  void TearDown() override {
    EXPECT_EQ(liveObjectCount, 0) << "an object outlived its test";
    EXPECT_EQ(serverLockCount, 0);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
  }
};

TEST_F(LifetimeTest, GetClassObjectChecksOutPointerBeforeClass) {
  // The null out pointer is rejected before the class is looked up, so even an unknown class
  // answers E_INVALIDARG.
  EXPECT_EQ(DllGetClassObject(kUnknownClass, IID_IClassFactory, nullptr), E_INVALIDARG);
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(DllGetClassObject(kUnknownClass, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(LifetimeTest, FactoryAnswersOnlyUnknownAndClassFactory) {
  for (const CLSID* clsid : {&CLSID_TabcoreDSBase, &CLSID_TabcoreDSCursor}) {
    // out starts non-null so the checks can show that a failing call clears it.
    void* out = reinterpret_cast<void*>(0x1);
    // Asking the factory for another interface is a class error, not E_NOINTERFACE.
    EXPECT_EQ(DllGetClassObject(*clsid, IID_TDSBASE, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);

    ASSERT_EQ(DllGetClassObject(*clsid, IID_IUnknown, &out), S_OK);
    IClassFactory* factory = static_cast<IClassFactory*>(out);
    EXPECT_EQ(factory->QueryInterface(IID_TDSCursor, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, nullptr), E_INVALIDARG);
    ASSERT_EQ(factory->QueryInterface(IID_IClassFactory, &out), S_OK);
    EXPECT_EQ(out, factory);
    // QueryInterface added a reference, so Release answers 1 here and the last Release answers 0,
    // destroying the factory.
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(factory->AddRef(), 2u);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(factory->Release(), 0u);
  }
}

TEST_F(LifetimeTest, LockServerCountsAndHoldsTheModule) {
  IClassFactory* factory = GetFactory(CLSID_TabcoreDSBase);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);  // at 0 stays 0
  EXPECT_EQ(serverLockCount, 0);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(serverLockCount, 1);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the lock outlives the factory
  IClassFactory* other = GetFactory(CLSID_TabcoreDSCursor);
  EXPECT_EQ(other->LockServer(FALSE), S_OK);  // any factory releases it
  other->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(LifetimeTest, CreateInstanceMakesCountedObjects) {
  IClassFactory* factory = GetFactory(CLSID_TabcoreDSBase);
  // The null out pointer is refused before any object is made, since the live count is only 1
  // after the one creation below.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_TDSBASE, nullptr), E_INVALIDARG);

  void* out = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_TDSBASE, &out), S_OK);
  TDSBASE* ds = static_cast<TDSBASE*>(out);
  EXPECT_EQ(liveObjectCount, 1);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  // CreateInstance handed the object out at count 1, so AddRef answers 2 and Release 1.
  EXPECT_EQ(ds->AddRef(), 2u);
  EXPECT_EQ(ds->Release(), 1u);

  // The wrong interface destroys the new object again.
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_TDSCursor, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(liveObjectCount, 1);

  EXPECT_EQ(ds->Release(), 0u);
  EXPECT_EQ(liveObjectCount, 0);
  factory->Release();
}

TEST_F(LifetimeTest, AggregationRefusedExceptForUnknown) {
  IClassFactory* factory = GetFactory(CLSID_TabcoreDSCursor);
  IClassFactory* outer = GetFactory(CLSID_TabcoreDSBase);  // any IUnknown serves as outer
  void* out = reinterpret_cast<void*>(0x1);
  // Aggregation is refused for every interface except IUnknown, and nothing is left alive.
  EXPECT_EQ(factory->CreateInstance(outer, IID_TDSCursor, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(liveObjectCount, 0);

  // With IUnknown the outer object is ignored and a plain cursor comes back.
  ASSERT_EQ(factory->CreateInstance(outer, IID_IUnknown, &out), S_OK);
  IUnknown* unknown = static_cast<IUnknown*>(out);
  void* cursor = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_TDSCursor, &cursor), S_OK);
  EXPECT_EQ(cursor, out);  // its own identity, not the outer object's
  EXPECT_EQ(unknown->Release(), 1u);
  EXPECT_EQ(unknown->Release(), 0u);
  outer->Release();
  factory->Release();
}

TEST_F(LifetimeTest, QueryInterfaceOfObjects) {
  TKestrel* kestrel = nullptr;
  ASSERT_EQ(InitKestrel(&kestrel), ERR_NONE);
  TDSBASE* ds = nullptr;
  ASSERT_EQ(kestrel->MakeDS(&ds), ERR_NONE);
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(ds->QueryInterface(IID_TDSCursor, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // Unlike the factory, an object answers E_NOINTERFACE for an unknown interface even with a null
  // out pointer.
  EXPECT_EQ(ds->QueryInterface(IID_IClassFactory, nullptr), E_NOINTERFACE);
  ASSERT_EQ(ds->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, ds);
  // A null out pointer still counts the reference.
  EXPECT_EQ(ds->QueryInterface(IID_TDSBASE, nullptr), S_OK);
  // From 0 after MakeDS, the two successful queries raised the count to 2, so these Releases
  // answer 1 and then 0.
  EXPECT_EQ(ds->Release(), 1u);
  EXPECT_EQ(ds->Release(), 0u);
  ExitKestrel(&kestrel);
}

TEST_F(LifetimeTest, KestrelObjectsStartAtZeroAndDieOnRelease) {
  TKestrel* kestrel = nullptr;
  ASSERT_EQ(InitKestrel(&kestrel), ERR_NONE);
  ASSERT_NE(kestrel, nullptr);

  TDSBASE* ds = nullptr;
  ASSERT_EQ(kestrel->MakeDS(&ds), ERR_NONE);
  EXPECT_EQ(liveObjectCount, 1);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);

  // The cursor is handed out whatever its binding answers.
  TDSCursor* cursor = nullptr;
  kestrel->MakeCursor(ds, &cursor);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(liveObjectCount, 2);

  // Release at count 0 destroys the object and answers 0.
  EXPECT_EQ(cursor->Release(), 0u);
  EXPECT_EQ(ds->Release(), 0u);
  EXPECT_EQ(liveObjectCount, 0);

  // ExitKestrel clears the caller's pointer, so the second call sees null.
  EXPECT_EQ(ExitKestrel(&kestrel), ERR_NONE);
  EXPECT_EQ(kestrel, nullptr);
  EXPECT_EQ(ExitKestrel(&kestrel), ERR_NONE);  // null: nothing to do
  EXPECT_EQ(ExitKestrel(nullptr), ERR_NONE);
}

TEST_F(LifetimeTest, KestrelRefusesNullOutPointers) {
  TKestrel* kestrel = nullptr;
  ASSERT_EQ(InitKestrel(&kestrel), ERR_NONE);
  EXPECT_EQ(kestrel->MakeDS(nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(kestrel->MakeCursor(nullptr, nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(liveObjectCount, 0);
  // Unlike MakeDS and MakeCursor, InitKestrel answers ERR_NONE for a null out pointer.
  EXPECT_EQ(InitKestrel(nullptr), ERR_NONE);
  ExitKestrel(&kestrel);
}

TEST_F(LifetimeTest, UnloadWaitsForObjectsOfBothRoutes) {
  TKestrel* kestrel = nullptr;
  InitKestrel(&kestrel);
  TDSBASE* plain = nullptr;
  kestrel->MakeDS(&plain);
  ExitKestrel(&kestrel);  // the factory object does not hold the module
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);

  IClassFactory* factory = GetFactory(CLSID_TabcoreDSCursor);
  void* out = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_TDSCursor, &out), S_OK);
  factory->Release();
  plain->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the COM-made cursor still exists
  static_cast<TDSCursor*>(out)->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(LifetimeTest, RegistrationHasNothingToDoWithoutRegistry) {
#ifdef _WIN32
  // This program is not TABCORE.DLL, so it cannot register; unregistering would change the
  // registry that tests/win32 checks.
  EXPECT_EQ(DllRegisterServer(), SELFREG_E_CLASS);
#else
  // Without a registry both calls have nothing to do and answer S_OK.
  EXPECT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(DllUnregisterServer(), S_OK);
#endif
  // Called with reason 1 and null handles, the entry point answers TRUE on every platform.
  EXPECT_EQ(DllEntryPoint(nullptr, 1, nullptr), TRUE);
}

}  // namespace
