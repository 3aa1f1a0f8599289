// What the Windows console's geometry calls for at start-up and shutdown,
// and when the process opens a console of its own: the parts a console
// under Wine cannot show.
#include "console/console_geometry.h"

#include <gtest/gtest.h>

namespace cosimat {
namespace {

ConsoleGeometry geometry(int cols, int rows, ConsoleRect window) {
  return ConsoleGeometry{cols, rows, window};
}

TEST(ConsoleGeometryTest, TheWindowMovesToTheTopLeftKeepingItsSize) {
  struct Case {
    const char* what;
    ConsoleGeometry found;
    ConsoleRect window;
  };
  const Case cases[] = {
      {"a window scrolled down a tall buffer",
       geometry(120, 9001, {0, 300, 119, 329}),
       {0, 0, 119, 29}},
      {"a narrow window scrolled right", geometry(200, 50, {40, 10, 119, 34}), {0, 0, 79, 24}},
      {"already at the top left", geometry(80, 25, {0, 0, 79, 24}), {0, 0, 79, 24}},
      {"a window reported larger than its buffer",
       geometry(80, 25, {0, 0, 99, 39}),
       {0, 0, 79, 24}},
  };
  for (const Case& c : cases) EXPECT_EQ(startWindow(c.found), c.window) << c.what;
}

TEST(ConsoleGeometryTest, ShutdownGivesBackTheBufferAndTheWindowSize) {
  const ConsoleGeometry found = geometry(120, 9001, {0, 300, 119, 329});
  // The user made the window wider meanwhile: the buffer then cannot go back
  // to 120 columns before the window is narrow enough for it.
  ConsoleRestore wider = restorePlan(found, geometry(160, 9001, {0, 0, 159, 39}));
  EXPECT_TRUE(wider.windowFirst);
  EXPECT_EQ(wider.windowBefore, (ConsoleRect{0, 0, 119, 39}));
  EXPECT_EQ(wider.bufferCols, 120);
  EXPECT_EQ(wider.bufferRows, 9001);
  EXPECT_EQ(wider.window, (ConsoleRect{0, 0, 119, 29}));

  // Nothing changed but the window's place: the buffer stays, the window
  // keeps its size at the top left.
  ConsoleRestore same = restorePlan(found, geometry(120, 9001, {0, 0, 119, 29}));
  EXPECT_FALSE(same.windowFirst);
  EXPECT_EQ(same.window, (ConsoleRect{0, 0, 119, 29}));

  // A buffer made smaller meanwhile grows back first; the window follows.
  ConsoleRestore smaller = restorePlan(found, geometry(100, 40, {0, 0, 99, 39}));
  EXPECT_FALSE(smaller.windowFirst);
  EXPECT_EQ(smaller.bufferCols, 120);
  EXPECT_EQ(smaller.window, (ConsoleRect{0, 0, 119, 29}));

  // A window taller than the buffer found: it shrinks to fit both first.
  ConsoleRestore tall =
      restorePlan(geometry(80, 25, {0, 0, 79, 24}), geometry(80, 60, {0, 0, 79, 59}));
  EXPECT_TRUE(tall.windowFirst);
  EXPECT_EQ(tall.windowBefore, (ConsoleRect{0, 0, 79, 24}));
}

TEST(ConsoleGeometryTest, OnlyAnMsysShellMakesTheProcessOpenItsOwnConsole) {
  EXPECT_TRUE(wantsOwnConsole("msys"));
  EXPECT_TRUE(wantsOwnConsole("msys2"));
  EXPECT_FALSE(wantsOwnConsole(nullptr));
  EXPECT_FALSE(wantsOwnConsole(""));
  EXPECT_FALSE(wantsOwnConsole("cygwin"));
  EXPECT_FALSE(wantsOwnConsole("linux-gnu"));
  EXPECT_FALSE(wantsOwnConsole("MSYS"));  // the shell sets it in lower case
  EXPECT_FALSE(wantsOwnConsole("ms"));
}

}  // namespace
}  // namespace cosimat
