#include "platform/debug.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<DebugSink> g_sink{nullptr};
}

void SetDebugSink(DebugSink sink) {
  g_sink.store(sink);
}

void EmitDebugString(const char* text) {
  DebugSink sink = g_sink.load();
  if (sink != nullptr && text != nullptr) sink(text);
#ifdef _WIN32
  // In parentheses: the system's function, not the macro of debug.h.
  if (text != nullptr) (::OutputDebugStringA)(text);
#endif
}
}  // namespace platform

#ifndef _WIN32
void OutputDebugStringA(LPCSTR text) {
  platform::EmitDebugString(text);
}
#endif
