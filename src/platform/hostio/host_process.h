// The host's process calls, for the child runner: the image's pages, the
// break signals, starting and waiting for a host program, and writing to
// standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace znr::host {

// The host's memory page size in bytes.
size_t PageSize();
// Gives the pages of a page-aligned range back to the host and makes them
// inaccessible (the host's way of shrinking the program's memory block);
// false when the host refuses.
bool ReleaseImagePages(uint8_t* start, size_t length);
// Makes the range readable and writable again (its bytes read as zero until
// the image is copied back); false when the host refuses.
bool RestoreImagePages(uint8_t* start, size_t length);

// Ctrl-C and Ctrl-Break (SIGINT, SIGQUIT) do nothing from IgnoreBreak on,
// and get back their handling with RestoreBreak.
void IgnoreBreak();
void RestoreBreak();

struct ChildProgram {
  std::string path;                   // host path of the program
  std::vector<std::string> args;      // after the program name
  std::vector<std::string> environment;  // "NAME=value"
  std::string workingDirectory;       // empty: the program's own
};
// Starts the program and waits for its end. The child gets the signal
// handling the program found at its start, except that SIGINT and SIGQUIT
// stay ignored. 0 when it ran (its exit code is not looked at); otherwise
// the DOS error code: 8 not enough memory, 10 environment too large, 11 for
// anything the host cannot run.
uint16_t RunChild(const ChildProgram& child);
// How the last child that RunChild started ended, as DOS function 4Dh gives
// it: the low byte its exit code, the high byte 0 for a normal end or 1 when
// a signal ended it (the low byte is then the signal's number, as a Ctrl-C
// end is type 1 under DOS). 0 before any child ran, and after a child that
// could not be started.
uint16_t ChildReturnCode();
// For another way of running a child program (and the tests).
void SetChildReturnCode(uint16_t code);

// A helper program run to its end with a time limit: its standard input is
// /dev/null and its output goes to a file, so it leaves the terminal alone.
struct HelperRun {
  uint16_t error = 0;      // as RunChild: 0 when it started
  bool exited = false;     // it ended by itself (exitCode is valid)
  int exitCode = 0;
  bool killed = false;     // it was still running at the limit and was killed
};
HelperRun RunHelper(const ChildProgram& child, const std::string& outputFile, unsigned limitSeconds);

// A helper program that stays from one piece of work to the next: its
// standard input and output are one socket on which it is given a line and
// answers with a line; its standard error goes to an open file.
struct KeptHelper {
  int pid = -1;
  int socket = -1;
  std::string pending;  // what it said after the last answer
};
// Starts it (a stopped one first). As RunChild: 0, or the DOS error code.
uint16_t StartKeptHelper(const ChildProgram& child, int errorFd, KeptHelper& helper);
bool KeptHelperRunning(const KeptHelper& helper);
enum class HelperAnswer { kAnswered, kEnded, kTimedOut };
// Gives it a line and waits, at most limitSeconds, for its answer (without
// the line end). kEnded: it ended (or closed its socket) without one.
HelperAnswer AskKeptHelper(KeptHelper& helper, const std::string& line, unsigned limitSeconds, std::string& answer);
// Closes its socket and waits a little for its end, then kills it.
void StopKeptHelper(KeptHelper& helper);

void WriteStandardError(std::string_view text);

}  // namespace znr::host
