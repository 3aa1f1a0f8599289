// Tests that use a program from outside the build (an outside reader or
// writer of our files, tmux, man) skip when it is missing, and fail instead
// when COSIMAT_REQUIRE_INTEROP=1 asks for every one of them, as CI does.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>

#include <cstdio>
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

// A python3 that can import a module: the one on the PATH, else Debian's
// (tests/support/python_with.sh decides, for the scripts' tests too).
struct Python {
  std::string interpreter;  // empty when there is none
  std::string whyNot;       // then: the interpreters looked at and what they lack
  bool found() const { return !interpreter.empty(); }
};

inline Python pythonWith(const std::string& module) {
  Python python;
  std::string command =
      "sh '" COSIMAT_TEST_SUPPORT_DIR "/python_with.sh' --which " + module + " 2>&1 </dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return Python{"", "python_with.sh could not be started"};
  std::string out;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  int status = ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  (status == 0 ? python.interpreter : python.whyNot) = out;
  return python;
}

}  // namespace cosimat::test

// Skips the test when `available` is false, saying why, or fails it when the
// tools are required. Use it in the test body or in SetUp: GTEST_SKIP and
// FAIL return only from the function they stand in, so a helper function the
// test calls would let the test go on.
#define REQUIRE_OPTIONAL(available, why)                                  \
  do {                                                                    \
    if (!(available)) {                                                   \
      if (::cosimat::test::optionalToolsRequired())                       \
        FAIL() << (why) << " (COSIMAT_REQUIRE_INTEROP=1 requires it)";    \
      GTEST_SKIP() << (why);                                              \
    }                                                                     \
  } while (0)

// The same for a program of a Debian package (`what`, as "tmux").
#define REQUIRE_OPTIONAL_TOOL(available, what) \
  REQUIRE_OPTIONAL(available,                  \
                   std::string(what) + " is missing; make test installs it when run as root")

// The same for a python3 with a module: `python` is a test::Python.
#define REQUIRE_PYTHON(python) REQUIRE_OPTIONAL((python).found(), (python).whyNot)
