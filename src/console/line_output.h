// Line output: texts written line by line to the screen (while consoleOutput
// is on) and to the print file (while printing is on), and the key wait.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace cosimat {

// A line break (CR LF), then the values as printText writes them.
void printLine(std::initializer_list<std::string_view> values = {});
// The values with one blank between each two, on the current line.
void printText(std::initializer_list<std::string_view> values);

// Closes the open print file and opens the named one: anew, or with
// `additive` at the end of an existing file. A name without an extension gets
// ".prn" (while defaultExtensions is on); "PRN", "CON", "LPT1" to "LPT3" and
// "COM1" to "COM9" are taken upper-cased as they are. When the file cannot be
// opened the create error (TERM/2014) is raised; after Default there is no
// print file and the name is "LPT1" again. Returns the previous name.
std::string setPrintFile(std::string_view name, bool additive);

// Closes the print file, if one is open, with nothing appended (shutdown).
void closePrintFile();

// The file name that the name given to setPrintFile stands for.
std::string printFilePath(std::string_view name);

// The print-file name ("" for none) and whether the file is open.
std::string printFileName();
bool printFileIsOpen();

// Line output to the file is collected in memory; this sends it to the file.
// Closing the file does it as well.
void flushPrintFile();

// Shows "Press any key to continue..." on a new line and waits for one key,
// echoing it when it is a character. Returns the echoed character, or the
// character 0 when nothing was echoed.
std::string waitKey();

// Back to the state of start-up: no print file (an open one is closed), the
// name "LPT1".
void resetPrintFile();

}  // namespace cosimat
