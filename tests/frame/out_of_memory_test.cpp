// Every object-making entry point answers shortage of memory with its documented result and
// leaves nothing behind. The library allocates its objects with nothrow new, which this test
// program replaces with one that can be told to fail.
#include <gtest/gtest.h>

#include <new>

#include "frame/module_state.h"
#include "tabcore/tabcore.h"

namespace {
bool g_failNothrowNew = false;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_failNothrowNew) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

struct FailAllocations {
  FailAllocations() { g_failNothrowNew = true; }
  ~FailAllocations() { g_failNothrowNew = false; }
};

TEST(OutOfMemory, PlainRoute) {
  TKestrel* kestrel = reinterpret_cast<TKestrel*>(0x1);
  {
    FailAllocations fail;
    EXPECT_EQ(InitKestrel(&kestrel), ERR_NONE);  // always 0; the result says it
  }
  EXPECT_EQ(kestrel, nullptr);

  ASSERT_EQ(InitKestrel(&kestrel), ERR_NONE);
  TDSBASE* ds = reinterpret_cast<TDSBASE*>(0x1);
  TDSCursor* cursor = reinterpret_cast<TDSCursor*>(0x1);
  {
    FailAllocations fail;
    EXPECT_EQ(kestrel->MakeDS(&ds), ERR_NO_MEMORY);
    EXPECT_EQ(kestrel->MakeCursor(nullptr, &cursor), ERR_NO_MEMORY);
  }
  EXPECT_EQ(ds, nullptr);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(liveObjectCount, 0);
  ExitKestrel(&kestrel);
}

TEST(OutOfMemory, ComRoute) {
  void* out = reinterpret_cast<void*>(0x1);
  {
    FailAllocations fail;
    EXPECT_EQ(DllGetClassObject(CLSID_TabcoreDSBase, IID_IClassFactory, &out), E_OUTOFMEMORY);
  }
  ASSERT_EQ(DllGetClassObject(CLSID_TabcoreDSBase, IID_IClassFactory, &out), S_OK);
  IClassFactory* factory = static_cast<IClassFactory*>(out);
  out = reinterpret_cast<void*>(0x1);
  {
    FailAllocations fail;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_TDSBASE, &out), E_OUTOFMEMORY);
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(liveObjectCount, 0);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
