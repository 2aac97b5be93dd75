// SwapExec: result codes, the command line and environment the child gets,
// the status stages and messages, break handling, the swap file kept from
// the child, and the memory the parent gives back while the child runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

#include "app/run/run_sequence.h"
#include "platform/dos/dos.h"
#include "fat_image.h"
#include "platform/faults/dos_faults.h"
#include "platform/faults/memory_faults.h"
#include "runner_fixture.h"

namespace znr::test {
namespace {

// Calls SwapExec inside the test process, with a patterned heap and real child scripts, and checks
// both sides of the call. A child reports what it saw by writing files on drive C, which the test
// reads after the call has returned. The parent's side is judged by the result code, the heap
// pattern, the status callback and whether any swap storage is still held. Drivers chooses the
// medium for the heap image, with two zero sizes meaning the swap file, and Configure sets the
// environment; both have to come before SwapExec.
class SwapExecTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    // Puts content in the heap for SwapExec to swap out, since an empty heap makes it refuse.
    // Tests that check the memory afterwards repeat the same length and seed.
    FillHeap(20000, 4);
  }
  // A child script in C:\ that writes its arguments, one "[arg]" each, to
  // the file named by its first argument... or whatever the body says.
  void Script(const std::string& name, const std::string& body) { WriteScript(c_.File(name), body); }
  // Takes off the line end that echo and pwd add, so the text can be compared with a plain path or
  // value.
  std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
};

// The codes seen here are 0 for a child that ran, 2 for a missing program, 3 for a missing
// directory or drive, 5 for a directory and 11 for a file that cannot be executed. The child's own
// exit code 7 still gives 0.
TEST_F(SwapExecTest, ResultCodes) {
  struct Row {
    const char* name;
    std::function<void(TempDir&)> prepare;
    std::string command;
    bool useShell;
    int16_t expected;
    bool hostTried = false;  // the host was asked to start it (terminal handed over and back)
  };
  const Row rows[] = {
      {"a child that ran (its own exit code is not looked at)",
       [](TempDir& c) { WriteScript(c.File("CHILD.SH"), "echo ran > RAN\nexit 7"); }, "C:\\CHILD.SH", false, 0, true},
      {"program missing", nullptr, "C:\\NOPE.EXE", false, 2},
      {"directory missing", nullptr, "C:\\NODIR\\NOPE.EXE /X", false, 3},
      {"drive not mapped", nullptr, "Q:\\NOPE.EXE", false, 3},
      {"a directory", [](TempDir& c) { c.MakeDir("SUB"); }, "C:\\SUB", false, 5},
      {"a DOS executable, the DOS runner missing",
       [](TempDir& c) {
         rt::HostSettings host;
         host.dosRunner = c.File("no-such-runner");
         HandDownHostSettings(host);
         // The explicit length 8 keeps the NUL bytes of the header. Such a file goes to the DOS
         // runner, and since that is missing the call fails with 11 before the terminal is handed
         // over, unlike the text file in the next row.
         c.Write("ORBINAX.EXE", std::string("MZ\x90\0\3\0\0\0", 8) + std::string(500, '\0'));
         chmod(c.File("ORBINAX.EXE").c_str(), 0755);
       },
       "C:\\ORBINAX.EXE /CATALOG", false, 11},
      {"a text file the host cannot run",
       [](TempDir& c) {
         // The execute bit is set, so what stops the host is the content: neither a binary nor a
         // script with an interpreter line.
         c.Write("NOTES.TXT", "just text\n");
         chmod(c.File("NOTES.TXT").c_str(), 0755);
       },
       "C:\\NOTES.TXT", false, 11, true},
      {"a file without execute permission",
       [](TempDir& c) {
         WriteScript(c.File("CHILD.SH"), "echo ran > RAN");
         chmod(c.File("CHILD.SH").c_str(), 0644);
       },
       "C:\\CHILD.SH", false, 11, true},
      {"a script whose interpreter is missing",
       [](TempDir& c) {
         // For a missing interpreter the host reports the same error as for a missing file. The
         // expected result is still 11 and not 2, because the program itself was found.
         c.Write("CHILD.SH", "#!/no/such/shell\n");
         chmod(c.File("CHILD.SH").c_str(), 0755);
       },
       "C:\\CHILD.SH", false, 11, true},
      {"interactive shell without COMSPEC", nullptr, "", false, 2},
      {"shell command without COMSPEC", nullptr, "DIR", true, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Empties drive C so that neither a RAN file nor a CHILD.SH from an earlier row can decide
    // this one.
    for (const auto& entry : std::filesystem::directory_iterator(c_.path())) std::filesystem::remove_all(entry);
    if (row.prepare) row.prepare(c_);
    // The counter runs on across rows, so only the difference over one call is compared.
    int runs = console().ChildRuns();
    EXPECT_EQ(SwapExec(row.command, row.useShell, nullptr, kSwapName), row.expected);
    EXPECT_EQ(c_.Exists("RAN"), row.expected == 0);
    EXPECT_EQ(console().ChildRuns() - runs, row.hostTried ? 1 : 0) << "terminal handed over only to start a program";
    EXPECT_TRUE(HasPattern(heap::Base(), 20000, 4)) << "memory as before";
    EXPECT_TRUE(NothingHeld());
  }
}

// With an empty swap file name and no memory drivers there is nowhere to put the image. The call
// returns -5 before the first status stage and never starts the child.
TEST_F(SwapExecTest, NothingRunsWithoutStorage) {
  // A static variable can be used by a lambda without a capture, which keeps the callback
  // convertible to a plain function pointer. It is reset at the start because it outlives a single
  // run of the test.
  static int statusCalls;
  statusCalls = 0;
  Script("CHILD.SH", "echo ran > RAN");
  EXPECT_EQ(SwapExec("C:\\CHILD.SH", false, [](uint8_t, uint16_t) { ++statusCalls; }, ""), -5);
  EXPECT_EQ(statusCalls, 0);
  // Initialising again drops the pattern from SetUp. The swap name is valid this time, so the
  // empty heap alone causes the -5.
  heap::Init(heap::kDefaultKb * 1024);
  EXPECT_EQ(SwapExec("C:\\CHILD.SH", false, nullptr, kSwapName), -5) << "an empty heap is no image";
  EXPECT_FALSE(c_.Exists("RAN"));
  EXPECT_TRUE(NothingHeld());
}

// Storage is found here but fails while the image is being written. The result is 1 and not -5,
// the child must not run, and the heap and all storage must be as they were.
TEST_F(SwapExecTest, AbandonedSwapOutRunsNothing) {
  struct Row {
    const char* name;
    uint32_t emsKb, xmsKb;
    std::function<void()> fault;
  };
  const Row rows[] = {
      {"EMS mapping refused", 1024, 0, [] { faults::FailNth(ems::Call::kMap, 1); }},
      {"XMS move refused", 0, 1024, [] { faults::FailNth(xms::Call::kMove, 1); }},
      // free space, attributes, create, close, open, seek, then the first write
      {"swap file full", 0, 0, [] { faults::SetDosFaultPlan({faults::DosOperationCount() + 7, dos::kGeneralFailure, true}); }},
  };
  Script("CHILD.SH", "echo ran > RAN");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Drivers(row.emsKb, row.xmsKb);
    // The disk fault is placed by the running count of DOS operations, so it is set last, directly
    // before the call; any DOS operation in between would move it to another step.
    row.fault();
    EXPECT_EQ(SwapExec("C:\\CHILD.SH", false, nullptr, kSwapName), 1);
    // An empty plan goes in before the checks, so no planned disk fault can reach them or the next
    // row.
    faults::SetDosFaultPlan({});
    EXPECT_FALSE(c_.Exists("RAN"));
    EXPECT_TRUE(HasPattern(heap::Base(), 20000, 4));
    EXPECT_TRUE(NothingHeld());
  }
}

// The command is divided at its first blank: what stands before it is the program, and the rest is
// the tail that becomes the arguments.
TEST_F(SwapExecTest, TheChildGetsItsArgumentsEnvironmentAndDirectory) {
  Configure({{"ZNR_TEST_VALUE", "hello"}});
  c_.MakeDir("WORK");
  // The script writes to relative names, so finding its files under WORK already shows that the
  // DOS current directory became the child's working directory.
  ASSERT_EQ(dos::ChangeDirectory("C:\\WORK"), dos::kOk);
  Script("ARGS.SH", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > ARGS\n"
                    "echo \"$ZNR_TEST_VALUE $ZNR_DRIVE_C\" > ENV\npwd > CWD");
  struct Row {
    const char* name;
    std::string command;
    std::string args;
  };
  // The tail's limit of 126 characters includes the blank in front. In the last row that blank and
  // 125 of the 130 letters remain. Runs of blanks and a blank at the end produce no empty
  // arguments.
  const Row rows[] = {
      {"no blank: the whole command is the program", "C:\\ARGS.SH", ""},
      {"first blank is the last character", "C:\\ARGS.SH ", ""},
      {"parameters split at blanks", "C:\\ARGS.SH  /CATALOG /NW  /A: /FDEMO", "[/CATALOG][/NW][/A:][/FDEMO]"},
      {"the tail is cut to 126 characters", std::string("C:\\ARGS.SH ").append(130, 'x'), std::string("[").append(125, 'x').append("]")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(SwapExec(row.command, false, nullptr, kSwapName), 0);
    EXPECT_EQ(c_.Read("WORK/ARGS"), row.args);
  }
  EXPECT_EQ(Trim(c_.Read("WORK/ENV")), "hello " + c_.path());
  EXPECT_EQ(Trim(c_.Read("WORK/CWD")), c_.File("WORK"));
}

// The catalog program had the terminal and may have changed the medium:
// the changer's status is shown again after it, read from the medium.
TEST_F(SwapExecTest, TheChangerStatusIsToldAgainAfterTheChild) {
  // The child renames the first image's label from BEFORE to AFTER. A status repeated from what
  // was known before the call would still say BEFORE, so the last one proves that the label was
  // read again.
  FatImage one(c_.File("ONE.IMG"), 360, "BEFORE");
  FatImage two(c_.File("TWO.IMG"), 360, "SECOND");
  Configure({{"ZNR_DRIVE_A", one.path() + "," + two.path()}});
  Script("RELABEL.SH", "MTOOLS_SKIP_CHECK=1 mlabel -i " + ShellQuote(one.path()) + " ::AFTER");
  ASSERT_EQ(SwapExec("C:\\RELABEL.SH", false, nullptr, kSwapName), 0);
  ASSERT_FALSE(console().Statuses().empty());
  EXPECT_EQ(console().Statuses().back(), "A: AFTER (1 of 2, ONE.IMG)");
}

// The file exists only under the shortened name. The directory part takes 3 + 50 + 1 = 54
// characters, which leaves 9 of the 63 for the name, ABCDEFGHI; if the path were not cut, the call
// would find nothing.
TEST_F(SwapExecTest, TheProgramPathIsCutTo63Characters) {
  std::string dir(50, 'D');
  c_.MakeDir(dir);
  std::string command = "C:\\" + dir + "\\ABCDEFGHIJKL.SH";  // 69 characters
  ASSERT_EQ(command.substr(0, 63), "C:\\" + dir + "\\ABCDEFGHI");
  WriteScript(c_.File(dir + "/ABCDEFGHI"), "echo ran > RAN");
  EXPECT_EQ(SwapExec(command, false, nullptr, kSwapName), 0);
  EXPECT_TRUE(c_.Exists("RAN"));
}

TEST_F(SwapExecTest, TheCommandInterpreterGetsSlashC) {
  c_.MakeDir("DOS");
  Configure({{"COMSPEC", "C:\\DOS\\SHELL.SH"}});
  Script("DOS/SHELL.SH", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > ARGS");
  EXPECT_EQ(SwapExec("echo hi", true, nullptr, kSwapName), 0);
  EXPECT_EQ(c_.Read("ARGS"), "[/C][echo][hi]");
  // "/C " and 124 characters are 127, one more than the EXEC call takes.
  EXPECT_EQ(SwapExec(std::string(124, 'y'), true, nullptr, kSwapName), 0);
  // The three characters of "/C " count towards the limit of 126, so 123 letters remain and the
  // last one is dropped.
  EXPECT_EQ(c_.Read("ARGS"), "[/C][" + std::string(123, 'y') + "]");
  EXPECT_EQ(SwapExec("", false, nullptr, kSwapName), 0) << "empty: interactive interpreter";
  // The script ran without arguments, so its loop printed nothing and the redirection emptied the
  // file left by the call before.
  EXPECT_EQ(c_.Read("ARGS"), "");
  Configure({{"COMSPEC", "C:\\COMMAND.COM"}});
  EXPECT_EQ(SwapExec("dir", true, nullptr, kSwapName), 2) << "a COMSPEC that names nothing";
  EXPECT_TRUE(NothingHeld());
}

// The callback sees stage 0 first and stage 3 last. A program gets stage 2 in between, whether or
// not it exists; the interactive interpreter gets stage 1 with a size in KB, followed by stage 2
// only if it cannot be started. A paragraph is 16 bytes, hence the division by 64.
TEST_F(SwapExecTest, StatusStages) {
  static std::vector<std::pair<int, int>> calls;
  auto record = [](uint8_t stage, uint16_t value) { calls.emplace_back(stage, value); };
  c_.MakeDir("DOS");
  Script("DOS/SHELL.SH", "exit 0");
  Script("CHILD.SH", "exit 0");
  using Calls = std::vector<std::pair<int, int>>;
  // 560 KB of heap are 35840 paragraphs: (35840 - 1 - 240) / 64 = 556.
  struct Row {
    const char* name;
    std::string interpreter;
    std::string command;
    Calls expected;
  };
  const Row rows[] = {
      {"a program", "", "C:\\CHILD.SH", Calls{{0, 0}, {2, 0}, {3, 0}}},
      {"a missing program", "", "C:\\NOPE.EXE", Calls{{0, 0}, {2, 0}, {3, 0}}},
      {"interactive interpreter", "C:\\DOS\\SHELL.SH", "", Calls{{0, 0}, {1, 556}, {3, 0}}},
      {"interactive interpreter that fails", "C:\\DOS\\NONE.SH", "", Calls{{0, 0}, {1, 556}, {2, 0}, {3, 0}}},
  };
  for (const Row& row : rows) {
    // The rows without an interpreter run with no COMSPEC at all, so a value from an earlier row
    // cannot carry over.
    Configure(row.interpreter.empty() ? dos::Environment{} : dos::Environment{{"COMSPEC", row.interpreter}});
    calls.clear();
    SwapExec(row.command, false, record, kSwapName);
    EXPECT_EQ(calls, row.expected) << row.name;
  }
}

// Standard error, captured while a call runs.
std::string CaptureStandardError(const std::function<void()>& body) {
  // Flushing first sends text that is already buffered to the real standard error instead of into
  // the capture.
  std::fflush(stderr);
  char path[] = "/tmp/znr-stderr.XXXXXX";
  int fd = mkstemp(path);
  int saved = dup(2);
  // The redirection is made on the descriptor, so it also catches output from child processes,
  // which inherit descriptor 2.
  dup2(fd, 2);
  body();
  dup2(saved, 2);
  close(saved);
  std::string text;
  // Descriptor 2 shared this file's position while it was redirected, so the position now stands
  // after the captured text and has to go back to the start.
  lseek(fd, 0, SEEK_SET);
  char buf[256];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(fd);
  unlink(path);
  return text;
}

// The steps depend on their order, because the message switch keeps its state between calls. The
// 15 and 14 blanks equal the lengths of the two messages and wipe them from the line after a
// carriage return.
TEST_F(SwapExecTest, SwapMessagesOnStandardError) {
  Script("CHILD.SH", "exit 0");
  auto swapped = [] { return CaptureStandardError([] { SwapExec("C:\\CHILD.SH", false, nullptr, "ZNR$$SWP.DSK"); }); };
  const std::string messages =
      "Swapping out...\r" + std::string(15, ' ') + "\r" + "\r\nSwapping in...\r" + std::string(14, ' ') + "\r";
  EXPECT_EQ(swapped(), "") << "off after start-up";
  SetSwapMessages(true);
  EXPECT_EQ(swapped(), messages);
  EXPECT_EQ(swapped(), messages) << "the switch keeps its value";

  // The swap to extended memory prints nothing and also turns the switch off, which is why the
  // later swap to disk stays silent without another SetSwapMessages call.
  Drivers(0, 1024);
  EXPECT_EQ(swapped(), "") << "quiet once the image goes to extended memory";
  Drivers(0, 0);
  EXPECT_EQ(swapped(), "") << "and off from then on, also for a swap to disk";
}

// The child sends both signals to its parent, which is this test process. With the counting
// handler in place, a signal that is not ignored during the call shows up in caught.
TEST_F(SwapExecTest, CtrlCAndCtrlBreakAreIgnoredWhileTheChildRuns) {
  // The test's own handlers, which must not run and must come back.
  static int caught;
  caught = 0;
  struct sigaction mine {}, before {}, after {};
  mine.sa_handler = [](int) { ++caught; };
  sigemptyset(&mine.sa_mask);
  sigaction(SIGINT, &mine, &before);
  sigaction(SIGQUIT, &mine, nullptr);
  // grep reads its own status file. Ignored signals stay ignored across fork and exec, so its mask
  // shows what the script was started with. The short sleep leaves time for the signals to arrive
  // while the child is still running.
  Script("CHILD.SH", "exec 3> SIGIGN\ngrep '^SigIgn' /proc/self/status >&3\n"
                     "kill -INT $PPID\nkill -QUIT $PPID\nsleep 0.1\necho alive > ALIVE");
  EXPECT_EQ(SwapExec("C:\\CHILD.SH", false, nullptr, kSwapName), 0);
  EXPECT_TRUE(c_.Exists("ALIVE"));
  EXPECT_EQ(caught, 0) << "the break signals reached ZNR's handler";
  std::string line = c_.Read("SIGIGN");
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
  // The first 7 characters are "SigIgn:", and the hexadecimal mask follows. Signal n has bit n -
  // 1, so SIGINT, number 2, is 0x2 and SIGQUIT, number 3, is 0x4.
  unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
  EXPECT_TRUE(mask & (1ull << (SIGINT - 1))) << "the child starts with SIGINT ignored: " << line;
  EXPECT_TRUE(mask & (1ull << (SIGQUIT - 1))) << "the child starts with SIGQUIT ignored: " << line;
  // One call puts the original handling back and reports what was in force, which must be the
  // test's own handler again.
  sigaction(SIGINT, &before, &after);
  EXPECT_EQ(after.sa_handler, mine.sa_handler) << "ZNR's handling is back after the child";
  sigaction(SIGQUIT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, mine.sa_handler);
  signal(SIGQUIT, SIG_DFL);
}

TEST_F(SwapExecTest, TheChildInheritsNoHandleOfTheSwapStorage) {
  // $$ is the script's shell, so the listing shows what the child inherited and not the
  // descriptors of ls. The long format prints the link targets, where a swap file or a memory file
  // would appear by name.
  Script("CHILD.SH", "ls -l /proc/$$/fd > FDS");
  // Covers the three media in turn: swap file, expanded memory and extended memory.
  for (auto [emsKb, xmsKb] : {std::pair{0u, 0u}, std::pair{1024u, 0u}, std::pair{0u, 1024u}}) {
    Drivers(emsKb, xmsKb);
    ASSERT_EQ(SwapExec("C:\\CHILD.SH", false, nullptr, kSwapName), 0);
    std::string fds = c_.Read("FDS");
    EXPECT_EQ(fds.find("SWP.DSK"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("memfd:"), std::string::npos) << fds;
  }
}

TEST_F(SwapExecTest, TheParentGivesTheImageBackWhileTheChildRuns) {
  const uint32_t size = 8 << 20;
  // The child reads the parent's resident memory and the arena's mapping.
  Script("MEMORY.SH",
         "grep '^VmRSS' /proc/$PPID/status > RSS\n"
         "awk -v a=\"$1\" 'index($1, a \"-\") == 1 { print $2; f = 1; next } f && /^Rss:/ { print $2; exit }' "
         "/proc/$PPID/smaps > ARENA");
  struct Row {
    const char* name;
    uint32_t emsKb, xmsKb;
    bool keptInProcess;  // the medium is memory of the process itself
  };
  for (const Row& row : {Row{"EMS", 16384, 0, true}, Row{"XMS", 0, 16384, false}, Row{"file", 0, 0, false}}) {
    SCOPED_TRACE(row.name);
    Drivers(row.emsKb, row.xmsKb);
    // Init comes after Drivers and gives a heap 64 KB larger than the 8 MB image. It also discards
    // the pattern from SetUp, so this test fills the heap with its own.
    heap::Init(size + 65536);
    uint8_t* image = FillHeap(size, 6);
    char address[32];
    // Printed in hexadecimal without a prefix, as the mapping lines in smaps begin. The script
    // looks for this address followed by a dash, so the image has to start exactly at the
    // beginning of its mapping.
    std::snprintf(address, sizeof address, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(image)));
    // Measured after the heap was filled, so the image's pages are already resident. For extended
    // memory and the file, at least 8192 - 512 = 7680 KB must be gone while the child runs.
    long before = OwnVmRssKb();
    ASSERT_EQ(SwapExec(std::string("C:\\MEMORY.SH ") + address, false, nullptr, kSwapName), 0);
    long during = VmRssKb(c_.Read("RSS"));
    std::istringstream arena(c_.Read("ARENA"));
    std::string perms;
    // Stays at -1 if the script found no matching mapping, so a missing entry cannot pass for the
    // expected 0.
    long arenaRss = -1;
    arena >> perms >> arenaRss;
    // The image leaves the parent's memory; expanded memory is the parent's
    // own, where the image then lies once: moved out of the heap, not copied
    // (a copy would add the image's 8 MB; the bound leaves room for the
    // address sanitizer's own bookkeeping).
    if (row.keptInProcess) EXPECT_LE(during - before, 2048) << "before " << before << " KB, during " << during << " KB";
    else EXPECT_GE(before - during, long(size / 1024) - 512) << "before " << before << " KB, during " << during << " KB";
    EXPECT_EQ(perms, "---p") << "the image cannot be touched while it is away";
    EXPECT_EQ(arenaRss, 0);
    EXPECT_TRUE(HasPattern(image, size, 6));
    EXPECT_TRUE(NothingHeld());
  }
}

// Two calls must make two allocations: a block is not kept for reuse, and the heap's end is back
// where it was after both.
TEST_F(SwapExecTest, EachCallAllocatesAfresh) {
  Drivers(0, 1024);
  Script("CHILD.SH", "exit 0");
  uint32_t allocations = faults::CallCount(xms::Call::kAllocate);
  uint8_t* end = heap::End();
  EXPECT_EQ(SwapExec("C:\\CHILD.SH", false, nullptr, kSwapName), 0);
  EXPECT_EQ(SwapExec("C:\\CHILD.SH", false, nullptr, kSwapName), 0);
  EXPECT_EQ(faults::CallCount(xms::Call::kAllocate) - allocations, 2u);
  EXPECT_EQ(heap::End(), end) << "the heap may grow again";
  EXPECT_TRUE(NothingHeld());
}

}  // namespace
}  // namespace znr::test
