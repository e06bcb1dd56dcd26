#include "platform/safearray.h"

#ifndef _WIN32

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace {

// As in OLE, every descriptor is preceded by 16 bytes that hold the element type of an array
// marked FADF_HAVEVARTYPE, in the last four of them.
constexpr size_t kPrefix = 16;

void StoreVartype(SAFEARRAY* psa, VARTYPE vt) {
  memcpy(reinterpret_cast<unsigned char*>(psa) - 4, &vt, sizeof vt);
}

// Data that FADF_AUTO, FADF_STATIC or FADF_EMBEDDED mark belongs to whoever set the flag.
bool OwnsData(const SAFEARRAY* psa) {
  return (psa->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED)) == 0;
}

// The data size for the descriptor's bounds and element size, with the rightmost bound
// (rgsabound[0]) taking lastElements elements. False when it does not fit in a size_t.
bool DataSize(const SAFEARRAY* psa, ULONG lastElements, size_t* size) {
  const SAFEARRAYBOUND* bounds = psa->rgsabound;
  size_t total = psa->cbElements;
  if (__builtin_mul_overflow(total, static_cast<size_t>(lastElements), &total)) return false;
  for (unsigned i = 1; i < psa->cDims; ++i) {
    if (__builtin_mul_overflow(total, static_cast<size_t>(bounds[i].cElements), &total))
      return false;
  }
  *size = total;
  return true;
}

}  // namespace

extern "C" {

HRESULT WINAPI SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** ppsaOut) {
  if (ppsaOut == nullptr) return E_POINTER;
  *ppsaOut = nullptr;
  if (cDims < 1 || cDims > 65535) return E_INVALIDARG;
  size_t size = kPrefix + offsetof(SAFEARRAY, rgsabound) + cDims * sizeof(SAFEARRAYBOUND);
  void* block = calloc(1, size);
  if (block == nullptr) return E_OUTOFMEMORY;
  SAFEARRAY* psa = reinterpret_cast<SAFEARRAY*>(static_cast<unsigned char*>(block) + kPrefix);
  psa->cDims = static_cast<uint16_t>(cDims);
  *ppsaOut = psa;
  return S_OK;
}

HRESULT WINAPI SafeArrayAllocData(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  size_t size;
  if (!DataSize(psa, psa->rgsabound[0].cElements, &size)) return E_OUTOFMEMORY;
  // An empty array has no data block.
  if (size == 0) return S_OK;
  void* data = calloc(1, size);
  if (data == nullptr) return E_OUTOFMEMORY;
  psa->pvData = data;
  return S_OK;
}

HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (psa == nullptr || ppvData == nullptr) return E_INVALIDARG;
  if (psa->cLocks == static_cast<ULONG>(-1)) return E_UNEXPECTED;
  ++psa->cLocks;
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT WINAPI SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) {
  if (psa == nullptr || psaboundNew == nullptr) return E_INVALIDARG;
  // Data that must not move (fixed size, or not ours to reallocate) is refused like a lock.
  if (psa->cLocks != 0 || (psa->fFeatures & FADF_FIXEDSIZE) != 0 || !OwnsData(psa))
    return DISP_E_ARRAYISLOCKED;
  size_t oldSize = 0;
  size_t newSize;
  if (psa->pvData != nullptr && !DataSize(psa, psa->rgsabound[0].cElements, &oldSize))
    return E_UNEXPECTED;
  if (!DataSize(psa, psaboundNew->cElements, &newSize)) return E_OUTOFMEMORY;
  if (newSize != oldSize) {
    if (newSize == 0) {
      free(psa->pvData);
      psa->pvData = nullptr;
    } else {
      void* data = realloc(psa->pvData, newSize);
      if (data == nullptr) return E_OUTOFMEMORY;
      if (newSize > oldSize)
        memset(static_cast<unsigned char*>(data) + oldSize, 0, newSize - oldSize);
      psa->pvData = data;
    }
  }
  psa->rgsabound[0] = *psaboundNew;
  return S_OK;
}

HRESULT WINAPI SafeArrayDestroyDescriptor(SAFEARRAY* psa) {
  if (psa == nullptr) return S_OK;
  if (psa->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  free(reinterpret_cast<unsigned char*>(psa) - kPrefix);
  return S_OK;
}

HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa) {
  if (psa == nullptr) return S_OK;
  if (psa->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  if (OwnsData(psa)) free(psa->pvData);
  return SafeArrayDestroyDescriptor(psa);
}

SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  if (vt != VT_UI1) return nullptr;
  SAFEARRAY* psa;
  if (FAILED(SafeArrayAllocDescriptor(1, &psa))) return nullptr;
  psa->fFeatures = FADF_HAVEVARTYPE;
  psa->cbElements = 1;
  psa->rgsabound[0].cElements = cElements;
  psa->rgsabound[0].lLbound = lLbound;
  StoreVartype(psa, vt);
  if (FAILED(SafeArrayAllocData(psa))) {
    SafeArrayDestroyDescriptor(psa);
    return nullptr;
  }
  return psa;
}

HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (psa == nullptr || plUbound == nullptr) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  // The bounds are stored rightmost dimension first.
  const SAFEARRAYBOUND* bounds = psa->rgsabound;
  const SAFEARRAYBOUND& bound = bounds[psa->cDims - nDim];
  // 32-bit arithmetic as in OLE: a bound past LONG's range wraps.
  *plUbound = static_cast<LONG>(static_cast<ULONG>(bound.lLbound) + bound.cElements - 1u);
  return S_OK;
}

}  // extern "C"

#endif  // _WIN32
