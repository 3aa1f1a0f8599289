// The Windows file layer: the sharing rules against another process that
// holds a file without sharing, and the code of an empty name.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/file_system.h"
#include "base/file_system_fixture.h"

namespace cosimat {
namespace {

// hold-file.exe, built beside this test program.
std::wstring holdFileProgram() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring self(path, n);
  return self.substr(0, self.find_last_of(L"\\/") + 1) + L"hold-file.exe";
}

// Another process that holds a file open without sharing while it lives.
struct Holder {
  PROCESS_INFORMATION process = {};
  HANDLE toChild = nullptr;
  std::string said;

  // reader: the other process only reads the file, sharing it with readers.
  bool start(const std::string& name, bool reader = false) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE childIn = nullptr, fromChild = nullptr, childOut = nullptr;
    if (!CreatePipe(&childIn, &toChild, &inherit, 0)) return false;
    if (!CreatePipe(&fromChild, &childOut, &inherit, 0)) return false;
    SetHandleInformation(toChild, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromChild, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + holdFileProgram() + L"\" " +
                           std::wstring(name.begin(), name.end()) + (reader ? L" read" : L"");
    BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &process);
    CloseHandle(childIn);
    CloseHandle(childOut);
    if (started) {
      char c;
      DWORD n = 0;
      while (ReadFile(fromChild, &c, 1, &n, nullptr) && n == 1 && c != '\n') {
        if (c != '\r') said += c;  // its C library ends lines with CR LF
      }
    }
    CloseHandle(fromChild);
    return started && said == "held";
  }

  void stop() {
    if (toChild) CloseHandle(toChild);
    toChild = nullptr;
    if (process.hProcess) {
      WaitForSingleObject(process.hProcess, 10000);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
      process.hProcess = nullptr;
    }
  }
  ~Holder() { stop(); }
};

TEST_F(FileSystemTest, SharingRulesAgainstAnotherProcess) {
  put("p.dbf", "x");
  Holder holder;
  ASSERT_TRUE(holder.start("p.dbf")) << holder.said;
  FileHandle h;
  EXPECT_EQ(fs.open("p.dbf", FileShare::kShared, true, &h), kOsSharingViolation);
  EXPECT_EQ(fs.open("p.dbf", FileShare::kExclusive, false, &h), kOsSharingViolation);
  EXPECT_EQ(fs.create("p.dbf", &h), kOsSharingViolation);
  EXPECT_EQ(fs.remove("p.dbf"), kOsSharingViolation);
  holder.stop();
  EXPECT_EQ(get("p.dbf"), "x");  // the refused create emptied nothing
  EXPECT_EQ(openKept("p.dbf", FileShare::kExclusive, false, &h), 0);
}

TEST_F(FileSystemTest, AnotherProcessCannotTakeWhatWeHold) {
  put("ours.dbf", "x");
  FileHandle h;
  ASSERT_EQ(openKept("ours.dbf", FileShare::kExclusive, false, &h), 0);
  Holder holder;
  EXPECT_FALSE(holder.start("ours.dbf"));
  EXPECT_EQ(holder.said, "failed 32");
}

// Readers only: another process that reads the file lets us read it too,
// and while we read it, another may read it but not write it.
TEST_F(FileSystemTest, ReadersShareAFileThatNoOneMayWrite) {
  put("in.dbf", "x");
  {
    Holder reader;
    ASSERT_TRUE(reader.start("in.dbf", true)) << reader.said;
    FileHandle h;
    ASSERT_EQ(fs.open("in.dbf", FileShare::kReaders, true, &h), 0);
    fs.close(h);
    EXPECT_EQ(fs.create("in.dbf", &h), kOsSharingViolation);
  }
  FileHandle h;
  ASSERT_EQ(openKept("in.dbf", FileShare::kReaders, true, &h), 0);
  Holder writer;
  EXPECT_FALSE(writer.start("in.dbf"));
  EXPECT_EQ(writer.said, "failed 32");
  Holder reader;
  EXPECT_TRUE(reader.start("in.dbf", true)) << reader.said;
  EXPECT_EQ(get("in.dbf"), "x");
}

// The system's own code for an empty name.
TEST_F(FileSystemTest, AnEmptyNameIsAMissingPath) {
  FileHandle h;
  EXPECT_EQ(fs.open("", FileShare::kExclusive, false, &h), kOsPathNotFound);
}

}  // namespace
}  // namespace cosimat
