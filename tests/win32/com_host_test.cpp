// A COM host's view of TABCORE.DLL after `regsvr32 /s` registered it: the keys read back, and both
// classes made with CoCreateInstance in a single-threaded apartment, by class identifier and by
// ProgID. Runs after the regsvr32 step and before the unregister test.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <string>

#include "support/descs.h"
#include "win32/registry_support.h"

namespace {

using namespace win32_support;

class ComHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(ComHost, RegistryNamesTheLibraryBesideTheTests) {
  ExpectRegistered(DllPath());
}

TEST_F(ComHost, CreatesBothClassesByClassIdentifierAndByProgId) {
  CLSID byName[2];
  ASSERT_EQ(CLSIDFromProgID(L"Norvane.Tabcore_DSBase.1", &byName[0]), S_OK);
  ASSERT_EQ(CLSIDFromProgID(L"Norvane.Tabcore_DSCursor.1", &byName[1]), S_OK);
  EXPECT_TRUE(IsEqualGUID(byName[0], CLSID_TabcoreDSBase));
  EXPECT_TRUE(IsEqualGUID(byName[1], CLSID_TabcoreDSCursor));

  for (const CLSID& datasetClass : {CLSID_TabcoreDSBase, byName[0]}) {
    void* out = nullptr;
    ASSERT_EQ(CoCreateInstance(datasetClass, nullptr, CLSCTX_INPROC_SERVER, IID_TDSBASE, &out),
              S_OK);
    TDSBASE* ds = static_cast<TDSBASE*>(out);
    DSFLDDesc fields[] = {testsupport::Field("id", FLDTYPE_INT32)};
    EXPECT_EQ(ds->Create(1, fields, "hosted"), ERR_NONE);
    char text[128];
    EXPECT_EQ(ds->GetErrorString(ERR_KEY_VIOLATION, text), ERR_NONE);
    EXPECT_STREQ(text, "Key violation.");

    ASSERT_EQ(CoCreateInstance(byName[1], nullptr, CLSCTX_INPROC_SERVER, IID_TDSCursor, &out),
              S_OK);
    TDSCursor* cursor = static_cast<TDSCursor*>(out);
    EXPECT_EQ(cursor->InitCursor(ds), ERR_NONE);
    uint32_t count = 99;
    EXPECT_EQ(cursor->GetRecordCount(&count), ERR_NONE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(cursor->Release(), 0u);
    EXPECT_EQ(ds->Release(), 0u);
  }

  // The objects came from the registered file, which may now be unloaded.
  HMODULE module = GetModuleHandleA("TABCORE.DLL");
  ASSERT_NE(module, nullptr);
  char loaded[MAX_PATH];
  GetModuleFileNameA(module, loaded, MAX_PATH);
  EXPECT_EQ(lstrcmpiA(loaded, DllPath().c_str()), 0) << loaded;
  auto canUnload = reinterpret_cast<HRESULT(WINAPI*)()>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(ComHost, RefusesWhatTheClassesDoNotOffer) {
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(
      CoCreateInstance(CLSID_TabcoreDSBase, nullptr, CLSCTX_INPROC_SERVER, IID_TDSCursor, &out),
      E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
#endif  // _WIN32
