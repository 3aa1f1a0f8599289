#include "base/file_system.h"

#include <cerrno>
#include <optional>

namespace cosimat {

namespace {

FileSystem* g_current = nullptr;  // null: the platform's
std::optional<FileIdentity> g_protected;

}  // namespace

FileSystem& fileSystem() { return g_current ? *g_current : platformFileSystem(); }

int FileSystem::rename(const std::string& from, const std::string& to) {
  return platformFileSystem().rename(from, to);
}

int FileSystem::moveNew(const std::string& from, const std::string& to) {
  return platformFileSystem().moveNew(from, to);
}

int FileSystem::identify(const std::string& name, FileIdentity* out) {
  return platformFileSystem().identify(name, out);
}

void protectFromCreates(const FileIdentity* id) {
  g_protected = id ? std::optional<FileIdentity>(*id) : std::nullopt;
}

bool isProtectedFromCreates(const FileIdentity& id) { return g_protected && *g_protected == id; }

std::string partialFileName(const std::string& name) { return name + ".part"; }

FileSystem* setFileSystem(FileSystem* fs) {
  FileSystem* previous = &fileSystem();
  g_current = fs;
  return previous;
}

// The C library's errors (POSIX calls, the print file's stream) in the
// Windows numbering; the codes a platform never gives are simply not met.
int osCodeFromErrno(int err, const std::string& name) {
  switch (err) {
    case ENOENT:
      return name.empty() || parentFolderExists(name) ? kOsFileNotFound : kOsPathNotFound;
    case ENOTDIR:
    case ELOOP:
      return kOsPathNotFound;
    case EMFILE:
    case ENFILE:
      return kOsTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case EISDIR:
    case ETXTBSY:
      return kOsAccessDenied;
    case EBADF:
      return kOsInvalidHandle;
    case EWOULDBLOCK:
      return kOsSharingViolation;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kOsDiskFull;
    case ENAMETOOLONG:
      return 206;  // filename too long
    case EFBIG:
      return 223;  // file too large
    case EIO:
      return 31;  // device not functioning
    default:
      return kOsAccessDenied;
  }
}

}  // namespace cosimat
