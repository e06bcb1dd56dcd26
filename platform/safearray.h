// OLE automation SAFEARRAYs: the container of every data packet.
// On Windows these are oleaut32's; elsewhere our own implementation with the OLE layout and the
// OLE rules for lock counting (a locked array can be neither destroyed nor redimensioned).
// A descriptor comes only from SafeArrayAllocDescriptor or SafeArrayCreateVector and goes back only
// through SafeArrayDestroy or SafeArrayDestroyDescriptor.
#ifndef TABCORE_PLATFORM_SAFEARRAY_H
#define TABCORE_PLATFORM_SAFEARRAY_H

#include "platform/com.h"

#ifdef _WIN32
#include <oleauto.h>
// Set by the system's SafeArrayCreateVector; MinGW's headers lack the name.
#ifndef FADF_CREATEVECTOR
#define FADF_CREATEVECTOR 0x2000
#endif
#else

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  uint16_t cDims;
  uint16_t fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];  // cDims entries; the descriptor is allocated to hold them all
};

typedef uint16_t VARTYPE;
#define VT_UI1 ((VARTYPE)17)

#define FADF_AUTO 0x0001
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_HAVEVARTYPE 0x0080

extern "C" {
// Allocates a zeroed descriptor with room for cDims bounds (1 to 65535; else E_INVALIDARG): pvData
// null, cbElements 0, no feature flags. E_POINTER for a null ppsaOut.
TABCORE_API HRESULT WINAPI SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** ppsaOut);
// Allocates the zero-filled data block, product(cElements) * cbElements bytes, for the bounds and
// element size the caller has set in the descriptor. An empty array gets no block (pvData stays
// null). E_OUTOFMEMORY when the size overflows or memory is short. REQUIRES: pvData null.
TABCORE_API HRESULT WINAPI SafeArrayAllocData(SAFEARRAY* psa);
// Increments the lock count and hands out the data pointer, valid until the array is destroyed
// or redimensioned (neither is possible while locked).
TABCORE_API HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
// Decrements the lock count; E_UNEXPECTED when it is already 0.
TABCORE_API HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa);
// Sets the rightmost bound (rgsabound[0]) and resizes the data to match, keeping the leading
// bytes; new bytes are zero. DISP_E_ARRAYISLOCKED, changing nothing, when the array is locked,
// FADF_FIXEDSIZE, or its data is not ours to move (FADF_AUTO, FADF_STATIC, FADF_EMBEDDED).
// E_OUTOFMEMORY, changing nothing, when the new size overflows or memory is short.
TABCORE_API HRESULT WINAPI SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew);
// Frees data and descriptor; DISP_E_ARRAYISLOCKED when locked. A null array is S_OK. Data marked
// FADF_AUTO, FADF_STATIC or FADF_EMBEDDED belongs to the caller and is not freed.
TABCORE_API HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa);
// Frees the descriptor only (the caller frees data it allocated); DISP_E_ARRAYISLOCKED when
// locked. A null array is S_OK.
TABCORE_API HRESULT WINAPI SafeArrayDestroyDescriptor(SAFEARRAY* psa);
// A one-dimensional, zero-filled array of cElements bytes with lower bound lLbound, marked
// FADF_HAVEVARTYPE. Only VT_UI1 is supported: any other element type, or a failure, answers null.
TABCORE_API SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// The upper bound (lLbound + cElements - 1, 32-bit) of dimension nDim, counted from 1 = leftmost;
// the bounds are stored in reverse order, so it is rgsabound[cDims - nDim]. DISP_E_BADINDEX for a
// dimension out of range.
TABCORE_API HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
}

#endif  // _WIN32
#endif  // TABCORE_PLATFORM_SAFEARRAY_H
