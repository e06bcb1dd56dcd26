// The local wall-clock time, as the "getdate" expression function reads it.
#ifndef TABCORE_PLATFORM_LOCALTIME_H
#define TABCORE_PLATFORM_LOCALTIME_H

#include "platform/types.h"

#ifndef _WIN32
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

void GetLocalTime(SYSTEMTIME* out);
#endif

#endif  // TABCORE_PLATFORM_LOCALTIME_H
