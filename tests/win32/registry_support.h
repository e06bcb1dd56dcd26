// What the registration tests share: where TABCORE.DLL is, the keys a registered class has, and
// reading them back. Windows only.
#ifndef TABCORE_TESTS_WIN32_REGISTRY_SUPPORT_H
#define TABCORE_TESTS_WIN32_REGISTRY_SUPPORT_H

#ifdef _WIN32
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "tabcore/tabcore.h"

namespace win32_support {

// The full path of TABCORE.DLL, which the build puts beside the test programs.
inline std::string DllPath() {
  char own[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, own, MAX_PATH);
  std::string path(own, length);
  return path.substr(0, path.find_last_of("\\/") + 1) + "TABCORE.DLL";
}

inline std::string ClsidText(const CLSID& clsid) {
  OLECHAR wide[64];
  StringFromGUID2(clsid, wide, 64);
  char text[64];
  WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
  return text;
}

struct RegisteredClass {
  const CLSID* clsid;
  const char* progId;
  const char* description;
};

inline const std::vector<RegisteredClass>& Classes() {
  static const std::vector<RegisteredClass> classes = {
      {&CLSID_TabcoreDSBase, "Norvane.Tabcore_DSBase.1", "Norvane Tabcore DSBase"},
      {&CLSID_TabcoreDSCursor, "Norvane.Tabcore_DSCursor.1", "Norvane Client DSCursor"},
  };
  return classes;
}

// One value that registration writes: key under HKEY_CLASSES_ROOT, value name ("" for the
// default value) and its text.
struct KeyValue {
  std::string key;
  std::string name;
  std::string value;
};

// Every key and value of a class, deepest keys last, for a library at dllPath.
inline std::vector<KeyValue> ExpectedValues(const RegisteredClass& c, const std::string& dllPath) {
  const std::string clsidKey = "CLSID\\" + ClsidText(*c.clsid);
  return {
      {c.progId, "", c.description},
      {std::string(c.progId) + "\\Clsid", "", ClsidText(*c.clsid)},
      {clsidKey, "", c.description},
      {clsidKey + "\\ProgID", "", c.progId},
      {clsidKey + "\\InProcServer32", "", dllPath},
      {clsidKey + "\\InProcServer32", "ThreadingModel", "Apartment"},
  };
}

inline bool KeyExists(const std::string& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return false;
  RegCloseKey(handle);
  return true;
}

// The REG_SZ value as stored, terminating zero included, or "<missing>"/"<not REG_SZ>".
inline std::string ReadValue(const std::string& key, const std::string& name) {
  char data[1024];
  DWORD type = 0;
  DWORD size = sizeof data;
  if (RegGetValueA(HKEY_CLASSES_ROOT, key.c_str(), name.empty() ? nullptr : name.c_str(),
                   RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size) != ERROR_SUCCESS) {
    return "<missing>";
  }
  if (type != REG_SZ) return "<not REG_SZ>";
  return std::string(data, size);
}

// The number of subkeys and values of a key, to see that nothing was written twice.
inline void CountEntries(const std::string& key, DWORD* subkeys, DWORD* values) {
  *subkeys = *values = 0xFFFFFFFF;
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return;
  RegQueryInfoKeyA(handle, nullptr, nullptr, nullptr, subkeys, nullptr, nullptr, values, nullptr,
                   nullptr, nullptr, nullptr);
  RegCloseKey(handle);
}

// Asserts (with the test's own messages) that every key and value of both classes is registered
// for the library at dllPath, each stored once with its terminating zero.
inline void ExpectRegistered(const std::string& dllPath) {
  for (const RegisteredClass& c : Classes()) {
    for (const KeyValue& kv : ExpectedValues(c, dllPath)) {
      EXPECT_EQ(ReadValue(kv.key, kv.name), kv.value + std::string(1, '\0'))
          << kv.key << " " << kv.name;
    }
    const std::string clsidKey = "CLSID\\" + ClsidText(*c.clsid);
    struct Count {
      std::string key;
      DWORD subkeys;
      DWORD values;
    };
    const Count counts[] = {{c.progId, 1, 1},
                            {std::string(c.progId) + "\\Clsid", 0, 1},
                            {clsidKey, 2, 1},
                            {clsidKey + "\\ProgID", 0, 1},
                            {clsidKey + "\\InProcServer32", 0, 2}};
    for (const Count& count : counts) {
      DWORD subkeys, values;
      CountEntries(count.key, &subkeys, &values);
      EXPECT_EQ(subkeys, count.subkeys) << count.key;
      EXPECT_EQ(values, count.values) << count.key;
    }
  }
}

// Asserts that no key of either class is left.
inline void ExpectUnregistered() {
  for (const RegisteredClass& c : Classes()) {
    for (const KeyValue& kv : ExpectedValues(c, ""))
      EXPECT_FALSE(KeyExists(kv.key)) << kv.key;
  }
}

inline bool DatasetClassRegistered() {
  return KeyExists("CLSID\\" + ClsidText(CLSID_TabcoreDSBase));
}

}  // namespace win32_support

#endif  // _WIN32
#endif  // TABCORE_TESTS_WIN32_REGISTRY_SUPPORT_H
