// Shared fixtures of the table tests: a fresh scratch folder per test, an
// error handler that records every raised Error, a fixed header date, byte
// helpers and a file system that injects faults.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/file_system.h"
#include "base/settings.h"
#include "numeric/numeric.h"
#include "support/dbf_writer.h"
#include "support/scratch_dir.h"
#include "table/table_file.h"
#include "table/work_areas.h"

namespace cosimat::test {

// Every raised Error, in order, and the answers the handler gives: queued
// answers first; then default where allowed, else Quit, which ends the run as
// the error box's Quit does.
enum class Answer { kRetry, kDefault, kQuit };

struct ErrorLog {
  std::vector<Error> errors;
  std::deque<Answer> answers;
};

inline ErrorLog& errorLog() {
  static ErrorLog log;
  return log;
}

inline Value recordingHandler(Error& error) {
  ErrorLog& log = errorLog();
  log.errors.push_back(error);
  Answer answer = error.canDefault ? Answer::kDefault : Answer::kQuit;
  if (!log.answers.empty()) {
    answer = log.answers.front();
    log.answers.pop_front();
  }
  if (answer == Answer::kRetry) return logicalValue(true);
  if (answer == Answer::kQuit) {
    setExitCode(1);
    requestQuit();
  }
  return logicalValue(false);
}

inline void answer(Answer a) { errorLog().answers.push_back(a); }

inline std::string readBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool fileExists(const std::string& name) { return std::filesystem::exists(name); }

inline uint8_t byteAt(const std::string& bytes, size_t i) {
  return static_cast<uint8_t>(bytes.at(i));
}

inline uint32_t u32At(const std::string& b, size_t i) {
  return byteAt(b, i) | byteAt(b, i + 1) << 8 | byteAt(b, i + 2) << 16 |
         static_cast<uint32_t>(byteAt(b, i + 3)) << 24;
}

inline uint16_t u16At(const std::string& b, size_t i) {
  return static_cast<uint16_t>(byteAt(b, i) | byteAt(b, i + 1) << 8);
}

// The earlier name of DbfField, still used by the append tests.
using HandField = DbfField;

// Passes every call to the platform's file system, counting the calls that
// change files, and fails writes once a byte budget is spent (the disk is
// full) or reads past a byte budget (short reads).
class FaultyFileSystem : public FileSystem {
 public:
  int64_t writeBudget = -1;  // bytes that may still be written; -1: no limit
  int64_t readBudget = -1;
  int readFailCode = 0;  // returned by a read that the budget cut short
  int commitCode = 0;
  int truncateCode = 0;     // returned by every cut of a file instead of cutting it
  bool syncs = true;        // false: commits that do not fail return without waiting for the disk
  int openCode = 0;         // returned by every open instead of opening
  std::string failOnlyFor;  // empty: all files; else only handles opened under this name
  int writes = 0, truncates = 0, commits = 0, reads = 0;
  int64_t written = 0;          // bytes every write put
  std::vector<uint64_t> holds;  // every holdWritesFrom, in order

  // Whether the table store may call it from its helper threads: the
  // platform's can be; this one then takes one call at a time.
  bool anyThread = false;
  std::mutex lock;

  FileSystem& real = platformFileSystem();
  std::vector<int> watched;

  bool callableFromAnyThread() const override { return anyThread; }

  bool applies(FileHandle f) const {
    if (failOnlyFor.empty()) return true;
    for (int fd : watched)
      if (fd == f.fd) return true;
    return false;
  }
  void note(const std::string& name, FileHandle f) {
    if (!failOnlyFor.empty() && name == failOnlyFor) watched.push_back(f.fd);
  }
  int create(const std::string& name, FileHandle* out) override {
    int code = real.create(name, out);
    if (!code) note(name, *out);
    return code;
  }
  int open(const std::string& name, FileShare share, bool readOnly, FileHandle* out) override {
    if (openCode) return openCode;
    int code = real.open(name, share, readOnly, out);
    if (!code) note(name, *out);
    return code;
  }
  int readAt(FileHandle f, uint64_t offset, void* buf, size_t n, size_t* got) override {
    std::lock_guard<std::mutex> hold(lock);
    ++reads;
    if (readBudget >= 0 && applies(f)) {
      size_t allowed = std::min<size_t>(n, static_cast<size_t>(readBudget));
      int code = real.readAt(f, offset, buf, allowed, got);
      readBudget -= static_cast<int64_t>(*got);
      if (code == 0 && allowed < n) return readFailCode;
      return code;
    }
    return real.readAt(f, offset, buf, n, got);
  }
  int writeAt(FileHandle f, uint64_t offset, const void* buf, size_t n, size_t* put) override {
    std::lock_guard<std::mutex> hold(lock);
    ++writes;
    if (writeBudget >= 0 && applies(f)) {
      size_t allowed = std::min<size_t>(n, static_cast<size_t>(writeBudget));
      int code = real.writeAt(f, offset, buf, allowed, put);
      writeBudget -= static_cast<int64_t>(*put);
      written += static_cast<int64_t>(*put);
      if (code == 0 && *put < n) return kOsDiskFull;
      return code;
    }
    int code = real.writeAt(f, offset, buf, n, put);
    written += static_cast<int64_t>(*put);
    return code;
  }
  int size(FileHandle f, uint64_t* out) override { return real.size(f, out); }
  int truncate(FileHandle f, uint64_t length) override {
    ++truncates;
    if (truncateCode && applies(f)) return truncateCode;
    return real.truncate(f, length);
  }
  int commit(FileHandle f) override {
    ++commits;
    if (commitCode && applies(f)) return commitCode;
    return syncs ? real.commit(f) : 0;
  }
  void close(FileHandle f) override { real.close(f); }
  int remove(const std::string& name) override { return real.remove(name); }
  void holdWritesFrom(FileHandle f, uint64_t offset) override {
    holds.push_back(offset);
    real.holdWritesFrom(f, offset);
  }
  int changes() const { return writes + truncates; }
};

// Runs each test in a fresh folder with the recording handler, a fixed date
// (2024-03-05) and the settings at their defaults; closes every table after.
class TableTest : public testing::Test {
 protected:
  void SetUp() override {
    scratch_ = makeScratchDir("cosimat-table").string();
    ASSERT_FALSE(scratch_.empty());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(scratch_);
    resetSettings();
    resetRunState();
    errorLog() = ErrorLog{};
    setErrorHandler(recordingHandler);
    static const LocalTime kDay{2024, 3, 5, 10, 20, 30};
    setLocalTimeOverride(&kDay);
  }

  void TearDown() override {
    try {
      closeAll();
    } catch (const RunEnding&) {
    }
    setFileSystem(nullptr);
    resetRunState();
    setErrorHandler(nullptr);
    setLocalTimeOverride(nullptr);
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(scratch_);
  }

  std::vector<Error>& errors() { return errorLog().errors; }
  void clearErrors() { errorLog().errors.clear(); }

  std::filesystem::path scratch_;
  std::filesystem::path previous_;
};

// Field checks of a raised Error: the codes, the texts and the three flags.
struct ExpectedError {
  const char* subSystem;
  int genCode;  // as the reports number it
  int subCode;
  std::string filename;
  std::string operation;
  int osCode;
  bool canRetry;
  bool canDefault;
};

inline void expectError(const Error& e, const ExpectedError& x, const std::string& context = "") {
  SCOPED_TRACE(context);
  EXPECT_EQ(e.severity, 2);
  EXPECT_EQ(e.subSystem, x.subSystem);
  EXPECT_EQ(static_cast<int>(e.genCode), x.genCode);
  EXPECT_EQ(e.subCode, x.subCode);
  EXPECT_EQ(e.filename, x.filename);
  EXPECT_EQ(e.operation, x.operation);
  EXPECT_EQ(e.osCode, x.osCode);
  EXPECT_EQ(e.canRetry, x.canRetry);
  EXPECT_EQ(e.canDefault, x.canDefault);
  EXPECT_FALSE(e.canSubstitute);
  EXPECT_EQ(e.description, genCodeDescription(static_cast<GenCode>(x.genCode)));
}

inline Value num(int64_t v) { return numericValue(makeInteger(v, 10)); }
inline Value real(double v, uint16_t decimals = 6) {
  return numericValue(makeDouble(v, 10, decimals));
}
inline Value text(std::string s) { return stringValue(std::move(s)); }

}  // namespace cosimat::test
