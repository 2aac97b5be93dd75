// ZNR with standard input and output redirected, as a script runs it: masks
// typed in the locale's character set against catalogued code-page-437
// names, the last screen in the locale's character set, and input that
// ends before any work file exists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "catalog_fixture.h"
#include "scenario.h"
#include "test_env.h"

namespace znr::test {
namespace {

const std::string kZnr = ZNR_BINARY_DIR "/znr";

struct PipedRun {
  int exitCode = -1;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// znr in the work directory with the arguments (each one word), keys on
// standard input, standard output and error to files.
PipedRun RunPiped(const TempDir& work, const std::vector<std::string>& args, const std::string& keys,
                  const std::map<std::string, std::string>& env) {
  TempDir io;
  io.Write("keys", keys);
  std::string cmd = "cd " + ShellQuote(work.path()) + " && env -u LC_ALL -u LC_CTYPE -u LANG";
  for (const auto& [k, v] : env) cmd.append(" ").append(ShellQuote(k + "=" + v));
  cmd.append(" ").append(ShellQuote(kZnr));
  for (const auto& a : args) cmd.append(" ").append(ShellQuote(a));
  cmd += " <" + ShellQuote(io.File("keys")) + " >" + ShellQuote(io.File("out")) + " 2>" + ShellQuote(io.File("err"));
  PipedRun run;
  int status = std::system(cmd.c_str());
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Slurp(io.File("out"));
  run.err = Slurp(io.File("err"));
  return run;
}

// The names the selection pass offered, as the last screen shows them.
std::vector<std::string> Offered(const std::string& screen) {
  std::vector<std::string> names;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find("Delete : ");
    if (at == std::string::npos) continue;
    std::string name = line.substr(at + 9);
    name = name.substr(0, name.find(' '));
    names.push_back(name);
  }
  return names;
}

class PipeMode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kZnr.c_str(), X_OK) != 0) GTEST_SKIP() << kZnr << " is not built";
  }
};

TEST_F(PipeMode, MasksInTheLocaleMatchCodePage437Names) {
  TempDir base;
  // Catalogued names in code page 437: Ä 8E, É 90, Ü 9A, Ñ A5.
  WriteCatalog(base.File("X.DTA"), {{"\x8ERGER.TXT", "DISK1"},
                                    {"CAF\x90.TXT", "DISK1"},
                                    {"M\x9ALL.DAT", "DISK1"},
                                    {"NI\xA5O.DOC", "DISK1"},
                                    {"PLAIN.TXT", "DISK1"}});
  const std::map<std::string, std::string> env = {{"ORBBASE", base.path()}, {"LANG", "C.UTF-8"}};
  struct {
    const char* mask;
    std::vector<std::string> offered;  // as the UTF-8 screen shows them
    bool notice;
  } cases[] = {
      {"\u00C4*.*", {"\u00C4RGER.TXT"}, false},
      {"\u00E4*.*", {"\u00C4RGER.TXT"}, false},
      {"=\u00C9", {"CAF\u00C9.TXT"}, false},
      {"=\u00E9", {"CAF\u00C9.TXT"}, false},
      {"M\u00DCLL.DAT", {"M\u00DCLL.DAT"}, false},
      {"m\u00FCll.dat", {"M\u00DCLL.DAT"}, false},
      {"=\u00D1", {"NI\u00D1O.DOC"}, false},
      {"ni\u00F1o.doc", {"NI\u00D1O.DOC"}, false},
      {"*.TXT", {"\u00C4RGER.TXT", "CAF\u00C9.TXT", "PLAIN.TXT"}, false},
      // Ł (U+0141) has no code page 437 form: the mask matches nothing.
      {"\u0141*.*", {}, true},
      {"=\u0141", {}, true},
      {"?\u0141", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    TempDir work;
    PipedRun run = RunPiped(work, {c.mask}, std::string("A").append(10, 'N'), env);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Offered(run.out), c.offered) << run.out;
    EXPECT_NE(run.out.find("No files found !"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("code page 437") != std::string::npos, c.notice) << run.err;
  }
}

TEST_F(PipeMode, TheLastScreenFollowsTheLocale) {
  TempDir base, work;
  WriteCatalog(base.File("X.DTA"), {{"\x8ERGER.TXT", "DISK1"}});
  struct {
    const char* name;
    std::map<std::string, std::string> locale;
    const char* frame;  // the top-left corner of the title frame
    const char* offer;
  } cases[] = {
      {"LC_ALL=C", {{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, "+", "Delete : ARGER.TXT"},
      {"LANG=C.UTF-8", {{"LANG", "C.UTF-8"}}, "\u2552", "Delete : \u00C4RGER.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = c.locale;
    env["ORBBASE"] = base.path();
    PipedRun run = RunPiped(work, {"*.*"}, "AN", env);
    EXPECT_EQ(run.out.substr(0, std::string(c.frame).size()), c.frame) << run.out;
    EXPECT_NE(run.out.find(c.offer), std::string::npos) << run.out;
    if (c.locale.count("LC_ALL")) {
      for (unsigned char ch : run.out) ASSERT_LT(ch, 0x80) << "only ASCII under LC_ALL=C:\n" << run.out;
    }
  }
}

TEST_F(PipeMode, InputEndingBeforeAnyWorkFileShowsNoRestartWarning) {
  TempDir one, two;
  WriteCatalog(one.File("ONLY.DTA"), {{"A.TXT", "DISK1"}});
  WriteCatalog(two.File("FIRST.DTA"), {{"A.TXT", "DISK1"}});
  WriteCatalog(two.File("SECOND.DTA"), {{"B.TXT", "DISK1"}});
  struct {
    const char* name;
    const TempDir& base;
    const char* prompt;
  } cases[] = {
      {"at the pick list", two, "SECOND.DTA"},
      {"at the drive prompt", one, "Enter the drive used for the diskettes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    PipedRun run = RunPiped(work, {"*.*"}, "", {{"ORBBASE", c.base.path()}, {"LANG", "C.UTF-8"}});
    EXPECT_NE(run.out.find(c.prompt), std::string::npos) << run.out;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find("input ended"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;
    EXPECT_FALSE(work.Exists("ZNR$$FIL.DSK"));
  }
}

// What would fail only after files were deleted is found before the first
// mount prompt: the run ends with a host message and the error status,
// nothing deleted, the selection kept for a restart once it is mended.
TEST_F(PipeMode, ProblemsThatWouldStrikeAfterTheFirstDeletionStopTheRunBeforeIt) {
  const std::vector<std::string> args = {"*.BAK", "*.TMP", "=OLD", "/DRIVE=A"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string says;
    bool catalogProgram = true;
    bool quarantineIsAFile = false;
  } cases[] = {
      {"no catalog program", args, "the catalog program C:\\CATALOG\\ORBINAX.EXE does not exist", false},
      {"a quarantine that cannot be written", args, "ZNR_QUARANTINE cannot be written", true, true},
      {"a drive letter that is not configured", {"*.BAK", "*.TMP", "=OLD", "/DRIVE=Q"},
       "drive Q: is not configured (ZNR_DRIVE_Q is not set)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    if (!c.catalogProgram) std::remove((s.dir() + "/catalog/ORBINAX.EXE").c_str());
    std::map<std::string, std::string> env = {{"ZNR_EXIT_STATUS", "1"}, {"ZNR_LOG", s.dir() + "/journal.log"}};
    if (c.quarantineIsAFile) {
      std::ofstream(s.dir() + "/afile") << "x";
      env["ZNR_QUARANTINE"] = s.dir() + "/afile/quarantine";
    }
    ProgramRun r = s.Run(c.args, RunKeys(std::string(12, 'Y')), env);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("znr: " + c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing is deleted"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Mount "), std::string::npos) << r.out;
    for (int d = 1; d <= Scenario::kDisks; ++d) EXPECT_EQ(s.Files(d), s.Original()[size_t(d - 1)]) << "disk " << d;
    EXPECT_NE(r.out.find("WARNING, ZNR$$FIL.DSK is left on disk, restart is possible !"), std::string::npos) << r.out;
    std::ifstream in(s.dir() + "/journal.log");
    std::string journal((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(journal.find("\tend\terror\t" + c.says), std::string::npos) << journal;
    EXPECT_EQ(journal.find("\tdelete\t"), std::string::npos) << journal;
  }
}

// A selection that input ends before its first choice leaves no selection
// file: the next run chooses afresh instead of restarting over no diskette.
TEST_F(PipeMode, InputEndingBeforeTheFirstChoiceLeavesNoSelection) {
  const std::vector<std::string> args = {"*.BAK", "*.TMP", "=OLD", "/DRIVE=A"};
  struct Case {
    const char* name;
    std::string keys;
    bool selectionLeft;
  } cases[] = {
      {"at the first offer", "", false},
      {"after answers that chose nothing", "NNN", false},
      {"after one file was chosen", "NY", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    ProgramRun r = s.Run(args, c.keys, {{"ZNR_EXIT_STATUS", "1"}});
    EXPECT_NE(r.out.find("Delete :"), std::string::npos) << r.out;
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("input ended"), std::string::npos) << r.err;
    EXPECT_EQ(s.Exists("work/ZNR$$FIL.DSK"), c.selectionLeft);
    EXPECT_EQ(r.out.find("WARNING, ZNR$$FIL.DSK is left on disk") != std::string::npos, c.selectionLeft) << r.out;
    ProgramRun next = s.Run(args, "N", {});
    EXPECT_EQ(next.out.find("Restart at FIRST volume") != std::string::npos, c.selectionLeft) << next.out;
  }
}

}  // namespace
}  // namespace znr::test
