// hold-file NAME [read]: opens the file for reading and writing without
// sharing (with "read": for reading, sharing it with readers only, as
// another reader of an input does), writes "held" (or "failed CODE") and a
// line feed to the standard output, and keeps the file open until the
// standard input ends.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  const bool reader = argc == 3 && std::string(argv[2]) == "read";
  if (argc != 2 && !reader) {
    std::fputs("usage: hold-file NAME [read]\n", stderr);
    return 2;
  }
  std::string name = argv[1];
  std::wstring wide(name.begin(), name.end());
  HANDLE h = CreateFileW(wide.c_str(), reader ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                         reader ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING,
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
