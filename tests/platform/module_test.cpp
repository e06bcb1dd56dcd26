// Module lookup and the debugger-output sink.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/debug.h"
#include "platform/module.h"

namespace {

// On Windows the name finds only TABCORE.DLL, which this statically linked program is not; the
// tests of tests/win32 look the DLL up.
TEST(Module, OwnModuleIsFoundByItsNameInAnyCase) {
#ifdef _WIN32
  GTEST_SKIP() << "the program is not TABCORE.DLL";
#endif
  // The handle found by TABCORE_MODULE_NAME must match the one found by the upper-case name, while
  // unknown and empty names give null.
  HMODULE own = GetModuleHandleA(TABCORE_MODULE_NAME);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(GetModuleHandleA("TABCORE.DLL"), own);
  EXPECT_EQ(GetModuleHandleA("other.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleA(""), nullptr);
}

TEST(Module, FileNameIsAFullPathCutToTheBuffer) {
#ifdef _WIN32
  GTEST_SKIP() << "the program is not TABCORE.DLL";
#endif
  HMODULE own = GetModuleHandleA(TABCORE_MODULE_NAME);
  char path[4096];
  // The returned length leaves out the terminator, so it must equal strlen of an absolute path
  // that exists.
  DWORD length = GetModuleFileNameA(own, path, sizeof path);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(path[0], '/');
  EXPECT_EQ(strlen(path), length);
  struct stat info;
  EXPECT_EQ(stat(path, &info), 0) << path;

  // Five bytes of room hold four characters and the terminator, so 4 comes back; zero room and a
  // handle that is not a module both give 0.
  char small[5];
  EXPECT_EQ(GetModuleFileNameA(own, small, sizeof small), 4u);
  EXPECT_EQ(std::string(small), std::string(path, 4));
  EXPECT_EQ(GetModuleFileNameA(own, small, 0), 0u);
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&length), path, sizeof path), 0u);
}

// Collect takes no context, so it reaches the test's vector through this pointer, which is set
// before the sink is installed and cleared after.
std::vector<std::string>* g_seen = nullptr;
void Collect(const char* text) {
  g_seen->push_back(text);
}

TEST(DebugOutput, GoesToTheSinkOnlyWhileOneIsSet) {
  std::vector<std::string> seen;
  g_seen = &seen;
  OutputDebugStringA("before");
  platform::SetDebugSink(&Collect);
  // Only this text is expected, since the other writes happen with no sink set and a null string
  // adds nothing.
  OutputDebugStringA("pattern: [a-z");
  OutputDebugStringA(nullptr);
  platform::SetDebugSink(nullptr);
  OutputDebugStringA("after");
  g_seen = nullptr;
  EXPECT_EQ(seen, std::vector<std::string>{"pattern: [a-z"});
}

}  // namespace
