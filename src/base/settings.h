// The one process-wide settings record. Set to its defaults at start-up and
// changed only by the pipeline.
#pragma once

#include <string>

namespace cosimat {

struct Settings {
  int decimals = 2;               // given to every double made by /, ^, sqrt, log
  bool printing = false;          // line output also goes to the print file
  bool consoleOutput = true;      // line output also goes to the screen
  bool exclusiveOpen = true;      // tables are opened for exclusive use
  bool defaultExtensions = true;  // ".dbf" / ".prn" added to names without one
  std::string defaultDirectory;
};

Settings& settings();
void resetSettings();

// Switching returns the previous value and has no other immediate effect.
bool setPrinting(bool on);
bool setConsoleOutput(bool on);

}  // namespace cosimat
