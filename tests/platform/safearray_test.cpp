#include "platform/safearray.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Every byte of [from, to) of the array's data is zero.
bool ZeroFrom(const SAFEARRAY* psa, size_t from, size_t to) {
  const unsigned char* p = static_cast<const unsigned char*>(psa->pvData);
  for (size_t i = from; i < to; ++i)
    if (p[i] != 0) return false;
  return true;
}

// A descriptor with the given bounds, leftmost dimension first as a host writes them, and its
// data; the bounds are stored rightmost first.
SAFEARRAY* MakeArray(ULONG cbElements, std::initializer_list<SAFEARRAYBOUND> leftToRight) {
  SAFEARRAY* psa = nullptr;
  if (FAILED(SafeArrayAllocDescriptor(static_cast<UINT>(leftToRight.size()), &psa))) return nullptr;
  psa->cbElements = cbElements;
  SAFEARRAYBOUND* stored = psa->rgsabound;
  size_t i = leftToRight.size();
  for (const SAFEARRAYBOUND& b : leftToRight)
    stored[--i] = b;
  if (FAILED(SafeArrayAllocData(psa))) {
    SafeArrayDestroyDescriptor(psa);
    return nullptr;
  }
  return psa;
}

TEST(SafeArrayTest, VectorLifecycle) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 10);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(psa->cDims, 1);
  EXPECT_EQ(psa->cbElements, 1u);
#ifdef _WIN32  // the system's vectors also carry FADF_CREATEVECTOR
  EXPECT_EQ(psa->fFeatures, FADF_HAVEVARTYPE | FADF_CREATEVECTOR);
#else
  EXPECT_EQ(psa->fFeatures, FADF_HAVEVARTYPE);
#endif
  EXPECT_EQ(psa->cLocks, 0u);
  EXPECT_TRUE(ZeroFrom(psa, 0, 10));

  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  EXPECT_EQ(data, psa->pvData);
  EXPECT_EQ(psa->cLocks, 1u);
  memset(data, 0xAB, 10);
  ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
  EXPECT_EQ(psa->cLocks, 0u);

  // Grow: the old bytes stay, the new ones are zero.
  SAFEARRAYBOUND bigger = {5000, 3};
  ASSERT_EQ(SafeArrayRedim(psa, &bigger), S_OK);
  EXPECT_EQ(psa->rgsabound[0].cElements, 5000u);
  EXPECT_EQ(psa->rgsabound[0].lLbound, 3);
  const unsigned char* p = static_cast<const unsigned char*>(psa->pvData);
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(p[i], 0xAB);
  EXPECT_TRUE(ZeroFrom(psa, 10, 5000));

  // Shrink, then grow again: what was cut off comes back as zeros.
  SAFEARRAYBOUND smaller = {4, 3};
  ASSERT_EQ(SafeArrayRedim(psa, &smaller), S_OK);
  SAFEARRAYBOUND eight = {8, 3};
  ASSERT_EQ(SafeArrayRedim(psa, &eight), S_OK);
  p = static_cast<const unsigned char*>(psa->pvData);
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(p[i], 0xAB);
  EXPECT_TRUE(ZeroFrom(psa, 4, 8));

  // Down to nothing and back.
  SAFEARRAYBOUND none = {0, 0};
  ASSERT_EQ(SafeArrayRedim(psa, &none), S_OK);
  LONG ub = 0;
  ASSERT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
  EXPECT_EQ(ub, -1);
  ASSERT_EQ(SafeArrayRedim(psa, &eight), S_OK);
  EXPECT_TRUE(ZeroFrom(psa, 0, 8));

  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArrayTest, LockedArrayIsNeitherRedimensionedNorDestroyed) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 16);
  ASSERT_NE(psa, nullptr);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  SAFEARRAYBOUND bigger = {32, 0};
  EXPECT_EQ(SafeArrayRedim(psa, &bigger), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(psa->rgsabound[0].cElements, 16u);
  EXPECT_EQ(psa->pvData, data);
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayDestroyDescriptor(psa), DISP_E_ARRAYISLOCKED);
  // Every access needs its own unaccess before the array can go.
  ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);
  EXPECT_EQ(psa->cLocks, 0u);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArrayTest, DataThatMustNotMoveIsNotRedimensioned) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 16);
  ASSERT_NE(psa, nullptr);
  psa->fFeatures |= FADF_FIXEDSIZE;
  SAFEARRAYBOUND bigger = {32, 0};
  EXPECT_EQ(SafeArrayRedim(psa, &bigger), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(psa->rgsabound[0].cElements, 16u);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

// A descriptor over the caller's own buffer: destroying the array leaves the buffer alone (the
// address sanitizer would report freeing it), and it cannot be redimensioned.
TEST(SafeArrayTest, CallersStaticDataIsNotFreed) {
  static unsigned char buffer[8];
  SAFEARRAY* psa = nullptr;
  ASSERT_EQ(SafeArrayAllocDescriptor(1, &psa), S_OK);
  psa->fFeatures = FADF_STATIC;
  psa->cbElements = 1;
  psa->rgsabound[0].cElements = sizeof buffer;
  psa->pvData = buffer;
#ifndef _WIN32  // the system's oleaut32 moves FADF_STATIC data to a new block
  SAFEARRAYBOUND bigger = {32, 0};
  EXPECT_EQ(SafeArrayRedim(psa, &bigger), DISP_E_ARRAYISLOCKED);
#endif
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

// The descriptor alone goes; the data the caller allocated is the caller's to free.
TEST(SafeArrayTest, DestroyDescriptorLeavesTheData) {
  SAFEARRAY* psa = MakeArray(4, {{3, 0}});
  ASSERT_NE(psa, nullptr);
  void* data = psa->pvData;
  EXPECT_EQ(SafeArrayDestroyDescriptor(psa), S_OK);
  free(data);
}

// A descriptor whose data was never allocated gets a whole zeroed block from its first redim.
TEST(SafeArrayTest, RedimAllocatesMissingData) {
#ifdef _WIN32
  GTEST_SKIP()
      << "our implementation's promise: the system's SafeArrayRedim reads the missing data";
#endif
  SAFEARRAY* psa = nullptr;
  ASSERT_EQ(SafeArrayAllocDescriptor(1, &psa), S_OK);
  psa->cbElements = 2;
  psa->rgsabound[0].cElements = 100;
  SAFEARRAYBOUND bound = {200, 0};
  ASSERT_EQ(SafeArrayRedim(psa, &bound), S_OK);
  ASSERT_NE(psa->pvData, nullptr);
  EXPECT_TRUE(ZeroFrom(psa, 0, 400));
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArrayTest, TwoDimensionalBounds) {
  // 3 rows (from 1) by 5 columns (from -2) of 4-byte elements.
  SAFEARRAY* psa = MakeArray(4, {{3, 1}, {5, -2}});
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(psa->cDims, 2);
  EXPECT_TRUE(ZeroFrom(psa, 0, 3 * 5 * 4));
  LONG ub = 0;
  ASSERT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
  EXPECT_EQ(ub, 3);
  ASSERT_EQ(SafeArrayGetUBound(psa, 2, &ub), S_OK);
  EXPECT_EQ(ub, 2);
  ub = 77;
  EXPECT_EQ(SafeArrayGetUBound(psa, 0, &ub), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(psa, 3, &ub), DISP_E_BADINDEX);
  EXPECT_EQ(ub, 77);

  // Redim changes the rightmost dimension: 3 by 7 now, the added elements zero.
  memset(psa->pvData, 0xCD, 3 * 5 * 4);
  SAFEARRAYBOUND wider = {7, -2};
  ASSERT_EQ(SafeArrayRedim(psa, &wider), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(psa, 2, &ub), S_OK);
  EXPECT_EQ(ub, 4);
  ASSERT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
  EXPECT_EQ(ub, 3);
  EXPECT_TRUE(ZeroFrom(psa, 3 * 5 * 4, 3 * 7 * 4));
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArrayTest, UpperBoundWrapsIn32Bits) {
  SAFEARRAY* psa = nullptr;
  ASSERT_EQ(SafeArrayAllocDescriptor(1, &psa), S_OK);
  psa->rgsabound[0] = {0xFFFFFFFFu, 0x7FFFFFFF};
  LONG ub = 0;
  ASSERT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
  EXPECT_EQ(ub, 0x7FFFFFFD);
  EXPECT_EQ(SafeArrayDestroyDescriptor(psa), S_OK);
}

TEST(SafeArrayTest, DescriptorAllocation) {
  SAFEARRAY* psa = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(SafeArrayAllocDescriptor(0, &psa), E_INVALIDARG);
#ifndef _WIN32  // the system's function leaves the result alone when it refuses
  EXPECT_EQ(psa, nullptr);
#endif
  EXPECT_EQ(SafeArrayAllocDescriptor(65536, &psa), E_INVALIDARG);
  EXPECT_EQ(SafeArrayAllocDescriptor(1, nullptr), E_POINTER);

  // The largest descriptor holds all its bounds, zeroed.
  ASSERT_EQ(SafeArrayAllocDescriptor(65535, &psa), S_OK);
  EXPECT_EQ(psa->cDims, 65535);
  EXPECT_EQ(psa->fFeatures, 0);
  EXPECT_EQ(psa->cbElements, 0u);
  EXPECT_EQ(psa->cLocks, 0u);
  EXPECT_EQ(psa->pvData, nullptr);
  const SAFEARRAYBOUND* bounds = psa->rgsabound;
  for (int i = 0; i < 65535; ++i) {
    ASSERT_EQ(bounds[i].cElements, 0u);
    ASSERT_EQ(bounds[i].lLbound, 0);
  }
  LONG ub = 0;
  EXPECT_EQ(SafeArrayGetUBound(psa, 65535, &ub), S_OK);
  EXPECT_EQ(SafeArrayDestroyDescriptor(psa), S_OK);
}

TEST(SafeArrayTest, BadArguments) {
  EXPECT_EQ(SafeArrayAllocData(nullptr), E_INVALIDARG);
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
  EXPECT_EQ(SafeArrayUnaccessData(nullptr), E_INVALIDARG);
  SAFEARRAYBOUND bound = {1, 0};
  EXPECT_EQ(SafeArrayRedim(nullptr, &bound), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
  EXPECT_EQ(SafeArrayDestroyDescriptor(nullptr), S_OK);
  LONG ub = 0;
  EXPECT_EQ(SafeArrayGetUBound(nullptr, 1, &ub), E_INVALIDARG);
#ifndef _WIN32  // the system's vectors hold every element type
  EXPECT_EQ(SafeArrayCreateVector(VT_UI1 + 1, 0, 4), nullptr);
#endif

  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 4);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(SafeArrayAccessData(psa, nullptr), E_INVALIDARG);
  EXPECT_EQ(psa->cLocks, 0u);
  EXPECT_EQ(SafeArrayRedim(psa, nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetUBound(psa, 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

// Sizes that do not fit are refused before anything is allocated, and a refused redim leaves
// the array as it was.
TEST(SafeArrayTest, SizeOverflowIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "our implementation's promise: the system's oleaut32 does not check the size";
#endif
  SAFEARRAY* psa = nullptr;
  ASSERT_EQ(SafeArrayAllocDescriptor(3, &psa), S_OK);
  psa->cbElements = 0xFFFFFFFFu;
  SAFEARRAYBOUND* b = psa->rgsabound;
  b[0].cElements = b[1].cElements = b[2].cElements = 0xFFFFFFFFu;
  EXPECT_EQ(SafeArrayAllocData(psa), E_OUTOFMEMORY);
  EXPECT_EQ(psa->pvData, nullptr);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);

  // 2^17-byte elements, 2^16 rows, no columns yet: growing to 2^32 - 1 columns overflows.
  psa = MakeArray(0x20000, {{0x10000, 0}, {0, 0}});
  ASSERT_NE(psa, nullptr);
  SAFEARRAYBOUND huge = {0xFFFFFFFFu, 0};
  EXPECT_EQ(SafeArrayRedim(psa, &huge), E_OUTOFMEMORY);
  EXPECT_EQ(psa->rgsabound[0].cElements, 0u);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

}  // namespace
