/*
 * Works out window and buffer sizes as plain values, without calling the console; restorePlan
 * reuses startWindow, so both give the same window for the same found geometry.
 */
#include "console/console_geometry.h"

#include <algorithm>
#include <cstring>

namespace cosimat {

ConsoleRect startWindow(const ConsoleGeometry& found) {
  int width = std::clamp(found.window.width(), 1, std::max(found.bufferCols, 1));
  int height = std::clamp(found.window.height(), 1, std::max(found.bufferRows, 1));
  return ConsoleRect{0, 0, width - 1, height - 1};
}

ConsoleRestore restorePlan(const ConsoleGeometry& found, const ConsoleGeometry& now) {
  ConsoleRestore plan;
  plan.bufferCols = found.bufferCols;
  plan.bufferRows = found.bufferRows;
  plan.window = startWindow(found);
  // The window as it stands must fit into the buffer we are about to set.
  bool fits = now.window.width() <= found.bufferCols && now.window.height() <= found.bufferRows;
  if (!fits) {
    plan.windowFirst = true;
    // The shrink comes while the present buffer is still in force, so both buffers bound it: a
    // 120-column window going back to an 80-column buffer ends at column 79.
    int width = std::min({now.window.width(), found.bufferCols, now.bufferCols});
    int height = std::min({now.window.height(), found.bufferRows, now.bufferRows});
    plan.windowBefore = ConsoleRect{0, 0, std::max(width, 1) - 1, std::max(height, 1) - 1};
  }
  return plan;
}

bool wantsOwnConsole(const char* ostype) {
  return ostype != nullptr && std::strncmp(ostype, "msys", 4) == 0;
}

}  // namespace cosimat
