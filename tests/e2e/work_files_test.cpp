// The work files of whole runs under faults: a restart file whose write
// fails, a second run in the same work directory, runs ended by signals at
// each phase, the default drive configuration as an ordinary user.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "app/run/run_sequence.h"
#include "scenario.h"
#include "selection/selection_record.h"
#include "selection/sort_selection.h"
#include "test_env.h"

namespace znr::test {
namespace {

// Rewrites a program file by writing a new file beside it and renaming that
// over it. The old file may still be executing (a run ended by SIGKILL leaves
// the catalog program it started going on), and a program being started is
// closed to writing ("text file busy"); a rename needs no write to it. The
// new file's descriptor is not inherited: the cases run in threads, and a
// writable descriptor carried into another thread's run would make the exec
// of this program fail the same way.
void RewriteProgram(const std::string& path, const std::string& text) {
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
  std::string fresh = path + ".new";
  int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  ASSERT_GE(fd, 0) << fresh << ": " << std::strerror(errno);
  ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size())) << fresh;
  ASSERT_EQ(close(fd), 0) << fresh;
  ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0) << path << ": " << std::strerror(errno);
}

const std::vector<std::string> kArgs = {"*.BAK", "*.TMP", "=OLD", "/DRIVE=A"};
// More "Y" than offers: the mount prompts ignore the rest.
const std::string kYes(12, 'Y');

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The number of the first "write" operation after the n-th creation of a
// file whose name begins with prefix, in a trace of ZNR_TRACE_DOS; 0 if none.
uint64_t WriteAfterCreate(const std::string& trace, const std::string& prefix, int n) {
  std::istringstream in(trace);
  int created = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    uint64_t number = 0;
    std::string kind, what;
    fields >> number >> kind >> what;
    if (kind == "create" && what.rfind(prefix, 0) == 0) ++created;
    else if (kind == "write" && created == n) return number;
  }
  return 0;
}

const std::string kSelection = "work/ZNR$$FIL.DSK";

// A pending selection of count records in random label order, none on a
// diskette of the collection; the bytes as written.
std::string WriteUnsortedSelection(const Scenario& s, uint32_t count, uint32_t labels) {
  std::mt19937 rng(count);
  std::string bytes;
  bytes.reserve(size_t(count) * kSelectionRecordSize);
  uint8_t record[kSelectionRecordSize];
  for (uint32_t i = 0; i < count; ++i) {
    EncodeSelectionRecord({"F" + std::to_string(i), "VOL" + std::to_string(rng() % labels)}, record);
    bytes.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  std::ofstream(s.dir() + "/" + kSelection, std::ios::binary) << bytes;
  return bytes;
}

bool InLabelOrder(const std::string& bytes) {
  for (size_t at = kSelectionRecordSize; at + kSelectionRecordSize <= bytes.size(); at += kSelectionRecordSize)
    if (VolumeBefore(bytes.data() + at, bytes.data() + at - kSelectionRecordSize)) return false;
  return true;
}

std::vector<std::string> Records(const std::string& bytes) {
  std::vector<std::string> out;
  for (size_t at = 0; at + kSelectionRecordSize <= bytes.size(); at += kSelectionRecordSize)
    out.push_back(bytes.substr(at, kSelectionRecordSize));
  std::sort(out.begin(), out.end());
  return out;
}

// Files of a host directory that only the work of a run makes: the sort's
// "STEMP" and a number, and with work also ZNR's own other than the
// selection and restart files (sorted copy, new restart file, swap file).
std::vector<std::string> Litter(const std::string& dir, bool work) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name, up = n;
    for (char& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
    bool sortFile = up.size() > 5 && up.compare(0, 5, "STEMP") == 0 &&
                    up.find_first_not_of("0123456789", 5) == std::string::npos;
    bool own = work && up.compare(0, 5, "ZNR$$") == 0 && up != "ZNR$$FIL.DSK" && up != "ZNR$$VOL.DSK";
    if (sortFile || own) out.push_back(dir + "/" + n);
  }
  closedir(d);
  return out;
}

std::vector<std::string> LitterAnywhere(const Scenario& s) {
  std::vector<std::string> out = Litter(s.dir() + "/work", true);
  for (auto& f : Litter(s.dir(), false)) out.push_back(f);
  for (auto& f : Litter("/", false)) out.push_back(f);
  return out;
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A second run in a work directory where another run is choosing stops
// before it touches a work file, on standard error, with exit code 4; once
// the first run has ended (even by a signal) the lock is gone with it.
TEST(WorkFiles, SecondRunInTheSameWorkDirectoryStopsBeforeTouchingAnything) {
  Scenario s;
  RunOptions waiting;
  waiting.signal = SIGTERM;
  waiting.signalAfterMs = 6000;
  ProgramRun first;
  std::thread t([&] { first = s.Run(kArgs, "YYY", {}, 60, waiting); });
  // The first run waits at its fourth offer with three answers written.
  bool answered = WaitFor([&] { return ReadAll(s.dir() + "/" + kSelection).size() == 3 * kSelectionRecordSize; }, 20);
  std::string before = ReadAll(s.dir() + "/" + kSelection);
  ProgramRun second = s.Run(kArgs, RunKeys(kYes));
  std::string after = ReadAll(s.dir() + "/" + kSelection);
  t.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(second.exitCode, kNoWorkDirectoryExitCode);
  EXPECT_NE(second.err.find("another ZNR run is using the work directory"), std::string::npos) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(after, before);
  EXPECT_FALSE(s.Exists("work/ZNR$$VOL.DSK"));
  EXPECT_EQ(first.signal, SIGTERM);
  ProgramRun third = s.Run(kArgs, RunKeys(kYes));
  EXPECT_TRUE(Completed(s, third)) << third.out << third.err;
}

// The work files live in the current directory: a working directory that no
// drive holds would send them elsewhere. The run stops before anything.
TEST(WorkFiles, WorkingDirectoryInNoDriveStopsBeforeTouchingAnything) {
  Scenario s;
  ProgramRun r = s.Run(kArgs, RunKeys(kYes), {{"ZNR_DRIVE_C", s.dir() + "/catalog"}});
  EXPECT_EQ(r.exitCode, kNoWorkDirectoryExitCode);
  EXPECT_NE(r.err.find("lies in no configured drive"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  DIR* d = opendir((s.dir() + "/work").c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) EXPECT_TRUE(std::string(e->d_name) == "." || std::string(e->d_name) == "..") << e->d_name;
  closedir(d);
}

// With the built-in C: (the host root), an ordinary user's run sorts a
// selection of a million records: the sort's work files go to the run's
// own work directory, and none is left there, in C:\ or in /.
TEST(WorkFiles, BuiltInDriveCSortsAMillionRecordsAsAnOrdinaryUser) {
  Scenario s;
  RunOptions o;
  o.unset = {"ZNR_DRIVE_C"};
  if (getuid() == 0) {
    o.uid = 65534;  // nobody
    ASSERT_EQ(std::system(("chown -R 65534:65534 " + ShellQuote(s.dir())).c_str()), 0);
    // The build must be reachable by that user (not so under a private home).
    pid_t pid = fork();
    if (pid == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
      _exit(access(ZNR_BINARY_DIR "/znr", X_OK) == 0 ? 0 : 1);
    }
    int status = 1;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      GTEST_SKIP() << "user nobody cannot run " ZNR_BINARY_DIR "/znr: privileges cannot be dropped here";
  } else {
    std::printf("running as user %d already: no privileges to drop\n", int(getuid()));
  }
  const std::string pending = WriteUnsortedSelection(s, 1000000, 60);
  if (o.uid >= 0) {
    ASSERT_EQ(chown((s.dir() + "/" + kSelection).c_str(), 65534, 65534), 0);
  }
  std::string orbbase = "C:" + s.dir() + "/catalog";
  std::replace(orbbase.begin(), orbbase.end(), '/', '\\');
  // A restart: the pending selection is sorted, then Escape at the first prompt.
  ProgramRun r = s.Run(kArgs, "\x1b", {{"ORBBASE", orbbase}}, 600, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("Sort error"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("restart is possible"), std::string::npos) << r.out << r.err;
  std::string sorted = ReadAll(s.dir() + "/" + kSelection);
  EXPECT_TRUE(InLabelOrder(sorted));
  EXPECT_TRUE(Records(sorted) == Records(pending));
  for (const auto& f : LitterAnywhere(s)) ADD_FAILURE() << "left: " << f;
}

// SIGTERM, SIGHUP or SIGKILL at each phase, then the next run: no file that
// no later run uses is left (the swap file goes in the signal path, and what
// a kill leaves goes at the next run), and the choice is still done.
TEST(WorkFiles, SignalAtEachPhaseLeavesNoLitterAfterTheNextRun) {
  struct Phase {
    const char* name;
    std::string keys;                 // for the signalled run; standard input stays open
    std::string signalWhenExists;     // empty: after a time
    std::map<std::string, std::string> env;
    bool pendingSort = false;         // a large pending selection, sorted by the restart
    bool slowCatalogProgram = false;  // the catalog program waits, so the swap file is held
  };
  const std::map<std::string, std::string> swapFile = {{"ZNR_EMS_KB", "0"}, {"ZNR_XMS_KB", "0"}};
  const std::vector<Phase> phases = {
      {"selection", "YY", "", {}, false, false},
      {"sort", "", "STEMP1", {{"ZNR_HEAP_KB", "64"}, {"ZNR_EMS_KB", "0"}}, true, false},
      {"mount prompt", RunKeys(kYes, 1), "", {}, false, false},
      {"catalog program, swap file", RunKeys(kYes, 1), "work/ZNR$$SWP.DSK", swapFile, false, true},
  };
  struct Case {
    const Phase* phase;
    int signal;
  };
  std::vector<Case> cases;
  for (const auto& p : phases)
    for (int sig : {SIGTERM, SIGHUP, SIGKILL}) cases.push_back({&p, sig});
  std::mutex m;
  std::vector<std::string> failures;
  auto fail = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(m);
    failures.push_back(what);
  };
  auto runCase = [&](const Case& c) {
    const Phase& p = *c.phase;
    std::string name = std::string(p.name) + ", signal " + std::to_string(c.signal);
    Scenario s;
    Choice chosen = BakTmpOldChoice(s);
    std::string catalogProgram = s.dir() + "/catalog/ORBINAX.EXE";
    std::string original = ReadAll(catalogProgram);
    if (p.slowCatalogProgram) RewriteProgram(catalogProgram, "#!/bin/sh\nsleep 2\n");
    if (p.pendingSort) WriteUnsortedSelection(s, 200000, 30);
    RunOptions o;
    o.signal = c.signal;
    o.signalAfterMs = p.signalWhenExists.empty() ? 1500 : 0;
    o.signalWhenExists = p.signalWhenExists;
    ProgramRun signalled = s.Run(kArgs, p.keys, p.env, 60, o);
    if (signalled.signal != c.signal) fail(name + ": ended otherwise than by the signal: " + signalled.err);
    if (c.signal != SIGKILL && s.Exists("work/ZNR$$SWP.DSK")) fail(name + ": the swap file is left after the signal");
    if (p.slowCatalogProgram) RewriteProgram(catalogProgram, original);
    // The next run: Escape at the first prompt for the large selection
    // (its labels name no diskette), else the whole choice to its end.
    ProgramRun next = s.Run(kArgs, p.pendingSort ? "\x1b" : RunKeys(kYes), p.pendingSort ? p.env : swapFile);
    if (!p.pendingSort && !Completed(s, next)) fail(name + ": the next run did not complete: " + next.out);
    for (const auto& f : LitterAnywhere(s)) fail(name + ": left after the next run: " + f);
    if (!p.pendingSort) {
      Checks checks;
      CheckFinalState(s, p.keys == "YY" ? Choice{} : chosen, name, checks, true);
      for (const auto& v : checks.violations) fail(v);
    }
  };
  std::vector<std::thread> pool;
  std::atomic<size_t> next{0};
  for (int w = 0; w < 4; ++w)
    pool.emplace_back([&] {
      for (size_t i = next++; i < cases.size(); i = next++) runCase(cases[i]);
    });
  for (auto& t : pool) t.join();
  for (const auto& f : failures) ADD_FAILURE() << f;
}

// Files that only a killed run leaves are erased when the next run starts,
// also when that run ends before it would write them itself: here the input
// ends at the second offer.
TEST(WorkFiles, WhatAKilledRunLeftIsErasedAtTheStart) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
      {"the new restart file that never replaced the old one", "ZNR$$VOL.NEW"},
      {"the swap file", "ZNR$$SWP.DSK"},
      {"the sorted copy of an unfinished sort", "ZNR$$SRT.DSK"},
  };
  for (const auto& c : cases) {
    Scenario s;
    std::ofstream(s.dir() + "/work/" + c.file) << "PROJECTS   \r\n";
    ProgramRun r = s.Run(kArgs, "Y", {});
    EXPECT_NE(r.out.find("Delete :"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_FALSE(s.Exists(std::string("work/") + c.file)) << c.name;
    EXPECT_TRUE(s.Exists("work/ZNR$$FIL.DSK")) << c.name;  // the one file chosen, for a restart
  }
}

// The restart file's write fails (a full disk) after the second diskette:
// the file keeps the first diskette, and the next run is a restart after it,
// not a fresh selection over a lost choice.
TEST(WorkFiles, FailedRestartFileWriteKeepsThePreviousDiskette) {
  Scenario s;
  Choice chosen = BakTmpOldChoice(s);
  uint64_t failAt = 0;
  {
    Scenario traced;
    std::string trace = traced.dir() + "/trace";
    ProgramRun r = traced.Run(kArgs, RunKeys(kYes), {{"ZNR_TRACE_DOS", trace}});
    ASSERT_TRUE(Completed(traced, r)) << r.out;
    failAt = WriteAfterCreate(ReadAll(trace), "ZNR$$VOL", 2);
    ASSERT_GT(failAt, 0u);
  }
  // ARCHIVE_92 (the second image), then MISC (the fourth); the input ends
  // at the prompt for OLD  STUFF.
  ProgramRun first = s.Run(kArgs, RunKeys(kYes, 3), {{"ZNR_FAULT_DOS", std::to_string(failAt) + ":39"}});
  EXPECT_NE(first.out.find("Mount OLD  STUFF"), std::string::npos) << first.out;
  EXPECT_EQ(ReadAll(s.dir() + "/work/ZNR$$VOL.DSK"), "ARCHIVE_92 \r\n");
  ProgramRun again = s.Run(kArgs, RunKeys(kYes));
  // MISC is done again (its files are gone: "ERROR"), ARCHIVE_92 is not.
  EXPECT_NE(again.out.find("Delete : SAVE.TMP     ERROR"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("Mount ARCHIVE_92"), std::string::npos) << again.out;
  EXPECT_TRUE(Completed(s, again)) << again.out;
  Checks c;
  CheckNothingWronglyDeleted(s, chosen, "after the restart", c);
  CheckFinalState(s, chosen, "after the restart", c, true);
  for (const auto& v : c.violations) ADD_FAILURE() << v;
}

}  // namespace
}  // namespace znr::test
