// Self-registration. Without a system registry there is nothing to write: both exports succeed.
#include "tabcore/tabcore.h"

#ifndef _WIN32
extern "C" {
HRESULT WINAPI DllRegisterServer(void) {
  return S_OK;
}
HRESULT WINAPI DllUnregisterServer(void) {
  return S_OK;
}
}
#endif
