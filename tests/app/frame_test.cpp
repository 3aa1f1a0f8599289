/*
 * Checks how a run ends: the report a cancellation writes, the exit code it leaves, and what
 * shutDown does with an open screen and print file. The fixture resets the process-wide run state,
 * settings and print file around the tests and diverts error text into g_written, where the tests
 * compare it whole.
 */
#include "app/frame.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console/line_output.h"
#include "console/screen.h"
#include "base/error.h"
#include "base/settings.h"
#include "support/memory_screen.h"
#include "support/scratch_dir.h"

namespace cosimat {
namespace {

using test::openMemoryScreen;

std::string g_written;
// Appends, so a report written in several pieces is still compared as one text.
void capturingWriter(std::string_view text) { g_written += text; }

class FrameTest : public testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    resetSettings();
    resetPrintFile();
    g_written.clear();
    setErrorWriter(capturingWriter);
  }
  void TearDown() override {
    closeScreen();
    resetPrintFile();
    setErrorWriter(nullptr);
    resetRunState();
  }
};

TEST_F(FrameTest, TheCancellationReportNamesTheCallLevelsInnermostFirst) {
  CallScope pipeline("RUNPIPELINE", 12, "cosimat.prg");
  CallScope phase("BUILDCOSINE", 131);
  // Replaces the 131 given at construction, so the report shows BUILDCOSINE (140). This level
  // names no source and gets no "in" part.
  phase.at(140);
  requestCancel();
  EXPECT_EQ(g_written,
            "\r\nCancelled at: BUILDCOSINE (140)\r\n"
            "RUNPIPELINE (12) in cosimat.prg\r\n");
  EXPECT_TRUE(runEnding());
  EXPECT_EQ(exitCode(), 0) << "the exit code stays as it was";
}

TEST_F(FrameTest, TheCancellationReportWithoutCallLevels) {
  // A code other than 0 tells "left alone" apart from "reset to 0", which the test above cannot
  // do.
  setExitCode(1);
  requestCancel();
  EXPECT_EQ(g_written, "\r\nCancelled at: ");
  EXPECT_EQ(exitCode(), 1);
}

TEST_F(FrameTest, ShutDownClosesTheScreenAndCompletesThePrintFileTheRunLeftOpen) {
  std::filesystem::path scratch = test::makeScratchDir("cosimat-frame");
  ASSERT_FALSE(scratch.empty());
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch);

  openMemoryScreen(25, 80);
  setConsoleOutput(false);
  setPrinting(true);
  setPrintFile("cosine.net", false);
  printLine({"1 2 0.5"});
  // Printing is switched off but the print file stays open, so closing it is left to shutDown.
  setPrinting(false);
  setExitCode(1);
  EXPECT_EQ(shutDown(), 1);
  EXPECT_FALSE(screenIsOpen());
  EXPECT_FALSE(printFileIsOpen());
  {
    std::ifstream in("cosine.net", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The line break comes before the text and none follows it.
    EXPECT_EQ(bytes.str(), "\r\n1 2 0.5");
  }  // closed before the folder goes: Windows keeps an open file

  std::filesystem::current_path(previous);
  std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace cosimat
