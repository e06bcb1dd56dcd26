// `regsvr32 /u /s` on TABCORE.DLL removes every key the registration wrote. The last of the
// registry steps: it runs after the COM host test.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <string>

#include "win32/registry_support.h"

namespace {

using namespace win32_support;

// Runs a command line and answers its exit code, or -1 when it could not start.
long RunCommand(std::string commandLine) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<long>(code);
}

TEST(Unregister, RegsvrRemovesEveryKey) {
  const std::string unregister = "regsvr32.exe /u /s \"" + DllPath() + "\"";
  EXPECT_EQ(RunCommand(unregister), 0);
  ExpectUnregistered();
  EXPECT_EQ(RunCommand(unregister), 0);  // nothing registered: still no error
}

}  // namespace
#endif  // _WIN32
