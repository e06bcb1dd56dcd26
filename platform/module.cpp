/*
 * Off Windows, this emulates module lookup with dlopen and dladdr: the library's module is the one
 * dladdr reports for a function inside it, and GetModuleFileNameA resolves that path, or
 * /proc/self/exe for the main program, with realpath before truncating.
 */
#include "platform/module.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {
// Any address inside this library's code identifies its module.
void ModuleAnchor() {}
}  // namespace

HMODULE GetModuleHandleA(LPCSTR name) {
  // RTLD_NOLOAD returns the already loaded main program without loading anything.
  if (name == nullptr) return dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
  if (strcasecmp(name, TABCORE_MODULE_NAME) != 0) return nullptr;
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&ModuleAnchor), &info) == 0) return nullptr;
  return info.dli_fbase;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR out, DWORD size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  const char* path = nullptr;
  Dl_info info;
  char resolved[PATH_MAX];
  if (module == GetModuleHandleA(TABCORE_MODULE_NAME) &&
      dladdr(reinterpret_cast<void*>(&ModuleAnchor), &info) != 0 && info.dli_fname != nullptr) {
    path = info.dli_fname;
  } else if (module != nullptr && module == GetModuleHandleA(nullptr)) {
    path = "/proc/self/exe";
  } else {
    return 0;
  }
  // When realpath fails, the path is copied unresolved.
  if (realpath(path, resolved) != nullptr) path = resolved;
  size_t len = strlen(path);
  if (len > size - 1) len = size - 1;
  memcpy(out, path, len);
  out[len] = '\0';
  return static_cast<DWORD>(len);
}
#endif
