// Self-registration of the two classes under HKEY_CLASSES_ROOT. Without a system registry there is
// nothing to write: both exports succeed and do nothing.
#include <string.h>

#include "platform/com.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "tabcore/tabcore.h"

#ifdef _WIN32

namespace {

struct ClassEntry {
  const CLSID* clsid;
  const char* progId;
  const char* description;
};

const ClassEntry kDataset = {&CLSID_TabcoreDSBase, "Norvane.Tabcore_DSBase.1",
                             "Norvane Tabcore DSBase"};
const ClassEntry kCursor = {&CLSID_TabcoreDSCursor, "Norvane.Tabcore_DSCursor.1",
                            "Norvane Client DSCursor"};

constexpr int kClsidTextChars = 100;
// Room for the longest key: "CLSID\" + the class identifier's text + "\InProcServer32".
constexpr size_t kKeyChars = 6 + kClsidTextChars + 15 + 1;

// The registry text form "{...}" of the class identifier, in the ANSI code page; false when the
// conversion fails.
bool ClsidText(const CLSID& clsid, char (&text)[kClsidTextChars]) {
  OLECHAR wide[kClsidTextChars];
  if (StringFromGUID2(clsid, wide, kClsidTextChars) == 0) return false;
  return WideCharToMultiByte(CP_ACP, 0, wide, -1, text, kClsidTextChars, nullptr, nullptr) != 0;
}

// key = a + b + c, cut to the buffer (no key of ours comes near its size).
void JoinKey(char (&key)[kKeyChars], const char* a, const char* b = "", const char* c = "") {
  key[0] = '\0';
  strncat(key, a, kKeyChars - 1);
  strncat(key, b, kKeyChars - 1 - strlen(key));
  strncat(key, c, kKeyChars - 1 - strlen(key));
}

// Creates the key if needed and sets its default value. A failure is not reported: registration
// goes on with the next key.
void WriteDefaultValue(const char* key, const char* value) {
  const REGSAM access = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY |
                        KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | WRITE_DAC;
  HKEY handle = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                      &handle, &disposition) != ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                 static_cast<DWORD>(strlen(value) + 1));
  RegCloseKey(handle);
}

HRESULT RegisterOneClass(const ClassEntry& entry, const char* modulePath) {
  char clsid[kClsidTextChars];
  if (!ClsidText(*entry.clsid, clsid)) return SELFREG_E_CLASS;
  char key[kKeyChars];
  WriteDefaultValue(entry.progId, entry.description);
  JoinKey(key, entry.progId, "\\Clsid");
  WriteDefaultValue(key, clsid);
  JoinKey(key, "CLSID\\", clsid);
  WriteDefaultValue(key, entry.description);
  JoinKey(key, "CLSID\\", clsid, "\\ProgID");
  WriteDefaultValue(key, entry.progId);
  JoinKey(key, "CLSID\\", clsid, "\\InProcServer32");
  WriteDefaultValue(key, modulePath);

  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_SET_VALUE, &handle) == ERROR_SUCCESS) {
    static const char kApartment[] = "Apartment";  // 10 bytes with the terminating zero
    RegSetValueExA(handle, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(kApartment),
                   sizeof kApartment);
    RegCloseKey(handle);
  }
  return S_OK;
}

// Deepest keys first: a key that still has subkeys cannot be deleted. Failures (a key that is not
// there) are not reported.
HRESULT UnregisterOneClass(const ClassEntry& entry) {
  char clsid[kClsidTextChars];
  if (!ClsidText(*entry.clsid, clsid)) return SELFREG_E_CLASS;
  char key[kKeyChars];
  JoinKey(key, "CLSID\\", clsid, "\\InProcServer32");
  RegDeleteKeyA(HKEY_CLASSES_ROOT, key);
  JoinKey(key, "CLSID\\", clsid, "\\ProgID");
  RegDeleteKeyA(HKEY_CLASSES_ROOT, key);
  JoinKey(key, "CLSID\\", clsid);
  RegDeleteKeyA(HKEY_CLASSES_ROOT, key);
  JoinKey(key, entry.progId, "\\Clsid");
  RegDeleteKeyA(HKEY_CLASSES_ROOT, key);
  RegDeleteKeyA(HKEY_CLASSES_ROOT, entry.progId);
  return S_OK;
}

}  // namespace

extern "C" {

// Only the library loaded under its own name registers: a renamed copy would write a path that
// the class keys should not point to.
HRESULT WINAPI DllRegisterServer(void) {
  HMODULE module = GetModuleHandleA(TABCORE_MODULE_NAME);
  if (module == nullptr) return SELFREG_E_CLASS;
  char path[MAX_PATH + 1];
  DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  path[length < MAX_PATH ? length : MAX_PATH] = '\0';
  HRESULT hr = RegisterOneClass(kDataset, path);
  if (FAILED(hr)) return hr;
  return RegisterOneClass(kCursor, path);
}

HRESULT WINAPI DllUnregisterServer(void) {
  HRESULT hr = UnregisterOneClass(kDataset);
  if (FAILED(hr)) return hr;
  return UnregisterOneClass(kCursor);
}

}  // extern "C"

#else

extern "C" {
HRESULT WINAPI DllRegisterServer(void) {
  return S_OK;
}
HRESULT WINAPI DllUnregisterServer(void) {
  return S_OK;
}
}

#endif  // _WIN32
