// DOS children: a DOS executable runs in the emulated PC of the DOS runner
// with the command tail as built, the diskette as ZNR sees it and the
// directories it may reach; its changes come back atomically, its exit code
// is recorded, a hung program is stopped with nothing written back, and
// with /MANUAL it is not started.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <utime.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <chrono>
#include <functional>
#include <sstream>

#include "app/core/journal.h"
#include "app/core/run_report.h"
#include "app/core/run_settings.h"
#include "app/run/run_sequence.h"
#include "catalog/catalog_record.h"
#include "catalog_fixture.h"
#include "dos_programs.h"
#include "fat_image.h"
#include "removal/recatalog.h"
#include "platform/runtime/host_settings.h"
#include "runner/dos_child.h"
#include "runner/host_child.h"
#include "runner_fixture.h"

namespace znr::test {
namespace {

class DosChildTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    FillHeap(20000, 4);
    c_.MakeDir("CAT");
    c_.MakeDir("WORK");
    c_.MakeDir("ELSE");
    env_ = {{"ORBBASE", "C:\\CAT"}, {"ORBPARM", "%PATH% <in >out |x"}};
  }
  void TearDown() override {
    SetDosChildSettings({});
    RunnerTest::TearDown();
  }
  // Drives as the test gives them, the current directory C:\WORK.
  void Drives(const dos::Environment& extra = {}) {
    Configure(extra);
    HandDownHostSettings(rt::ReadHostSettings(dos::EnvironmentTable()).settings);
    ASSERT_EQ(dos::ChangeDirectory("C:\\WORK"), dos::kOk);
  }
  bool NoticeSays(const std::string& part) {
    for (const auto& n : console().Notices())
      if (n.find(part) != std::string::npos) return true;
    return false;
  }
  // An EXE header of two paragraphs and nothing to run: enough for a
  // stand-in runner, which never starts it.
  void StubExecutable(const std::string& name) {
    std::string exe(200, '\0');
    exe[0] = 'M', exe[1] = 'Z', exe[8] = 2;
    c_.Write(name, exe);
  }
  std::vector<std::string> Leftovers(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(c_.File(dir).c_str());
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind(".ZNR-", 0) == 0) out.push_back(e->d_name);
    closedir(d);
    return out;
  }
};

// Journal lines as their tab-separated fields.
std::vector<std::vector<std::string>> JournalLines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
    lines.push_back(fields);
  }
  return lines;
}

#define SKIP_WITHOUT_EMULATOR()                                   \
  do {                                                            \
    std::string why = DosChildrenUnavailable();                   \
    if (!why.empty()) GTEST_SKIP() << "DOS children: " << why;    \
  } while (0)

TEST(DosExecutableTest, RecognisedByHeaderOrName) {
  struct Row {
    const char* path;
    std::string header;
    bool dos;
  } rows[] = {
      {"C:\\CAT\\ORBINAX.EXE", "MZ", true},
      {"C:\\CAT\\ORBINAX.EXE", "ZM", true},
      {"C:\\CAT\\TOOL.COM", "\xB4\x4C", true},
      {"C:\\CAT\\tool.com", "", true},
      {"C:\\CAT\\ORBINAX.EXE", "#!", false},
      {"C:\\CAT\\ORBINAX.EXE", "\x7f" "ELF", false},
      {"C:\\CAT\\ORBINAX.EXE", "\xB4\x4C", true},  // a COM image under an .EXE name
      {"C:\\CAT\\orbinax.exe", "M", true},
      {"C:\\CAT\\ORBINAX.EXE", "", true},
      {"C:\\CAT\\COM", "\x7f" "E", false},
      {"C:\\CAT\\TOOL", "\xB4\x4C", false},
      {"C:\\CAT\\X.COMX", "#!", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " [" + row.header + "]");
    EXPECT_EQ(IsDosExecutable(row.path, row.header.data(), uint32_t(row.header.size())), row.dos);
  }
}

TEST_F(DosChildTest, LoaderMatchesItsSource) {
  if (RunCommand("command -v nasm").status != 0) GTEST_SKIP() << "nasm is not installed";
  TempDir t;
  CommandResult r = RunCommand("nasm -f bin -o " + ShellQuote(t.File("L.COM")) + " " +
                               ShellQuote(ZNR_SOURCE_DIR "/tools/dosrun/loader.asm"));
  ASSERT_EQ(r.status, 0) << r.output;
  std::string shipped = RunCommand("cat " + ShellQuote(ZNR_SOURCE_DIR "/tools/dosrun/loader.com")).output;
  EXPECT_TRUE(t.Read("L.COM") == shipped) << "tools/dosrun/loader.com is not what loader.asm assembles to";
}

TEST_F(DosChildTest, WithoutTheDosRunnerADosProgramIsBadFormatWithANotice) {
  env_["ZNR_DOSRUN"] = c_.File("ELSE/no-such-runner");
  Drives();
  StubExecutable("CAT/ORBINAX.EXE");
  EXPECT_EQ(SwapExec("C:\\CAT\\ORBINAX.EXE /CATALOG", false, nullptr, kSwapName), dos::kBadFormat);
  EXPECT_TRUE(NoticeSays("DOS runner")) << "the user is told why";
  EXPECT_EQ(console().ChildRuns(), 0);
  EXPECT_TRUE(HasPattern(heap::Base(), 20000, 4));
  EXPECT_TRUE(NothingHeld());
}

// A DOS runner that ends without a result (the emulator died, or Node.js
// is missing) is run again, twice; then the program gives "bad format" and
// the notice says what the runner said. One that reports a failure is
// believed at once.
TEST_F(DosChildTest, ARunnerWithoutAResultIsTriedThreeTimes) {
  struct Row {
    const char* name;
    std::string body;
    int runs;
    const char* says;
  } rows[] = {
      {"dies without a word", "echo 'env: node: No such file or directory' >&2\nexit 127", 3,
       "(env: node: No such file or directory)"},
      {"reports a failure", "echo 'failed the package is not installed' > \"$2\"", 1, "the package is not installed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ::unlink(c_.File("ELSE/RUNS").c_str());
    WriteScript(c_.File("ELSE/runner.sh"), "echo run >> " + ShellQuote(c_.File("ELSE/RUNS")) + "\n" + row.body);
    env_["ZNR_DOSRUN"] = c_.File("ELSE/runner.sh");
    Drives();
    StubExecutable("CAT/ORBINAX.EXE");
    EXPECT_EQ(SwapExec("C:\\CAT\\ORBINAX.EXE /CATALOG", false, nullptr, kSwapName), dos::kBadFormat);
    EXPECT_EQ(LastDosChildOutcome().kind, DosChildOutcome::Kind::kFailed);
    EXPECT_EQ(c_.Read("ELSE/RUNS"), [&] {
      std::string s;
      for (int i = 0; i < row.runs; ++i) s += "run\n";
      return s;
    }());
    EXPECT_TRUE(NoticeSays(row.says)) << (console().Notices().empty() ? "" : console().Notices().back());
    EXPECT_TRUE(NothingHeld());
  }
}

// How a DOS catalog program ended, as the DOS runner reports it, reaches the
// journal line and the notice in the same words: DOS termination types with
// the exit code (never a signal), an abnormal end with its cause, the time
// limit, and why the runner could not be used (a runner without its execute
// bit is not "not there"). A program that ran is never "not started". The
// text it left on the screen is kept beside the journal, named in the line.
TEST_F(DosChildTest, TheJournalTellsHowADosCatalogProgramEnded) {
  struct Row {
    const char* name;
    std::string result;  // what the runner reports
    mode_t mode;         // of the runner
    std::string journal;  // the outcome field
    std::string notice;  // a part of the notice; empty: none
    bool screen;         // the runner kept a screen
  } rows[] = {
      {"a normal end", "ran 0 0", 0755, "exit 0", "", true},
      {"an exit code", "ran 4 0", 0755, "exit 4", "catalog program for DISK0001 ended with exit code 4", true},
      {"Ctrl-C", "ran 0 1", 0755, "ended by Ctrl-C, exit 0", "was ended by Ctrl-C (exit code 0)", true},
      {"a critical error", "ran 83 2", 0755, "ended by a critical error, exit 83",
       "was ended by a critical error (exit code 83)", true},
      {"a resident exit", "ran 7 3", 0755, "stayed resident, exit 7", "stayed resident (exit code 7)", true},
      {"a crash", "abnormal opcode 1234:0005", 0755, "abnormal end: invalid opcode at 1234:0005",
       "ORBINAX.EXE ended abnormally: invalid opcode at 1234:0005; nothing was written back", true},
      {"a halt", "abnormal halted", 0755, "abnormal end: halted with interrupts off", "halted with interrupts off",
       false},
      {"the time limit", "timeout", 0755, "stopped after 300 s (ZNR_DOS_TIMEOUT)", "was stopped after 300 s", false},
      {"a load error", "notstarted 8", 0755, "not started: " + DosErrorText(8),
       "catalog program for DISK0001 could not start: " + DosErrorText(8), false},
      {"a runner failure", "failed no room for the image", 0755,
       "not started: The DOS runner could not run ORBINAX.EXE: no room for the image",
       "The DOS runner could not run ORBINAX.EXE: no room for the image", false},
      {"a runner without its execute bit", "ran 0 0", 0644,
       "not started: ORBINAX.EXE is a DOS program, and the DOS runner " + c_.File("ELSE/runner.sh") +
           " cannot be run (no execute permission)",
       "cannot be run (no execute permission)", false},
  };
  std::string exe(200, '\0');
  exe[0] = 'M', exe[1] = 'Z', exe[8] = 2;
  c_.Write("CAT/ORBINAX.EXE", exe);
  const std::string log = c_.File("ELSE/run.log");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string body = "printf '%s\\n' '" + row.result + "' > \"$2\"\n";
    if (row.screen) body += "printf 'started\\n\\263 last line\\n' > screen.txt; echo screen >> \"$2\"\n";
    WriteScript(c_.File("ELSE/runner.sh"), body);
    chmod(c_.File("ELSE/runner.sh").c_str(), row.mode);
    env_["ZNR_DOSRUN"] = c_.File("ELSE/runner.sh");
    Drives();
    const size_t seen = console().Notices().size();
    ASSERT_TRUE(OpenJournal(RunJournal(), log));
    RunSettings& run = Settings();
    run.diskDrive = "A:\\";
    run.databaseShortName = "DEMO";
    Report() = RunReport{};
    Report().mounted = "DISK0001";
    RunCatalogProgram();
    CloseJournal(RunJournal());
    OpenJournal(RunJournal(), "");
    auto lines = JournalLines(c_.Read("ELSE/run.log"));
    ::unlink(log.c_str());
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<std::string>& f = lines.front();
    ASSERT_GE(f.size(), 5u);
    EXPECT_EQ(f[1], "catalog");
    EXPECT_EQ(f[2], "DISK0001");
    EXPECT_EQ(f[4], row.journal);
    std::vector<std::string> told(console().Notices().begin() + long(seen), console().Notices().end());
    if (row.notice.empty()) {
      EXPECT_TRUE(told.empty()) << told.front();
      EXPECT_EQ(Report().catalogFailures, 0u);
    } else {
      ASSERT_EQ(told.size(), 1u) << "told once";
      EXPECT_NE(told.front().find(row.notice), std::string::npos) << told.front();
      EXPECT_EQ(Report().catalogFailures, 1u);
    }
    if (!row.screen) {
      EXPECT_EQ(f.size(), 5u);
      continue;
    }
    ASSERT_EQ(f.size(), 6u);
    ASSERT_EQ(f[5].rfind("screen " + log + ".", 0), 0u) << f[5];
    std::string kept = f[5].substr(7);
    EXPECT_EQ(RunCommand("cat " + ShellQuote(kept)).output, "started\n\u2502 last line\n") << "DOS text as UTF-8";
    ::unlink(kept.c_str());
  }
}

// An "MZ" file too short for its header is refused as DOS refuses it, at
// once, without the emulated PC (which would hang on it).
TEST_F(DosChildTest, ATruncatedExecutableIsBadFormat) {
  Drives();
  for (const std::string& bytes : {std::string("MZ"), std::string("MZ") + std::string(26, '\0'),
                                   std::string("MZ") + std::string(6, '\0') + std::string("\x40\0", 2) + std::string(20, '\0')}) {
    SCOPED_TRACE(bytes.size());
    c_.Write("CAT/ORBINAX.EXE", bytes);
    EXPECT_EQ(SwapExec("C:\\CAT\\ORBINAX.EXE /CATALOG", false, nullptr, kSwapName), dos::kBadFormat);
    EXPECT_EQ(LastDosChildOutcome().kind, DosChildOutcome::Kind::kNotStarted);
    EXPECT_TRUE(NothingHeld());
  }
}

// With /MANUAL the catalog program needs a user, which the emulated PC
// cannot give it: it is not started, and the notice row says so.
TEST_F(DosChildTest, ManualModeDoesNotStartADosProgram) {
  Drives();
  c_.Write("CAT/ORBINAX.EXE", std::string("MZ") + std::string(200, '\0'));
  RunSettings& run = Settings();
  run.manualMode = true;
  run.diskDrive = "A:\\";
  run.databaseShortName = "DEMO";
  RunCatalogProgram();
  EXPECT_TRUE(NoticeSays("ORBINAX.EXE not started")) << "notice row";
  EXPECT_EQ(LastDosChildOutcome().kind, DosChildOutcome::Kind::kRefused);
  EXPECT_EQ(LastDosChildOutcome().dosError, dos::kGeneralFailure);
}

// The program sees the command tail byte for byte (blanks, %, <, >, | kept),
// and the diskette's label through a label search, whatever the diskette
// drive is: an image, the second image of a changer, a directory with its
// label, a block device. The diskette is never changed.
TEST_F(DosChildTest, TheProgramSeesTheTailAndTheDisketteAsZnrSeesIt) {
  SKIP_WITHOUT_EMULATOR();
  ASSERT_TRUE(AssembleDosProgram("-DSEEN", c_.File("CAT/ORBINAX.EXE")));
  TempDir media;
  FatImage one(media.File("one.img"), 1440, "DISK0001");
  FatImage two(media.File("two.img"), 720, "DISK0002");
  one.Put("/A.TXT", "a");
  two.Put("/B.TXT", "b");
  media.MakeDir("dir");
  media.Write("dir/FILE.TXT", "x");
  setxattr(media.File("dir/FILE.TXT").c_str(), "user.DOSATTRIB", "0x22", 4, 0);
  struct utimbuf old {};
  old.actime = old.modtime = 739000000;  // 1993
  utime(media.File("dir/FILE.TXT").c_str(), &old);
  struct Row {
    const char* name;
    dos::Environment drives;
    std::string label;
    std::string loopImage;  // a block device over this image, when the host gives one
  };
  std::vector<Row> rows = {
      {"an image", {{"ZNR_DRIVE_A", one.path()}}, "DISK0001", ""},
      {"the second image of a changer",
       {{"ZNR_DRIVE_A", one.path() + "," + two.path()}, {"ZNR_IMAGE_A", "2"}}, "DISK0002", ""},
      {"a directory with its label", {{"ZNR_DRIVE_A", media.File("dir")}, {"ZNR_LABEL_A", "DIRDISK"}}, "DIRDISK", ""},
      {"a block device", {}, "DISK0002", two.path()},
  };
  const std::string tail = " %PATH% <in >out |x  /CATALOG /NW /NP /A: /FDEMO";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dos::Environment drives = row.drives;
    std::unique_ptr<LoopDevice> loop;
    if (!row.loopImage.empty()) {
      loop = std::make_unique<LoopDevice>(row.loopImage, true);
      if (loop->path().empty()) {
        std::cout << "[ SKIPPED ROW ] " << row.name << ": " << loop->why() << "\n";
        continue;
      }
      drives["ZNR_DRIVE_A"] = loop->path();
    }
    Drives(drives);
    ::unlink(c_.File("CAT/SEEN.TXT").c_str());
    std::string before1 = one.Bytes(), before2 = two.Bytes();
    SetDosChildSettings({'A', true, {}});
    EXPECT_EQ(SwapExec("C:\\CAT\\ORBINAX.EXE" + tail, false, nullptr, kSwapName), 0);
    // The first file of the root as ZNR's own DOS layer shows it.
    dos::FindData first;
    ASSERT_EQ(dos::FindFirst("A:\\*.*", 0x07, first), dos::kOk);
    char file[64];
    std::snprintf(file, sizeof file, "%02X %04X %04X ", first.attr, first.time, first.date);
    EXPECT_EQ(c_.Read("CAT/SEEN.TXT"), tail + "|" + row.label + "|" + file + first.name + "\r\n")
        << "tail, label, and the first file's attributes, time and date";
    EXPECT_EQ(LastDosChildOutcome().kind, DosChildOutcome::Kind::kExited);
    EXPECT_EQ(LastDosChildOutcome().exitCode, 0);
    EXPECT_TRUE(one.Bytes() == before1 && two.Bytes() == before2) << "the diskettes are unchanged";
    EXPECT_TRUE(HasPattern(heap::Base(), 20000, 4));
    EXPECT_TRUE(NothingHeld());
    EXPECT_TRUE(console().Notices().empty()) << console().Notices().front();
  }
}

// A catalog program that rewrites its database the DOS way (a new file, the
// old one erased, the new one renamed) and erases a backup: the database
// comes back in place of the old one under its host name (a new file, then
// a rename, its attributes kept), the backup is deleted, and nothing else
// in the directory, nor anything outside the directories it may reach,
// changes.
TEST_F(DosChildTest, ChangesComeBackAtomicallyAndNothingElse) {
  SKIP_WITHOUT_EMULATOR();
  ASSERT_TRUE(AssembleDosProgram("-DREWRITE", c_.File("CAT/ORBINAX.EXE")));
  TempDir media;
  FatImage disk(media.File("d.img"), 1440, "DISK0007");
  const std::string old = CatalogBytes({{"KEEP.TXT", "DISK0001"}, {"GONE.TXT", "DISK0007"}});
  c_.Write("CAT/demo.dta", old);  // the host name in lower case
  setxattr(c_.File("CAT/demo.dta").c_str(), "user.DOSATTRIB", "0x02", 4, 0);
  c_.Write("CAT/DEMO.BAK", "backup");
  c_.Write("CAT/OTHER.DTA", "other");
  c_.Write("ELSE/DEMO.DTA", "not reachable");
  struct stat otherBefore {};
  stat(c_.File("CAT/OTHER.DTA").c_str(), &otherBefore);
  Drives({{"ZNR_DRIVE_A", disk.path()}});
  SetDosChildSettings({'A', true, {}});

  EXPECT_EQ(SwapExec("C:\\CAT\\ORBINAX.EXE /CATALOG /NW /NP /A: /FDEMO", false, nullptr, kSwapName), 0);
  EXPECT_EQ(LastDosChildOutcome().exitCode, 0) << "99: the program was refused something";
  std::string now = c_.Read("CAT/demo.dta");
  ASSERT_EQ(now.size(), old.size() + kCatalogRecordSize);
  EXPECT_TRUE(now.substr(0, old.size()) == old);
  CatalogRecord added = DecodeCatalogRecord(reinterpret_cast<const uint8_t*>(now.data() + old.size()));
  EXPECT_EQ(added.fileName, "SEEN");
  EXPECT_EQ(added.volumeLabel, "DISK0007");
  char attr[8] = {};
  EXPECT_GT(getxattr(c_.File("CAT/demo.dta").c_str(), "user.DOSATTRIB", attr, sizeof attr - 1), 0);
  EXPECT_EQ(std::string(attr), "0x22") << "hidden kept, archive set by the write";
  EXPECT_FALSE(c_.Exists("CAT/DEMO.DTA") && c_.Exists("CAT/demo.dta") && c_.Read("CAT/DEMO.DTA") != now)
      << "no second copy under the DOS name";
  EXPECT_FALSE(c_.Exists("CAT/DEMO.$$$"));
  EXPECT_FALSE(c_.Exists("CAT/DEMO.BAK")) << "the file it deleted is deleted";
  struct stat otherAfter {};
  stat(c_.File("CAT/OTHER.DTA").c_str(), &otherAfter);
  EXPECT_EQ(otherAfter.st_ino, otherBefore.st_ino) << "an unchanged file is not rewritten";
  EXPECT_EQ(c_.Read("ELSE/DEMO.DTA"), "not reachable");
  EXPECT_TRUE(Leftovers("CAT").empty());
  EXPECT_EQ(LastDosChildOutcome().filesWritten, 1u);
  EXPECT_EQ(LastDosChildOutcome().filesDeleted, 1u);
}

// A file the host keeps read-only is not replaced, as DOS would not have
// let the program write it; the user is told.
TEST_F(DosChildTest, AReadOnlyFileIsNotReplaced) {
  SKIP_WITHOUT_EMULATOR();
  ASSERT_TRUE(AssembleDosProgram("-DREWRITE", c_.File("CAT/ORBINAX.EXE")));
  const std::string old = CatalogBytes({{"KEEP.TXT", "DISK0001"}});
  c_.Write("CAT/DEMO.DTA", old);
  chmod(c_.File("CAT/DEMO.DTA").c_str(), 0444);
  Drives();
  SetDosChildSettings({});
  EXPECT_EQ(SwapExec("C:\\CAT\\ORBINAX.EXE /FDEMO", false, nullptr, kSwapName), 0);
  EXPECT_TRUE(c_.Read("CAT/DEMO.DTA") == old);
  EXPECT_TRUE(NoticeSays("could not be written back"));
  EXPECT_TRUE(Leftovers("CAT").empty());
}

// The exit code comes back; a program that does not end is stopped at the
// time limit with a DOS error, and what it wrote is not written back.
TEST_F(DosChildTest, ExitCodeAndTimeLimit) {
  SKIP_WITHOUT_EMULATOR();
  ASSERT_TRUE(AssembleDosProgram("-DCOM -DEXITCODE=3", c_.File("CAT/EXIT3.COM")));
  ASSERT_TRUE(AssembleDosProgram("-DCOM -DSEEN -DFOREVER", c_.File("CAT/FOREVER.COM")));
  Drives();
  EXPECT_EQ(SwapExec("C:\\CAT\\EXIT3.COM", false, nullptr, kSwapName), 0);
  EXPECT_EQ(LastDosChildOutcome().kind, DosChildOutcome::Kind::kExited);
  EXPECT_EQ(LastDosChildOutcome().exitCode, 3);
  EXPECT_EQ(host::ChildReturnCode(), 3) << "the child's result, as the journal reads it";

  rt::HostSettings limited = rt::ReadHostSettings(dos::EnvironmentTable()).settings;
  limited.dosTimeoutSeconds = 4;
  HandDownHostSettings(limited);
  time_t start = time(nullptr);
  EXPECT_EQ(SwapExec("C:\\CAT\\FOREVER.COM /A:", false, nullptr, kSwapName), dos::kGeneralFailure);
  EXPECT_LT(time(nullptr) - start, 18) << "stopped at the limit, not by the host 20 s later";
  EXPECT_EQ(LastDosChildOutcome().kind, DosChildOutcome::Kind::kTimedOut);
  EXPECT_FALSE(c_.Exists("CAT/SEEN.TXT")) << "nothing written back";
  EXPECT_TRUE(NoticeSays("ZNR_DOS_TIMEOUT"));
  EXPECT_TRUE(HasPattern(heap::Base(), 20000, 4));
  EXPECT_TRUE(NothingHeld());
}

// A program that can never go on (a processor exception, a reboot, a halt
// with interrupts off, a wait for input that nobody will give) is ended at
// once, not at the time limit: it ran, and ended abnormally with its cause.
// A divide overflow ends it as DOS does, with "Divide overflow".
TEST_F(DosChildTest, AProgramThatCanNeverGoOnIsEndedAtOnce) {
  SKIP_WITHOUT_EMULATOR();
  struct Row {
    const char* option;
    const char* cause;
    const char* screen;  // what the screen shows at its end
  } rows[] = {
      {"-DDIVIDE", "divide overflow at ", "started\n\nDivide overflow\n"},
      {"-DBADOP", "invalid opcode at ", "started\n"},
      {"-DREBOOT", "reboot (int 19h) at ", "started\n"},
      {"-DHALT", "halted with interrupts off", ""},
      {"-DKEYWAIT", "waited for a key (int 16h) with none to come at ", "started\n"},
      {"-DCONREAD", "waited for console input with none to come at ", "started\n"},
      {"-DJUMPZERO", "ran into the interrupt table at 0000:0002", "started\n"},
  };
  Drives();
  rt::HostSettings limited = rt::ReadHostSettings(dos::EnvironmentTable()).settings;
  limited.dosTimeoutSeconds = 60;
  HandDownHostSettings(limited);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.option);
    const size_t seen = console().Notices().size();
    ASSERT_TRUE(AssembleDosProgram(row.option, c_.File("CAT/CRASH.COM"), "endings.asm"));
    const auto start = std::chrono::steady_clock::now();
    const uint16_t result = SwapExec("C:\\CAT\\CRASH.COM", false, nullptr, kSwapName);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const DosChildOutcome& o = LastDosChildOutcome();
    EXPECT_EQ(result, 0) << "it ran";
    EXPECT_EQ(o.kind, DosChildOutcome::Kind::kAbnormal) << o.text;
    EXPECT_EQ(o.text.rfind(row.cause, 0), 0u) << o.text;
    EXPECT_FALSE(o.text.empty());
    EXPECT_LT(seconds, 12.0) << "ended at once, not at the limit (start-up included)";
    if (*row.screen) {
      EXPECT_EQ(o.screen, row.screen);
    }
    ASSERT_EQ(console().Notices().size(), seen + 1);
    EXPECT_EQ(console().Notices().back(), "CRASH.COM ended abnormally: " + o.text + "; nothing was written back");
    EXPECT_TRUE(NothingHeld());
  }
}

// DOS's own ways to end: a COM image named .EXE runs in DOS (DOS loads a
// file without the "MZ" header as a COM image) and its exit code comes
// back; a resident exit is a resident exit with its exit code.
TEST_F(DosChildTest, TheProgramEndsAsDosTellsIt) {
  SKIP_WITHOUT_EMULATOR();
  struct Row {
    const char* name;
    const char* options;
    const char* file;
    DosChildOutcome::Termination termination;
    int code;
  } rows[] = {
      {"a COM image named .EXE", "-DEXITCODE=3", "CAT/ORBINAX.EXE", DosChildOutcome::Termination::kNormal, 3},
      {"a resident exit", "-DRESIDENT", "CAT/TSR.COM", DosChildOutcome::Termination::kResident, 7},
  };
  Drives();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(AssembleDosProgram(row.options, c_.File(row.file), "endings.asm"));
    std::string path = std::string("C:\\") + row.file;
    path[path.find('/')] = '\\';
    EXPECT_EQ(SwapExec(path, false, nullptr, kSwapName), 0);
    const DosChildOutcome& o = LastDosChildOutcome();
    EXPECT_EQ(o.kind, DosChildOutcome::Kind::kExited) << o.text;
    EXPECT_EQ(o.termination, row.termination);
    EXPECT_EQ(o.exitCode, row.code);
    EXPECT_EQ(host::ChildReturnCode(), (int(row.termination) << 8) | row.code) << "as function 4Dh gives it";
    EXPECT_TRUE(console().Notices().empty()) << console().Notices().front();
  }
}

// One emulated PC serves every DOS child of a run, and nothing of one
// child's run reaches the next: the second program finds as many files to
// open, as much memory and the same interrupt table as the first found,
// its own environment, its own diskette only, nothing the first wrote
// outside its trees, no key that the first left in the keyboard buffer,
// and the host's date and time whatever the first set. A PC that a
// program left changed (resident, a vector hooked, memory kept) is not
// kept; one whose program only left files open or wrote a file is.
TEST_F(DosChildTest, NothingOfOneDosChildReachesTheNext) {
  SKIP_WITHOUT_EMULATOR();
  ASSERT_TRUE(AssembleDosProgram("", c_.File("CAT/LEAKS.COM"), "leaks.asm"));
  TempDir media;
  FatImage first(media.File("first.img"), 1440, "FIRST");
  FatImage second(media.File("second.img"), 1440, "SECOND");
  first.Put("/FIRST.TXT", "1");
  second.Put("/SECOND.TXT", "2");
  env_["ZNR_DOS_KEEP_PC"] = "1";
  struct Row {
    const char* name;
    const char* tail;  // what the first program leaves behind
    bool keptPc;       // the second runs on the same PC
  } rows[] = {
      {"nothing", "", true},
      {"a resident program", " R", false},
      {"open files", " O", true},
      {"a hooked vector", " H", false},
      {"memory kept", " M", false},
      {"a file outside its trees", " W", true},
      {"the DOS date and time set", " D", true},
      {"a key left in the keyboard buffer", " K", true},
  };
  auto runOn = [&](FatImage& diskette, const char* parm, const std::string& tail) {
    env_["ORBPARM"] = parm;
    Drives({{"ZNR_DRIVE_A", diskette.path()}});
    SetDosChildSettings({'A', true, {}});
    ::unlink(c_.File("WORK/PROBE.BIN").c_str());
    EXPECT_EQ(SwapExec("C:\\CAT\\LEAKS.COM" + tail, false, nullptr, kSwapName), 0);
    EXPECT_EQ(LastDosChildOutcome().kind, DosChildOutcome::Kind::kExited) << LastDosChildOutcome().text;
    return c_.Read("WORK/PROBE.BIN");
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string one = runOn(first, "FIRST", row.tail);
    ASSERT_EQ(one.size(), 8u + 256u + 7u);
    EXPECT_EQ(one[7], 1) << "the first diskette is seen by its own program";
    const std::string two = runOn(second, "SECOND", "");
    ASSERT_EQ(two.size(), 8u + 256u + 7u);
    EXPECT_EQ(LastDosChildOutcome().freshPc, !row.keptPc);
    EXPECT_EQ(two.substr(0, 2), one.substr(0, 2)) << "files that can be opened";
    EXPECT_EQ(two.substr(2, 2), one.substr(2, 2)) << "the largest free memory block";
    EXPECT_EQ(two.substr(4, 2), one.substr(4, 2)) << "the interrupt table";
    EXPECT_EQ(two[6], 0) << "\\LEFT.TXT of the first program";
    EXPECT_EQ(two[7], 0) << "A:\\FIRST.TXT of the first diskette";
    EXPECT_EQ(two[270], 0) << "a key waiting";
    const std::string environment = two.substr(8, 256);
    EXPECT_NE(environment.find("ORBPARM=SECOND"), std::string::npos);
    EXPECT_EQ(environment.find("FIRST"), std::string::npos);
    EXPECT_FALSE(c_.Exists("LEFT.TXT")) << "nothing outside the trees comes back";
    std::tm probed{};
    probed.tm_year = (uint8_t(two[264]) | uint8_t(two[265]) << 8) - 1900;
    probed.tm_mon = uint8_t(two[266]) - 1;
    probed.tm_mday = uint8_t(two[267]);
    probed.tm_hour = uint8_t(two[268]);
    probed.tm_min = uint8_t(two[269]);
    probed.tm_isdst = -1;
    const double off = std::difftime(std::mktime(&probed), std::time(nullptr));
    EXPECT_LT(std::abs(off), 24 * 3600.0) << "the DOS date is the host's, "
                                           << probed.tm_year + 1900 << "-" << probed.tm_mon + 1 << "-" << probed.tm_mday;
    EXPECT_LT(std::abs(off), 15 * 60.0) << "the DOS time is the host's, " << probed.tm_hour << ":" << probed.tm_min;
  }
}

// One kept PC for diskette after diskette, each child's batch file longer
// than the one before (a new directory each time) and a large database to
// read back after each: every child runs once, on its own diskette, and
// its result is its own. (The shell still reads the batch file after the
// program's end; a runner that wrote the next job's files then made the
// shell go on in the new batch file mid-way, running a program on the
// diskette before, and the job again.)
TEST_F(DosChildTest, AKeptPcRunsEveryChildOnceOnItsOwnDiskette) {
  SKIP_WITHOUT_EMULATOR();
  ASSERT_TRUE(AssembleDosProgram("", c_.File("CAT/WALK.EXE"), "files.asm"));
  c_.Write("CAT/BIG.DTA", std::string(8u << 20, 'b'));
  env_["ZNR_DOS_KEEP_PC"] = "1";
  TempDir media;
  constexpr int kChildren = 6;
  std::vector<std::vector<std::string>> views;
  for (int n = 1; n <= kChildren; ++n) {
    SCOPED_TRACE("child " + std::to_string(n));
    FatImage diskette(media.File("d" + std::to_string(n) + ".img"), 1440, "DISK" + std::to_string(n));
    diskette.Put("/OWN" + std::to_string(n) + ".TXT", std::string(size_t(n), 'x'));
    views.push_back(diskette.List());
    c_.Write("CAT/JOB" + std::to_string(n) + ".TXT",
             "M C:\\CAT\\SUB" + std::to_string(n) + "\r\nL A: C:\\CAT\\ALL.LST\r\nA C:\\CAT\\BIG.DTA " +
                 std::to_string(n) + "\r\n");
    Drives({{"ZNR_DRIVE_A", diskette.path()}});
    SetDosChildSettings({'A', true, {}});
    EXPECT_EQ(SwapExec("C:\\CAT\\WALK.EXE @C:\\CAT\\JOB" + std::to_string(n) + ".TXT", false, nullptr, kSwapName), 0);
    const DosChildOutcome& o = LastDosChildOutcome();
    EXPECT_EQ(o.kind, DosChildOutcome::Kind::kExited) << o.text;
    EXPECT_EQ(o.exitCode, 0);
    // (The first may find the PC that an earlier test left.)
    if (n > 1) EXPECT_FALSE(o.freshPc);
  }
  std::vector<std::vector<std::string>> listings;
  std::istringstream all(c_.Read("CAT/ALL.LST"));
  for (std::string line; std::getline(all, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "*") listings.emplace_back();
    else if (!listings.empty()) listings.back().push_back(line);
  }
  ASSERT_EQ(listings.size(), size_t(kChildren)) << "one listing for each child";
  for (int n = 0; n < kChildren; ++n) {
    std::sort(listings[size_t(n)].begin(), listings[size_t(n)].end());
    EXPECT_EQ(listings[size_t(n)], views[size_t(n)]) << "the diskette of child " << n + 1;
  }
  EXPECT_EQ(c_.Read("CAT/BIG.DTA"), std::string(8u << 20, 'b') + "123456") << "each child appended once";
}

// The same on a stand-in PC whose shell is slow after each program (as
// the emulator is on a loaded machine) and reads its batch files as the
// emulator's shell does, line by line from where it was: the runner gives
// the next child only once the PC is back at its wait, so each child runs
// once, on its own diskette, however much longer its batch file is (more
// directories to make each time).
TEST_F(DosChildTest, TheNextChildWaitsUntilTheKeptPcIsBackAtItsWait) {
  SKIP_WITHOUT_EMULATOR();
  WriteScript(c_.File("ELSE/dosrun"), "exec node -r " + ShellQuote(ZNR_SOURCE_DIR "/tests/support/dos/slow_shell_pc.js") +
                                          " " + ShellQuote(ZNR_SOURCE_DIR "/tools/dosrun/dosrun.js") + " \"$@\"");
  env_["ZNR_DOSRUN"] = c_.File("ELSE/dosrun");
  env_["ZNR_DOS_KEEP_PC"] = "1";
  StubExecutable("CAT/ORBINAX.EXE");
  TempDir media;
  std::string seen;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE("child " + std::to_string(n));
    for (int d = 0; d < 6; ++d) c_.MakeDir("WORK/D" + std::to_string(n) + "_" + std::to_string(d));
    FatImage diskette(media.File("d" + std::to_string(n) + ".img"), 1440, "DISK" + std::to_string(n));
    Drives({{"ZNR_DRIVE_A", diskette.path()}});
    SetDosChildSettings({'A', true, {}});
    EXPECT_EQ(SwapExec("C:\\CAT\\ORBINAX.EXE", false, nullptr, kSwapName), 0);
    const DosChildOutcome& o = LastDosChildOutcome();
    EXPECT_EQ(o.kind, DosChildOutcome::Kind::kExited) << o.text;
    EXPECT_EQ(o.freshPc, n == 1);
    seen += "DISK" + std::to_string(n) + "\r\n";
    EXPECT_EQ(c_.Read("WORK/SEEN.TXT"), seen) << "the diskettes the programs saw, one line each";
  }
}

// The time limit counts from the program's start: a program that needs a
// tenth of a second is not stopped by a limit of one, however long the
// emulator takes to start; the last screenful of what it printed comes
// back as text.
TEST_F(DosChildTest, TheLimitCountsFromTheProgramsStartAndTheScreenComesBack) {
  SKIP_WITHOUT_EMULATOR();
  ASSERT_TRUE(AssembleDosProgram("-DLINES=40 -DWAIT=2", c_.File("CAT/LINES.COM"), "endings.asm"));
  Drives();
  rt::HostSettings limited = rt::ReadHostSettings(dos::EnvironmentTable()).settings;
  limited.dosTimeoutSeconds = 1;
  HandDownHostSettings(limited);
  EXPECT_EQ(SwapExec("C:\\CAT\\LINES.COM", false, nullptr, kSwapName), 0);
  const DosChildOutcome& o = LastDosChildOutcome();
  ASSERT_EQ(o.kind, DosChildOutcome::Kind::kExited) << o.text;
  std::string wanted;
  for (int i = 17; i <= 40; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "line %05d\n", i);
    wanted += line;
  }
  EXPECT_EQ(o.screen, wanted) << "the last 24 lines, and the empty row of the cursor dropped";
}

// The screen a program leaves is the one the emulated PC shows, whichever
// way it wrote there: lines through DOS that scroll the screen, a line
// that wraps, int 29h, the BIOS teletype, a tab, single characters, the
// cursor set through the BIOS, and text written into video memory itself.
// (The runner keeps the console output of DOS, int 29h and the teletype
// off the emulated screen while the program runs and paints it from there:
// what the program wrote into video memory stays where it wrote it.)
TEST_F(DosChildTest, TheScreenIsTheEmulatedPcsWhicheverWayTheProgramWrote) {
  SKIP_WITHOUT_EMULATOR();
  std::string eachWay = "dos 14\nDIRECT\ndos 16\ndos 17    HERE\n";
  for (int i = 18; i <= 30; ++i) eachWay += "dos " + std::to_string(i) + "\n";
  eachWay += std::string(80, 'w') + "\n" + std::string(20, 'w') + "\nfast\nbios\na       b\ntwo\nsix\nlast\n";
  std::string takingTurns;
  for (int i = 37; i <= 60; ++i) takingTurns += "dos " + std::to_string(i) + "\n";
  struct Row {
    const char* name;
    const char* options;
    std::string wanted;
  } rows[] = {
      {"each way in turn", "", eachWay},
      {"DOS and the BIOS taking turns", "-DMIXED=60", takingTurns},
      // On the PC the rows before left full: nothing of theirs stays.
      {"two lines on a screen of their own", "-DMIXED=2", "dos 01\ndos 02\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(AssembleDosProgram(row.options, c_.File("CAT/SCREEN.COM"), "screen.asm"));
    Drives();
    EXPECT_EQ(SwapExec("C:\\CAT\\SCREEN.COM", false, nullptr, kSwapName), 0);
    const DosChildOutcome& o = LastDosChildOutcome();
    ASSERT_EQ(o.kind, DosChildOutcome::Kind::kExited) << o.text;
    EXPECT_EQ(o.screen, row.wanted);
  }
}

// What the program can reach: the whole trees under its own directory,
// ORBBASE, the current directory and the ZNR_DOS_PATH directories, every
// file at any size (a database of 34 MB among them); DOS values in its
// environment. What it changes there comes back, new directories too; ZNR's
// work files are out of its sight and never changed; what it makes outside
// every tree is named; the diskette refuses every change as a
// write-protected one does (DOS error 19).
TEST_F(DosChildTest, TheTreesComeAndGoBackAndTheRestIsKeptFromIt) {
  SKIP_WITHOUT_EMULATOR();
  ASSERT_TRUE(AssembleDosProgram("", c_.File("CAT/ORBINAX.EXE"), "files.asm"));
  TempDir media;
  FatImage disk(media.File("d.img"), 1440, "DISK0001");
  disk.Put("/A.TXT", "a");
  const std::string before = disk.Bytes();
  std::string big(34u << 20, '\0');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = char(i >> 12);
  c_.Write("CAT/DEMO.DTA", big);
  c_.MakeDir("CAT/SUB");
  c_.Write("CAT/SUB/Y.TXT", "y");
  c_.Write("WORK/ZNR$$FIL.DSK", "selection");
  c_.Write("WORK/ZNR$$VOL.DSK", "volume");
  c_.MakeDir("TOOLS");
  c_.Write("CAT/S.TXT",
           "A C:\\CAT\\DEMO.DTA XYZ\r\n"
           "A C:\\CAT\\SUB\\Y.TXT +\r\n"
           "M C:\\CAT\\SUB\\NEW\r\n"
           "W C:\\CAT\\SUB\\NEW\\N.TXT new\r\n"
           "W C:\\WORK\\OUT.TXT out\r\n"
           "W C:\\TOOLS\\T.TXT tool\r\n"
           "=2 D C:\\WORK\\ZNR$$FIL.DSK\r\n"
           "W C:\\WORK\\ZNR$$VOL.DSK mine\r\n"
           "M C:\\ELSE\r\n"
           "W C:\\ELSE\\LOST.TXT lost\r\n"
           "E C:\\WORK\\ENV.TXT\r\n"
           "F Z:\\COMMAND.COM\r\n"
           "=19 O A:\\A.TXT\r\n"
           "=19 W A:\\NEW.TXT x\r\n"
           "=19 D A:\\A.TXT\r\n"
           "=19 M A:\\DIR\r\n"
           "=19 N A:\\A.TXT A:\\B.TXT\r\n"
           "F A:\\A.TXT\r\n"
           "C A:\r\n"
           "=19 W REL.TXT x\r\n");
  Drives({{"ZNR_DRIVE_A", disk.path()}, {"ZNR_DOS_PATH", "C:\\TOOLS"}});
  SetDosChildSettings({'A', true, "C:\\CAT\\DEMO.DTA"});

  EXPECT_EQ(SwapExec("C:\\CAT\\ORBINAX.EXE @C:\\CAT\\S.TXT", false, nullptr, kSwapName), 0);
  ASSERT_EQ(LastDosChildOutcome().kind, DosChildOutcome::Kind::kExited);
  EXPECT_EQ(LastDosChildOutcome().exitCode, 0) << "100 + the number of the command that went otherwise";
  std::string now = c_.Read("CAT/DEMO.DTA");
  EXPECT_EQ(now.size(), big.size() + 3);
  EXPECT_TRUE(now.substr(0, big.size()) == big && now.substr(big.size()) == "XYZ") << "the big database, appended to";
  EXPECT_EQ(c_.Read("CAT/SUB/Y.TXT"), "y+");
  EXPECT_EQ(c_.Read("CAT/SUB/NEW/N.TXT"), "new");
  EXPECT_EQ(c_.Read("WORK/OUT.TXT"), "out");
  EXPECT_EQ(c_.Read("TOOLS/T.TXT"), "tool");
  EXPECT_EQ(c_.Read("WORK/ZNR$$FIL.DSK"), "selection");
  EXPECT_EQ(c_.Read("WORK/ZNR$$VOL.DSK"), "volume");
  EXPECT_FALSE(c_.Exists("ELSE/LOST.TXT"));
  EXPECT_TRUE(disk.Bytes() == before) << "the diskette is unchanged";
  EXPECT_TRUE(NoticeSays("ORBINAX.EXE tried to change ZNR's work files C:\\WORK\\ZNR$$VOL.DSK"));
  EXPECT_TRUE(NoticeSays("ORBINAX.EXE wrote C:\\ELSE outside the directories it was given"));
  const std::string& note = LastDosChildOutcome().writeBackNote;
  EXPECT_NE(note.find("C:\\WORK\\ZNR$$VOL.DSK"), std::string::npos) << note;
  EXPECT_NE(note.find("C:\\ELSE"), std::string::npos) << note;

  std::string env = c_.Read("WORK/ENV.TXT");
  for (const char* want : {"PATH=C:\\CAT;C:\\TOOLS\r\n", "COMSPEC=Z:\\COMMAND.COM\r\n", "ORBBASE=C:\\CAT\r\n",
                           "ORBPARM=%PATH% <in >out |x\r\n"})
    EXPECT_NE(env.find(want), std::string::npos) << want << " in\n" << env;
  EXPECT_EQ(env.find('/'), std::string::npos) << "no host path reaches DOS:\n" << env;
  EXPECT_TRUE(Leftovers("CAT").empty() && Leftovers("CAT/SUB").empty() && Leftovers("WORK").empty());
  EXPECT_TRUE(NothingHeld());
}

// What the runner reports is written back only where it is safe: a file is
// replaced or erased only when it was given to the program, never one of
// ZNR's work files, never outside its tree; a directory that still holds
// what the program was not given stays; a deleted database and what came
// from outside every tree are named. A stand-in runner reports the changes.
TEST_F(DosChildTest, WriteBackTakesOnlyWhatIsSafe) {
  struct Row {
    const char* name;
    std::string beforeResult;  // shell commands the runner runs first
    std::string lines;         // after "ran 0 0"
    std::vector<std::pair<std::string, std::string>> want;  // host file -> contents ("" : absent)
    const char* says;
    const char* noted;
  } rows[] = {
      {"a new file and directory", "", "mkdir 0 SUB\\NEW\nwrite 0 0 SUB\\NEW\\F.TXT\n",
       {{"CAT/SUB/NEW/F.TXT", "piece 0"}}, nullptr, nullptr},
      {"a file that appeared on the host meanwhile", "echo -n host > " + ShellQuote(c_.File("CAT/LATE.TXT")),
       "write 0 0 LATE.TXT\n", {{"CAT/LATE.TXT", "host"}}, "changes to C:\\CAT\\LATE.TXT could not be written back",
       "not written back: C:\\CAT\\LATE.TXT"},
      {"a work file", "", "write 1 0 ZNR$$FIL.DSK\nwrite 1 1 STEMP3\ndelete 1 ZNR$$VOL.DSK\n",
       {{"WORK/ZNR$$FIL.DSK", "selection"}, {"WORK/STEMP3", "sort"}, {"WORK/ZNR$$VOL.DSK", "volume"}},
       "tried to change ZNR's work files C:\\WORK\\ZNR$$FIL.DSK C:\\WORK\\STEMP3 C:\\WORK\\ZNR$$VOL.DSK",
       "work files left alone"},
      {"a way out of the tree", "", "write 0 0 ..\\ELSE\\X.TXT\nwrite 0 1 SUB\\..\\..\\ELSE\\X.TXT\ndelete 0 ..\\ELSE\\KEEP.TXT\n",
       {{"ELSE/X.TXT", ""}, {"ELSE/KEEP.TXT", "keep"}}, nullptr, nullptr},
      {"into a directory that is not there", "", "write 0 0 NOSUCH\\F.TXT\n", {{"CAT/NOSUCH", ""}},
       "changes to C:\\CAT\\NOSUCH\\F.TXT could not be written back", nullptr},
      {"the database deleted", "", "delete 0 DEMO.DTA\n", {{"CAT/DEMO.DTA", ""}},
       "ORBINAX.EXE deleted the database C:\\CAT\\DEMO.DTA", "database deleted: C:\\CAT\\DEMO.DTA"},
      {"a directory that holds a file not given", "", "delete 0 SUB\\Y.TXT\nrmdir 0 SUB\n",
       {{"CAT/SUB/Y.TXT", ""}, {"CAT/SUB/long host name.txt", "kept"}}, "changes to C:\\CAT\\SUB could not",
       nullptr},
      {"made outside every tree", "", "lost C:\\ELSE\nlost D:\\X.TXT\n", {{"ELSE/KEEP.TXT", "keep"}},
       "wrote C:\\ELSE D:\\X.TXT outside the directories it was given", "outside the mapped directories: C:\\ELSE D:\\X.TXT"},
      {"a name in code page 437 with an escape sequence, in the C locale", "", "lost C:\\\x8E\x1B[2J\n",
       {{"ELSE/KEEP.TXT", "keep"}}, "wrote C:\\\\x8E\\x1B[2J outside the directories", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* dir : {"CAT", "WORK", "ELSE"}) RunCommand("rm -rf " + ShellQuote(c_.File(dir)));
    for (const char* dir : {"CAT", "CAT/SUB", "WORK", "ELSE"}) c_.MakeDir(dir);
    c_.Write("CAT/DEMO.DTA", "records");
    c_.Write("CAT/SUB/Y.TXT", "y");
    c_.Write("CAT/SUB/long host name.txt", "kept");
    c_.Write("ELSE/KEEP.TXT", "keep");
    c_.Write("WORK/ZNR$$FIL.DSK", "selection");
    c_.Write("WORK/ZNR$$VOL.DSK", "volume");
    c_.Write("WORK/STEMP3", "sort");
    StubExecutable("CAT/ORBINAX.EXE");
    WriteScript(c_.File("ELSE/runner.sh"),
                row.beforeResult + "\nout=\"$(dirname \"$2\")/out\"\nmkdir -p \"$out/0\" \"$out/1\"\n"
                "for n in 0 1; do echo -n \"piece $n\" > \"$out/0/$n\"; echo -n \"piece $n\" > \"$out/1/$n\"; done\n"
                "printf 'ran 0 0\\n%s' " + ShellQuote(row.lines) + " > \"$2\"\n");
    env_["ZNR_DOSRUN"] = c_.File("ELSE/runner.sh");
    Drives();
    SetDosChildSettings({0, true, "C:\\CAT\\DEMO.DTA"});
    const size_t firstNotice = console().Notices().size();
    EXPECT_EQ(SwapExec("C:\\CAT\\ORBINAX.EXE /CATALOG", false, nullptr, kSwapName), 0);
    EXPECT_EQ(LastDosChildOutcome().kind, DosChildOutcome::Kind::kExited);
    for (const auto& [file, contents] : row.want) {
      if (contents.empty()) EXPECT_FALSE(c_.Exists(file)) << file;
      else EXPECT_EQ(c_.Exists(file) ? c_.Read(file) : "(absent)", contents) << file;
    }
    std::vector<std::string> notices(console().Notices().begin() + long(firstNotice), console().Notices().end());
    if (row.says) {
      bool said = false;
      for (const auto& n : notices) said = said || n.find(row.says) != std::string::npos;
      EXPECT_TRUE(said) << (notices.empty() ? "no notice" : notices.back());
    } else {
      EXPECT_TRUE(notices.empty()) << notices.front();
    }
    const std::string& note = LastDosChildOutcome().writeBackNote;
    if (row.noted) {
      EXPECT_NE(note.find(row.noted), std::string::npos) << note;
    }
    EXPECT_TRUE(Leftovers("CAT").empty());
  }
}

// The job names every file of the trees the program may reach, and none of
// ZNR's work files; a file that cannot be given to the program (here one
// larger than DOS can address) keeps it from being started at all, with a
// notice, as it would otherwise take the file for missing.
TEST_F(DosChildTest, TheJobOffersEveryFileOrTheProgramIsNotStarted) {
  c_.MakeDir("CAT/SUB");
  c_.Write("CAT/SUB/Y.TXT", "y");
  c_.Write("WORK/ZNR$$FIL.DSK", "selection");
  c_.Write("WORK/STEMP12", "sort");
  c_.Write("WORK/STEMP.TXT", "a file of the user");
  StubExecutable("CAT/ORBINAX.EXE");
  WriteScript(c_.File("ELSE/runner.sh"), "cp \"$1\" " + ShellQuote(c_.File("ELSE/job.json")) + "\necho 'ran 0 0' > \"$2\"");
  env_["ZNR_DOSRUN"] = c_.File("ELSE/runner.sh");
  Drives();
  EXPECT_EQ(SwapExec("C:\\CAT\\ORBINAX.EXE /CATALOG", false, nullptr, kSwapName), 0);
  std::string job = c_.Read("ELSE/job.json");
  EXPECT_NE(job.find("\"dos\":\"SUB\\\\Y.TXT\""), std::string::npos) << job;
  EXPECT_NE(job.find("\"dirs\":[\"SUB\"]"), std::string::npos) << job;
  EXPECT_NE(job.find("STEMP.TXT"), std::string::npos) << job;
  EXPECT_EQ(job.find("ZNR$$"), std::string::npos) << job;
  EXPECT_EQ(job.find("STEMP12"), std::string::npos) << job;

  ::unlink(c_.File("ELSE/job.json").c_str());
  int fd = ::open(c_.File("CAT/SUB/HUGE.DTA").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t(3) << 30), 0);  // 3 GB, sparse
  ::close(fd);
  EXPECT_EQ(SwapExec("C:\\CAT\\ORBINAX.EXE /CATALOG", false, nullptr, kSwapName), dos::kGeneralFailure);
  EXPECT_EQ(LastDosChildOutcome().kind, DosChildOutcome::Kind::kRefused);
  EXPECT_TRUE(NoticeSays("ORBINAX.EXE not started: C:\\CAT\\SUB\\HUGE.DTA is larger than DOS can address"));
  EXPECT_FALSE(c_.Exists("ELSE/job.json")) << "the runner was not started";
  EXPECT_TRUE(NothingHeld());
}

TEST(DosRunnerCommandLineTest, HelpVersionAndBadUse) {
  if (RunCommand("command -v node").status != 0) GTEST_SKIP() << "node is not installed";
  const std::string runner = ShellQuote(ZNR_SOURCE_DIR "/tools/dosrun/dosrun.js");
  struct Row {
    const char* args;
    int status;
    const char* says;
  } rows[] = {
      {"--help", 0, "Usage: dosrun [OPTION]... JOB RESULT"},
      {"-V", 0, "dosrun 1.20"},
      {"", 2, "needs a job file and a result file"},
      {"--bogus job result", 2, "dosrun: unrecognized option '--bogus'\nUsage: dosrun "},
      {"/no/such/job result", 2, "/no/such/job"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    CommandResult r = RunCommand(runner + " " + row.args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_NE(r.output.find(row.says), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace znr::test
