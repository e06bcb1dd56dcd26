// The system registry, where self-registration writes the library's classes. Windows only: other
// platforms have no registry, and the library writes nothing there.
#ifndef TABCORE_PLATFORM_REGISTRY_H
#define TABCORE_PLATFORM_REGISTRY_H

#include "platform/types.h"

#ifdef _WIN32
#include <winreg.h>
#endif

#endif  // TABCORE_PLATFORM_REGISTRY_H
