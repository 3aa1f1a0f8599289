#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/file_system.h"
#include "prepare/platform.h"

namespace cosimat {

bool standardErrorIsTerminal() { return ::isatty(2) == 1; }

void useBinaryStandardInput() {}

int moveFileInto(const std::string& from, const std::string& to, bool replace) {
  if (replace) return fileSystem().rename(from, to);
  // A hard link fails when `to` exists, where a rename would replace it.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  const int e = errno;
  if (e == EEXIST) return kOsAccessDenied;
  if (e != EPERM && e != ENOTSUP && e != EXDEV && e != EMLINK) return osCodeFromErrno(e, to);
  // A file system without hard links: the check and the rename are two steps.
  struct stat st;
  if (::stat(to.c_str(), &st) == 0) return kOsAccessDenied;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : osCodeFromErrno(errno, to);
}

std::string processTag() { return std::to_string(static_cast<long>(::getpid())); }

}  // namespace cosimat
