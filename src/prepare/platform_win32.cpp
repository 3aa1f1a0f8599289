#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "prepare/platform.h"

namespace cosimat {

bool standardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void useBinaryStandardInput() { _setmode(_fileno(stdin), _O_BINARY); }

// The file layer takes a name's bytes in the ANSI code page; the library's
// paths would take them otherwise, so they are given and read back wide.
std::filesystem::path pathOfName(const std::string& name) {
  if (name.empty()) return std::filesystem::path();
  const int size = static_cast<int>(name.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, name.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.data(), size, wide.data(), n);
  return std::filesystem::path(wide);
}

std::string nameOfPath(const std::filesystem::path& path) {
  const std::wstring wide = path.wstring();
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string name(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), size, name.data(), n, nullptr, nullptr);
  return name;
}

std::string processTag() { return std::to_string(static_cast<unsigned long>(GetCurrentProcessId())); }

}  // namespace cosimat
