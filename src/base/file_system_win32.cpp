// Windows file system: CreateFileW with share modes for the sharing rules,
// positioned ReadFile/WriteFile, FlushFileBuffers for the commit. The codes
// are the system's own, but for the two that read as access denied.
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <string>

#include "base/file_system.h"

namespace cosimat {

namespace {

// A kernel handle keeps its meaning in 32 bits (Windows guarantees it so that
// 32- and 64-bit processes can share handles), so it fits the handle's int;
// INVALID_HANDLE_VALUE is -1 there as well.
HANDLE handleOf(FileHandle f) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(f.fd)); }
FileHandle fileHandleOf(HANDLE h) {
  return FileHandle{static_cast<int>(reinterpret_cast<intptr_t>(h))};
}

// The name as the system's wide name, byte for byte in the ANSI code page;
// no case folding or other change of our own.
std::wstring wideName(const std::string& name) {
  if (name.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), n);
  return wide;
}

// The system's code, but an existing file and a missing privilege read as
// access denied, as every platform reports them.
int osCodeFromWindows(int code) {
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_PRIVILEGE_NOT_HELD:
      return kOsAccessDenied;
    default:
      return code;
  }
}

int lastCode() { return osCodeFromWindows(static_cast<int>(GetLastError())); }

int openWith(const std::string& name, DWORD access, DWORD share, DWORD disposition,
             FileHandle* out) {
  std::wstring wide = wideName(name);
  HANDLE h = CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastCode();
  *out = fileHandleOf(h);
  return 0;
}

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity id;
  id.device = info.dwVolumeSerialNumber;
  id.file = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  id.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return id;
}

OVERLAPPED at(uint64_t offset) {
  OVERLAPPED o = {};
  o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

// Positioned transfers are cut into pieces a DWORD can count.
constexpr size_t kMaxPiece = 1u << 30;

class Win32FileSystem : public FileSystem {
 public:
  int create(const std::string& name, FileHandle* out) override {
    // Opened without sharing before it is emptied, so a file another process
    // holds is never emptied, and a name that reaches the input (a link, or
    // the input's own name) is refused before a byte of it changes.
    FileHandle f;
    if (int code = openWith(name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, &f)) return code;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handleOf(f), &info) &&
        isProtectedFromCreates(identityOf(info))) {
      close(f);
      return kOsAccessDenied;
    }
    if (int code = truncate(f, 0)) {
      close(f);
      return code;
    }
    *out = f;
    return 0;
  }

  int open(const std::string& name, FileShare share, bool readOnly, FileHandle* out) override {
    DWORD access = readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    DWORD mode = 0;
    if (share == FileShare::kShared) mode = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (share == FileShare::kReaders) mode = FILE_SHARE_READ;
    return openWith(name, access, mode, OPEN_EXISTING, out);
  }

  int rename(const std::string& from, const std::string& to) override {
    if (!MoveFileExW(wideName(from).c_str(), wideName(to).c_str(), MOVEFILE_REPLACE_EXISTING))
      return lastCode();
    return 0;
  }

  int moveNew(const std::string& from, const std::string& to) override {
    if (!MoveFileExW(wideName(from).c_str(), wideName(to).c_str(), 0)) return lastCode();
    return 0;
  }

  int identify(const std::string& name, FileIdentity* out) override {
    // No access asked, so that a file others hold can still be told apart;
    // the flag lets a folder be opened as well.
    HANDLE h = CreateFileW(wideName(name).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastCode();
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info);
    const int code = known ? 0 : lastCode();
    CloseHandle(h);
    if (known) *out = identityOf(info);
    return code;
  }

  int readAt(FileHandle f, uint64_t offset, void* buf, size_t n, size_t* got) override {
    size_t done = 0;
    char* p = static_cast<char*>(buf);
    while (done < n) {
      OVERLAPPED o = at(offset + done);
      DWORD piece = static_cast<DWORD>(n - done < kMaxPiece ? n - done : kMaxPiece);
      DWORD read = 0;
      if (!ReadFile(handleOf(f), p + done, piece, &read, &o)) {
        DWORD err = GetLastError();
        if (err == ERROR_HANDLE_EOF) break;
        *got = done;
        return osCodeFromWindows(static_cast<int>(err));
      }
      if (read == 0) break;
      done += read;
    }
    *got = done;
    return 0;
  }

  int writeAt(FileHandle f, uint64_t offset, const void* buf, size_t n, size_t* put) override {
    size_t done = 0;
    const char* p = static_cast<const char*>(buf);
    while (done < n) {
      OVERLAPPED o = at(offset + done);
      DWORD piece = static_cast<DWORD>(n - done < kMaxPiece ? n - done : kMaxPiece);
      DWORD written = 0;
      if (!WriteFile(handleOf(f), p + done, piece, &written, &o)) {
        *put = done + written;
        return lastCode();
      }
      if (written == 0) {
        *put = done;
        return kOsDiskFull;
      }
      done += written;
    }
    *put = done;
    return 0;
  }

  int size(FileHandle f, uint64_t* out) override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handleOf(f), &size)) return lastCode();
    *out = static_cast<uint64_t>(size.QuadPart);
    return 0;
  }

  int truncate(FileHandle f, uint64_t length) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFilePointerEx(handleOf(f), to, nullptr, FILE_BEGIN)) return lastCode();
    if (!SetEndOfFile(handleOf(f))) return lastCode();
    return 0;
  }

  int commit(FileHandle f) override {
    if (!FlushFileBuffers(handleOf(f))) return lastCode();
    return 0;
  }

  void close(FileHandle f) override {
    if (f.valid()) CloseHandle(handleOf(f));
  }

  int remove(const std::string& name) override {
    std::wstring wide = wideName(name);
    if (!DeleteFileW(wide.c_str())) return lastCode();
    return 0;
  }
};

}  // namespace

FileSystem& platformFileSystem() {
  static Win32FileSystem win32;
  return win32;
}

bool lockWorkingFolder() {
  // A named mutex stands for the folder: its name comes from the folder's full
  // path, upper-cased since Windows paths ignore case, hashed so that a long
  // path still gives a valid name. The handle lives until the process ends.
  static HANDLE held = nullptr;
  if (held) return true;
  DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return true;
  std::wstring folder(length, L'\0');
  length = GetCurrentDirectoryW(length, folder.data());
  if (length == 0) return true;
  folder.resize(length);
  CharUpperBuffW(folder.data(), length);
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a over the UTF-16 units
  for (wchar_t c : folder) {
    hash ^= static_cast<uint16_t>(c);
    hash *= 1099511628211ULL;
  }
  wchar_t name[64];
  swprintf(name, 64, L"Local\\cosimat-folder-%016llx", static_cast<unsigned long long>(hash));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (!mutex) return true;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  held = mutex;
  return true;
}

// Windows has no signal for a file-size limit.
void letOversizedWritesFail() {}

bool parentFolderExists(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  if (slash == std::string::npos) return true;
  std::string dir = slash == 0 ? name.substr(0, 1) : name.substr(0, slash);
  DWORD attributes = GetFileAttributesW(wideName(dir).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace cosimat
