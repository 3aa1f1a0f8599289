#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "base/file_system.h"
#include "prepare/platform.h"

namespace cosimat {

bool standardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void useBinaryStandardInput() { _setmode(_fileno(stdin), _O_BINARY); }

int moveFileInto(const std::string& from, const std::string& to, bool replace) {
  if (replace) return fileSystem().rename(from, to);
  if (MoveFileExA(from.c_str(), to.c_str(), 0)) return 0;
  const DWORD e = GetLastError();
  return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? 5 : static_cast<int>(e);
}

std::string processTag() { return std::to_string(static_cast<unsigned long>(GetCurrentProcessId())); }

}  // namespace cosimat
