// The Windows clock: the local time of the system, the tick count and Sleep.
#include <windows.h>

#include "base/clock.h"

namespace cosimat {

LocalTime systemLocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  LocalTime t;
  t.year = now.wYear;
  t.month = now.wMonth;
  t.day = now.wDay;
  t.hour = now.wHour;
  t.minute = now.wMinute;
  t.second = now.wSecond;
  return t;
}

int64_t monotonicMillis() { return static_cast<int64_t>(GetTickCount64()); }

void sleepMillis(int ms) { Sleep(static_cast<DWORD>(ms < 0 ? 0 : ms)); }

}  // namespace cosimat
