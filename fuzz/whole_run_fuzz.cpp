// The whole run on a mutated matrix.dbf: start-up, the pipeline and shutdown
// in a scratch folder, headless (an in-memory screen whose keys run out into
// Enter, so every error box ends in Quit unless the keys say otherwise).
// The first input byte picks the keys typed, the rest is matrix.dbf. Whatever
// the bytes, the run ends with exit code 0 or 1, matrix.dbf is byte for byte
// as it was, and every other table in the folder has a header that agrees
// with its length.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "closed_table_check.h"
#include "console/screen.h"
#include "pipeline/pipeline.h"
#include "support/memory_screen.h"
#include "app/frame.h"

using namespace cosimat;
using cosimat::test::feedKeys;
using cosimat::test::openMemoryScreen;

namespace {

// Answers to the error boxes: Quit (nothing typed), Default, Retry then
// Default, the cancel key at once, and the cancel key after some Defaults.
const char* const kKeys[] = {"", "dddddddd", "rrdddd", "\033c", "ddd\033c"};

std::string g_dir;

std::vector<std::string> folderFiles() {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(g_dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void emptyFolder() {
  for (const std::string& name : folderFiles()) {
    std::string path = g_dir + "/" + name;
    if (::unlink(path.c_str()) != 0) std::abort();  // the run made something that is not a file
  }
}

bool endsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int home = -1;
  static int quiet = -1;
  if (home < 0) {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/cosimat-run-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) std::abort();
    g_dir = buf.data();
    home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::atexit([] {
      emptyFolder();
      ::rmdir(g_dir.c_str());
    });
  }
  if (size == 0) return 0;
  const std::string keys = kKeys[data[0] % (sizeof kKeys / sizeof kKeys[0])];
  const std::string matrix(reinterpret_cast<const char*>(data + 1), size - 1);

  emptyFolder();
  std::string matrixPath = g_dir + "/matrix.dbf";
  std::ofstream(matrixPath, std::ios::binary) << matrix;

  // The reports go to the error stream; keep them out of the fuzzer's.
  int savedErr = ::dup(2);
  ::dup2(quiet, 2);
  if (::chdir(g_dir.c_str()) != 0) std::abort();
  openMemoryScreen(25, 80);
  if (!keys.empty()) feedKeys(keys);
  char program[] = "cosimat";
  char* argv[] = {program, nullptr};
  int code = runFrame(1, argv, runPipeline);
  if (::fchdir(home) != 0) std::abort();
  ::dup2(savedErr, 2);
  ::close(savedErr);

  if (std::getenv("WHOLE_RUN_TRACE")) std::fprintf(stderr, "exit %d, %zu files\n", code, folderFiles().size());
  if (code != 0 && code != 1) std::abort();
  if (readAll(matrixPath) != matrix) std::abort();  // the input was written
  for (const std::string& name : folderFiles()) {
    if (name == "matrix.dbf" || !endsWith(name, ".dbf")) continue;
    if (!fuzzing::closedTableAgrees(readAll(g_dir + "/" + name))) {
      std::fprintf(stderr, "%s: header disagrees with the file\n", name.c_str());
      std::abort();
    }
  }
  return 0;
}
