#include "base/file_system.h"

namespace cosimat {

namespace {

FileSystem* g_current = nullptr;  // null: the platform's

}  // namespace

FileSystem& fileSystem() { return g_current ? *g_current : platformFileSystem(); }

FileSystem* setFileSystem(FileSystem* fs) {
  FileSystem* previous = &fileSystem();
  g_current = fs;
  return previous;
}

}  // namespace cosimat
