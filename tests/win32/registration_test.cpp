// DllRegisterServer and DllUnregisterServer of TABCORE.DLL, called in this process: the keys and
// values written, rewriting, removal, the module-name check, and registry errors left unreported.
// Each test leaves the registry as it found it (another test may rely on a registration made by
// regsvr32), and no two registry tests run at once.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <string>

#include "win32/registry_support.h"

namespace {

using namespace win32_support;

typedef HRESULT(WINAPI* ServerFunction)();

// One loaded copy of the library with its two exports.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& path) : module_(LoadLibraryA(path.c_str())) {}
  ~LoadedLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  bool Loaded() const { return module_ != nullptr; }
  HRESULT Register() const { return Call("DllRegisterServer"); }
  HRESULT Unregister() const { return Call("DllUnregisterServer"); }

 private:
  HRESULT Call(const char* name) const {
    auto function =
        reinterpret_cast<ServerFunction>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    return function != nullptr ? function() : E_FAIL;
  }
  HMODULE module_;
};

class SelfRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    wasRegistered_ = DatasetClassRegistered();
    ASSERT_EQ(GetModuleHandleA("TABCORE.DLL"), nullptr) << "the library must load fresh";
  }
  void TearDown() override {
    LoadedLibrary library(DllPath());
    if (wasRegistered_) {
      library.Register();
    } else {
      library.Unregister();
    }
  }

 private:
  bool wasRegistered_ = false;
};

TEST_F(SelfRegistration, WritesEveryKeyOnceAndRemovesThemAll) {
  LoadedLibrary library(DllPath());
  ASSERT_TRUE(library.Loaded()) << DllPath();
  char registeredPath[MAX_PATH];
  GetModuleFileNameA(GetModuleHandleA("TABCORE.DLL"), registeredPath, MAX_PATH);

  ASSERT_EQ(library.Register(), S_OK);
  ASSERT_EQ(library.Register(), S_OK);  // writes overwrite: still one copy of each
  ExpectRegistered(registeredPath);

  EXPECT_EQ(library.Unregister(), S_OK);
  ExpectUnregistered();
  EXPECT_EQ(library.Unregister(), S_OK);  // nothing left to delete is no error
}

// Only a library loaded under the name TABCORE.DLL registers; unregistering needs no name.
TEST_F(SelfRegistration, ARenamedCopyCannotRegister) {
  char folder[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
  const std::string copy = std::string(folder) + "TABCOPY.DLL";
  ASSERT_TRUE(CopyFileA(DllPath().c_str(), copy.c_str(), FALSE));
  {
    LoadedLibrary renamed(copy);
    ASSERT_TRUE(renamed.Loaded());
    ASSERT_EQ(renamed.Unregister(), S_OK);
    EXPECT_EQ(renamed.Register(), SELFREG_E_CLASS);
    ExpectUnregistered();
  }
  DeleteFileA(copy.c_str());
}

// A key that cannot be deleted (it has a subkey of someone else's) does not stop the others from
// going, and is not reported.
TEST_F(SelfRegistration, UnregisteringIgnoresKeysItCannotDelete) {
  LoadedLibrary library(DllPath());
  ASSERT_TRUE(library.Loaded());
  ASSERT_EQ(library.Register(), S_OK);
  const std::string server = "CLSID\\" + ClsidText(CLSID_TabcoreDSBase) + "\\InProcServer32";
  HKEY extra = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, (server + "\\Extra").c_str(), 0, nullptr, 0,
                            KEY_WRITE, nullptr, &extra, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(extra);

  EXPECT_EQ(library.Unregister(), S_OK);
  EXPECT_TRUE(KeyExists(server));  // held by its subkey, and so is the class key above it
  EXPECT_FALSE(KeyExists("CLSID\\" + ClsidText(CLSID_TabcoreDSBase) + "\\ProgID"));
  EXPECT_FALSE(KeyExists("Norvane.Tabcore_DSBase.1"));
  EXPECT_FALSE(KeyExists("CLSID\\" + ClsidText(CLSID_TabcoreDSCursor)));  // the next class went

  RegDeleteKeyA(HKEY_CLASSES_ROOT, (server + "\\Extra").c_str());
  EXPECT_EQ(library.Unregister(), S_OK);
  ExpectUnregistered();
}

}  // namespace
#endif  // _WIN32
