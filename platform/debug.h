// Debugger output. Nothing is printed in normal use: messages go to a sink that tests may set.
#ifndef TABCORE_PLATFORM_DEBUG_H
#define TABCORE_PLATFORM_DEBUG_H

#include "platform/types.h"

#ifndef _WIN32
void OutputDebugStringA(LPCSTR text);
#endif

namespace platform {
// Receives every debugger message of this process while set; null restores the silent default.
// On Windows the message still goes to the debugger as well.
typedef void (*DebugSink)(const char* text);
void SetDebugSink(DebugSink sink);
// Called by our OutputDebugStringA; also used on Windows by the code that emits messages.
void EmitDebugString(const char* text);
}  // namespace platform

#endif  // TABCORE_PLATFORM_DEBUG_H
