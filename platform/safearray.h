// OLE automation SAFEARRAYs: the container of every data packet.
// On Windows these are oleaut32's; elsewhere our own implementation with the OLE layout and the
// OLE rules for lock counting (a locked array can be neither destroyed nor redimensioned).
#ifndef TABCORE_PLATFORM_SAFEARRAY_H
#define TABCORE_PLATFORM_SAFEARRAY_H

#include "platform/com.h"

#ifdef _WIN32
#include <oleauto.h>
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
// Allocates a descriptor for cDims dimensions (1 to 65535); pvData null, cbElements 0.
TABCORE_API HRESULT WINAPI SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** ppsaOut);
// Allocates the zero-filled data block for the bounds and element size already in the descriptor.
TABCORE_API HRESULT WINAPI SafeArrayAllocData(SAFEARRAY* psa);
// Increments the lock count and hands out the data pointer.
TABCORE_API HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
// Decrements the lock count; E_UNEXPECTED when it is already 0.
TABCORE_API HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa);
// Changes the last (least significant) bound; new bytes are zero. DISP_E_ARRAYISLOCKED when locked.
TABCORE_API HRESULT WINAPI SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew);
// Frees data and descriptor; DISP_E_ARRAYISLOCKED when locked. A null array is S_OK.
TABCORE_API HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa);
// Frees the descriptor only; DISP_E_ARRAYISLOCKED when locked.
TABCORE_API HRESULT WINAPI SafeArrayDestroyDescriptor(SAFEARRAY* psa);
// A one-dimensional array of cElements elements of type vt (VT_UI1 here), zero-filled; null on failure.
TABCORE_API SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// The upper bound of dimension nDim (1-based); DISP_E_BADINDEX for a dimension out of range.
TABCORE_API HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
}

#endif  // _WIN32
#endif  // TABCORE_PLATFORM_SAFEARRAY_H
