// Module-wide counters that decide when the library may be unloaded.
#ifndef TABCORE_FRAME_MODULE_STATE_H
#define TABCORE_FRAME_MODULE_STATE_H

#include <stdint.h>

#include <atomic>

// Dataset and cursor objects in existence: raised by their constructors, lowered by their
// destructors. Atomic: hosts create and release objects on several threads at once.
extern std::atomic<int32_t> liveObjectCount;
// Outstanding LockServer(TRUE) calls on any class factory.
extern std::atomic<int32_t> serverLockCount;

#endif  // TABCORE_FRAME_MODULE_STATE_H
