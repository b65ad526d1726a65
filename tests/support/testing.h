// Test fixtures shared by every test folder.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kvpxtest {

// A fresh host root in a temporary directory, removed again at the end (set KVPX_KEEP_TEST_ROOT=1 to
// keep it). Each test runs in a process of its own, so tests never share a root.
class TempHostRoot {
  public:
    TempHostRoot();
    ~TempHostRoot();
    const std::string& path() const { return path_; }
    // A path below the root.
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  private:
    std::string path_;
};

// A test case with its own host root.
class HostTest : public ::testing::Test {
  protected:
    TempHostRoot root;
};

// A free TCP port on the loopback interface, below the range the kernel gives outgoing connections
// (chosen at random there, found free by a bind and released).
int FreeLoopbackPort();

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes a whole file; false on failure.
bool WriteFile(const std::string& path, const std::string& content);

// Runs a shell command line (tests only) and returns its exit status, or -1.
int RunShell(const std::string& commandLine);

// Path of a built program below the build directory, e.g. BuiltProgram("tools/kvpxhost/kvPXHost").
std::string BuiltProgram(const std::string& relative);

}  // namespace kvpxtest
