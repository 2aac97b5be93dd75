// Test environment: temporary drives, a virtual console, and a run that
// ends by throwing ProcessEnded instead of leaving the test program.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/runtime/exit_chain.h"
#include "platform/terminal/virtual_console.h"

namespace znr::test {

// The text as one word for /bin/sh, in single quotes.
std::string ShellQuote(const std::string& s);

// Runs body on a thread of its own and waits up to the time given. When it
// has not returned by then, the FIFOs named are opened from the other end,
// which releases an open that waits on one, and the answer is false.
bool ReturnsWithin(int milliseconds, const std::function<void()>& body, const std::vector<std::string>& fifos);

// The processors this test program may run on (its affinity mask, not the
// machine's count: a CI job pinned to two cores sees two), at least one.
// Tests that start whole runs side by side size their pools by it, so that a
// small machine is not given more runs at a time than their time bounds allow.
unsigned UsableProcessors();

// The names a DOS directory search finds (FindFirst, then FindNext until
// it fails), sorted.
std::vector<std::string> FoundNames(const std::string& pattern, uint8_t attr);

// A fresh temporary host directory, removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  void MakeDir(const std::string& name) const;

 private:
  std::string path_;
};

// Makes every close of a host file of this name (in any directory) report
// EIO, through the host-call table, until ResetFileCalls (ZnrTest's tear-down
// calls it). The descriptor is closed all the same, as the host's close does.
void FailCloseOf(const std::string& name);

// Sets up the host layers for one test: drive C: is a temporary directory
// and the current directory, the console is virtual, the heap fresh, the
// run settings and exit chain reset.
class ZnrTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Re-configures the drives: C: is c_ (current), plus extra mappings.
  void Configure(const dos::Environment& extra = {});
  // Runs a piece of the program; true when it ended the process (and then
  // exitCode() tells how).
  bool RunEnds(const std::function<void()>& body);
  int exitCode() const { return exitCode_; }
  void SetCommandLine(const std::string& line);

  platform::VirtualConsole& console() { return *console_; }
  const platform::VideoState& screen();
  std::string Row(int row1) const;  // 80 characters
  std::string Row(int row1, int col1, int width) const;
  uint8_t Attr(int row1, int col1) const;
  // Row text with trailing blanks removed.
  std::string Trimmed(int row1) const;

  TempDir c_;
  dos::Environment env_;
  platform::VirtualConsole* console_ = nullptr;
  int exitCode_ = -1;
};

}  // namespace znr::test
