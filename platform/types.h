// Basic Windows-style types and calling conventions used across the library and its hosts.
// On Windows they come from the system headers; elsewhere we define the small subset we use.
#ifndef TABCORE_PLATFORM_TYPES_H
#define TABCORE_PLATFORM_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else

typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t LCID;
typedef int32_t HRESULT;
typedef char16_t WCHAR;
typedef WCHAR OLECHAR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef WCHAR* LPOLESTR;
typedef void* HMODULE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The COM calling convention; only 32-bit Windows has one that differs from the default.
#define STDMETHODCALLTYPE
#define WINAPI

#endif  // _WIN32

// Marks a function that the shared library exports. Windows exports through a .def file.
#if defined(_WIN32)
#define TABCORE_API
#elif defined(TABCORE_BUILDING)
#define TABCORE_API __attribute__((visibility("default")))
#else
#define TABCORE_API
#endif

#endif  // TABCORE_PLATFORM_TYPES_H
