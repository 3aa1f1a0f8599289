/*
 * Holds the settings record itself; each switch hands back the old value, so that a caller can put
 * it back afterwards.
 */
#include "base/settings.h"

namespace cosimat {

namespace {
Settings g_settings;
}

Settings& settings() { return g_settings; }

void resetSettings() { g_settings = Settings(); }

bool setPrinting(bool on) {
  bool previous = g_settings.printing;
  g_settings.printing = on;
  return previous;
}

bool setConsoleOutput(bool on) {
  bool previous = g_settings.consoleOutput;
  g_settings.consoleOutput = on;
  return previous;
}

}  // namespace cosimat
