#include "prepare/scratch_files.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/file_system.h"

namespace cosimat {

namespace {

// The names where a signal handler reaches them without allocating.
constexpr int kMostFiles = 16;
constexpr size_t kLongestName = 4096;
char g_names[kMostFiles][kLongestName];
volatile std::sig_atomic_t g_count = 0;

extern "C" void removeAndStop(int signal) {
  for (int i = 0; i < g_count; ++i) std::remove(g_names[i]);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void ScratchFiles::add(const std::string& name) {
  if (g_count < kMostFiles && name.size() < kLongestName) {
    std::memcpy(g_names[g_count], name.c_str(), name.size() + 1);
    g_count = g_count + 1;
  }
  files.push_back(name);
}

ScratchFiles::~ScratchFiles() {
  // Scopes end in the reverse order of their adds, so these are the last names.
  const int left = g_count - static_cast<int>(files.size());
  g_count = left > 0 ? left : 0;
  for (const std::string& f : files) fileSystem().remove(f);
}

void removeScratchFilesOnInterrupt() {
  std::signal(SIGINT, removeAndStop);
  std::signal(SIGTERM, removeAndStop);
}

}  // namespace cosimat
