// Debugger output. Nothing is printed in normal use: messages go to a sink that tests may set.
#ifndef TABCORE_PLATFORM_DEBUG_H
#define TABCORE_PLATFORM_DEBUG_H

#include "platform/types.h"

namespace platform {
// Receives every debugger message of this library while set; null restores the silent default.
// On Windows the message still goes to the debugger as well.
typedef void (*DebugSink)(const char* text);
void SetDebugSink(DebugSink sink);
// Hands the message to the sink, if one is set, and on Windows to the system's debugger output.
void EmitDebugString(const char* text);
}  // namespace platform

#ifdef _WIN32
// The library's calls reach the sink on Windows too: the name stands for EmitDebugString, which
// passes the message on to the system's function.
#define OutputDebugStringA(text) ::platform::EmitDebugString(text)
#else
void OutputDebugStringA(LPCSTR text);
#endif

#endif  // TABCORE_PLATFORM_DEBUG_H
