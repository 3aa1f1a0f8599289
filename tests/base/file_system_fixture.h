// The fixture of the file layer's tests: a scratch folder as the working
// folder, small helpers to put and get whole files, handles closed at the end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "support/scratch_dir.h"

namespace cosimat {

class FileSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    scratch_ = test::makeScratchDir("cosimat-fs");
    ASSERT_FALSE(scratch_.empty());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(scratch_);
  }
  void TearDown() override {
    for (FileHandle h : open_) fs.close(h);
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(scratch_);
  }

  static void put(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string get(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The bytes of a file through a handle that holds it (no other open may
  // read a file held for exclusive use on Windows).
  std::string contents(FileHandle h) {
    uint64_t size = 0;
    if (fs.size(h, &size) != 0) return "?";
    std::string bytes(size, '\0');
    size_t got = 0;
    if (fs.readAt(h, 0, bytes.data(), bytes.size(), &got) != 0) return "?";
    bytes.resize(got);
    return bytes;
  }
  // Opens and remembers the handle for TearDown; returns the code.
  int openKept(const std::string& name, FileShare share, bool readOnly, FileHandle* h) {
    int code = fs.open(name, share, readOnly, h);
    if (code == 0) open_.push_back(*h);
    return code;
  }

  FileSystem& fs = platformFileSystem();
  std::vector<FileHandle> open_;
  std::filesystem::path scratch_, previous_;
};

}  // namespace cosimat
