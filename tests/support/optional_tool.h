// Tests that use a program from outside the build (an outside reader or
// writer of our files, tmux, man) skip when it is missing, and fail instead
// when COSIMAT_REQUIRE_INTEROP=1 asks for every one of them, as CI does.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace cosimat::test {

inline bool optionalToolsRequired() {
  const char* value = std::getenv("COSIMAT_REQUIRE_INTEROP");
  return value && std::string(value) == "1";
}

// True when the shell command exits with 0; its output is discarded. The
// command finds its programs, python3 included, on the PATH.
inline bool commandSucceeds(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1 </dev/null").c_str()) == 0;
}

// A Python module that python3 on the PATH can import.
inline bool pythonHas(const std::string& module) {
  return commandSucceeds("python3 -c 'import " + module + "'");
}

}  // namespace cosimat::test

// Skips the test when `available` is false, or fails it when the tools are
// required. Use it in the test body or in SetUp: GTEST_SKIP and FAIL return
// only from the function they stand in, so a helper function the test calls
// would let the test go on.
#define REQUIRE_OPTIONAL_TOOL(available, what)                                         \
  do {                                                                                 \
    if (!(available)) {                                                                \
      if (::cosimat::test::optionalToolsRequired())                                 \
        FAIL() << (what) << " is missing (COSIMAT_REQUIRE_INTEROP=1 requires it)";     \
      GTEST_SKIP() << (what) << " is missing; make test installs it when run as root"; \
    }                                                                                  \
  } while (0)
