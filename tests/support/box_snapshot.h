// A snapshot of the screen taken while a choice box waits: the cancel hook
// runs inside the wait when the keys "ESC c" arrive, so tests of the box and
// of the handler that shows it can look at what the box drew.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "console/screen.h"
#include "support/memory_screen.h"

namespace cosimat::test {

inline std::vector<std::string> g_rows;
inline std::vector<std::vector<uint8_t>> g_colours;
inline CursorState g_cursorDuringWait;
inline bool g_quitOnCancel = false;

inline void snapshotHook() {
  g_rows.clear();
  g_colours.clear();
  for (int row = 0; row < screenRows(); ++row) {
    g_rows.push_back(screenRowText(row));
    std::vector<uint8_t> colours;
    for (int col = 0; col < screenColumns(); ++col) colours.push_back(screenCell(row, col).attr);
    g_colours.push_back(colours);
  }
  g_cursorDuringWait = cursorState();
  if (g_quitOnCancel) requestQuit();
}

inline const char kCancel[] = "\033c";

// The 41-character message of the worked example.
inline const char kOpenMessage[] = "Error DBFNTX/1001  Open error: matrix.dbf";

inline std::string frameChar(int c) { return std::string(1, static_cast<char>(c)); }

// A fresh 25 x 80 memory screen whose box waits are snapshot.
class BoxSnapshotTest : public testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    openMemoryScreen(25, 80);
    g_rows.clear();
    g_quitOnCancel = false;
    setCancelHook(snapshotHook);
  }
  void TearDown() override {
    closeScreen();
    setCancelHook(nullptr);
    resetRunState();
  }
};

}  // namespace cosimat::test
