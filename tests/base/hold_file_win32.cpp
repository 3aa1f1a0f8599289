// hold-file NAME: opens the file for reading and writing without sharing,
// writes "held" (or "failed CODE") and a line feed to the standard output,
// and keeps the file open until the standard input ends.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: hold-file NAME\n", stderr);
    return 2;
  }
  std::string name = argv[1];
  std::wstring wide(name.begin(), name.end());
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::printf("failed %lu\n", GetLastError());
    std::fflush(stdout);
    return 1;
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  char buf[64];
  DWORD n = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
  }
  CloseHandle(h);
  return 0;
}
