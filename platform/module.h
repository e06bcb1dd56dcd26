// Finding the library's own module and its file name.
#ifndef TABCORE_PLATFORM_MODULE_H
#define TABCORE_PLATFORM_MODULE_H

#include "platform/types.h"

// The name by which the library's module is looked up, whatever the file is called on disk here.
#define TABCORE_MODULE_NAME "tabcore.dll"

#ifndef _WIN32
// A null name gives the main program. The name TABCORE_MODULE_NAME (compared without regard to
// case) gives the module that holds this library's code: the shared library, or the program it
// is linked into statically. Any other name: null.
HMODULE GetModuleHandleA(LPCSTR name);
// Copies the module's full path, cut to size - 1 characters and zero-terminated; returns the
// number of characters copied without the zero, or 0 when the module is unknown or size is 0.
DWORD GetModuleFileNameA(HMODULE module, LPSTR out, DWORD size);
#endif

#endif  // TABCORE_PLATFORM_MODULE_H
