// A fresh, empty folder of the test's own under the system's temporary
// folder, on every platform the tests run on.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace cosimat::test {

// Empty when no folder could be made.
inline std::filesystem::path makeScratchDir(const std::string& prefix) {
  std::random_device random;
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return {};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path dir = base / (prefix + "-" + std::to_string(random()));
    if (std::filesystem::create_directory(dir, error)) return dir;
  }
  return {};
}

}  // namespace cosimat::test
