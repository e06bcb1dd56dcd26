/*
 * Off Windows, this fills a SYSTEMTIME from the realtime clock, converted to local time by
 * localtime_r.
 */
#include "platform/localtime.h"

#ifndef _WIN32
#include <sys/time.h>
#include <time.h>

void GetLocalTime(SYSTEMTIME* out) {
  if (out == nullptr) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  time_t secs = now.tv_sec;
  struct tm parts;
  localtime_r(&secs, &parts);
  out->wYear = static_cast<WORD>(parts.tm_year + 1900);
  out->wMonth = static_cast<WORD>(parts.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  out->wDay = static_cast<WORD>(parts.tm_mday);
  out->wHour = static_cast<WORD>(parts.tm_hour);
  out->wMinute = static_cast<WORD>(parts.tm_min);
  // A leap second (tm_sec of 60) is clamped to 59, keeping the field within 0..59.
  out->wSecond = static_cast<WORD>(parts.tm_sec > 59 ? 59 : parts.tm_sec);  // no leap second
  // Nanoseconds are truncated to whole milliseconds, 0..999.
  out->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}
#endif
