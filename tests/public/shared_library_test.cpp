// A host's view: only the public header and the shared library.
#include <gtest/gtest.h>

#include "tabcore/tabcore.h"

namespace {

// The same objects are reached through the Kestrel entry point and through the class factory;
// DllCanUnloadNow answers S_FALSE while an object is alive, and S_OK only after every reference,
// the factory's included, is released, each Release returning 0.
TEST(SharedLibrary, BothRoutesReachTheObjects) {
  TKestrel* kestrel = nullptr;
  ASSERT_EQ(InitKestrel(&kestrel), ERR_NONE);
  ASSERT_NE(kestrel, nullptr);
  TDSBASE* ds = nullptr;
  ASSERT_EQ(kestrel->MakeDS(&ds), ERR_NONE);
  char text[128];
  EXPECT_EQ(ds->GetErrorString(ERR_KEY_VIOLATION, text), ERR_NONE);
  EXPECT_STREQ(text, "Key violation.");
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(ds->Release(), 0u);
  ExitKestrel(&kestrel);

  void* out = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_TabcoreDSCursor, IID_IClassFactory, &out), S_OK);
  IClassFactory* factory = static_cast<IClassFactory*>(out);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_TDSCursor, &out), S_OK);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(static_cast<TDSCursor*>(out)->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
