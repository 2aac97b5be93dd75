// Whole runs on the demo collection (FAT12 images, pipe mode) seen from
// outside the screen: the journal of a run with a chosen file already gone
// and a catalog program that fails, the notices on standard error, and the
// opt-in exit status of each way a run ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "catalog_fixture.h"
#include "scenario.h"
#include "test_env.h"

namespace znr::test {
namespace {

const std::vector<std::string> kArgs = {"*.BAK", "*.TMP", "=OLD", "/DRIVE=A"};
// More answers than offers: the rest reach the mount prompts, which pass over them.
const std::string kAllYes(12, 'Y');

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The journal's lines, each split at its tabs, the time field checked and
// dropped.
std::vector<std::vector<std::string>> JournalEvents(const std::string& path) {
  std::vector<std::vector<std::string>> events;
  std::istringstream in(ReadAll(path));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    size_t pos = 0;
    for (;;) {
      size_t tab = line.find('\t', pos);
      fields.push_back(line.substr(pos, tab - pos));
      if (tab == std::string::npos) break;
      pos = tab + 1;
    }
    const std::string& t = fields[0];
    EXPECT_TRUE(t.size() == 25 && t[4] == '-' && t[10] == 'T' && t[13] == ':' && (t[19] == '+' || t[19] == '-') &&
                t[22] == ':')
        << "time field: " << t;
    fields.erase(fields.begin());
    events.push_back(fields);
  }
  return events;
}

std::vector<std::vector<std::string>> EventsNamed(const std::vector<std::vector<std::string>>& all,
                                                  const std::string& name) {
  std::vector<std::vector<std::string>> out;
  for (const auto& e : all)
    if (!e.empty() && e[0] == name) out.push_back(e);
  return out;
}

using Fields = std::vector<std::string>;

TEST(RunReportEndToEnd, TheJournalOfAWholeRunNamesEveryReason) {
  Scenario s;
  // A chosen file that is gone by the time of the run, though still catalogued.
  ASSERT_EQ(std::system(("MTOOLS_SKIP_CHECK=1 mdel -i " + ShellQuote(s.Image(2)) + " ::LETTERS.BAK").c_str()), 0);
  // The catalog program catalogues the first diskette and exits with 3,
  // leaving a DOS executable in its place, which cannot start on this host
  // (it has no DOS runner).
  std::string catalog = s.dir() + "/catalog";
  ASSERT_EQ(std::rename((catalog + "/ORBINAX.EXE").c_str(), (catalog + "/standin").c_str()), 0);
  {
    std::ofstream script(catalog + "/ORBINAX.EXE");
    script << "#!/bin/sh\n"
           << ShellQuote(catalog + "/standin") << " \"$@\"\n"
           << "printf 'MZ' > " << ShellQuote(catalog + "/ORBINAX.EXE") << "\n"
           << "exit 3\n";
  }
  chmod((catalog + "/ORBINAX.EXE").c_str(), 0755);
  std::string log = s.dir() + "/journal.log";

  ProgramRun r = s.Run(kArgs, RunKeys(kAllYes), {{"ZNR_LOG", log}, {"ZNR_DOSRUN", catalog + "/no-dos-runner"}});
  ASSERT_TRUE(Completed(s, r)) << r.out << r.err;

  auto events = JournalEvents(log);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (Fields{"start", "*.BAK *.TMP =OLD", "C:\\CATALOG\\DEMO.DTA", "A:", "fresh"}));
  EXPECT_EQ(events.back(), (Fields{"end", "completed", "", "deleted 9", "errors 1", "diskettes 4", "catalog failures 4"}));

  // The diskettes in the order asked: each refused while another one is
  // in the drive (saying which), then accepted once.
  const std::vector<std::string> order = {"ARCHIVE_92", "MISC", "OLD  STUFF", "PROJECTS"};
  std::vector<std::string> accepted;
  for (const auto& e : EventsNamed(events, "mount")) {
    ASSERT_EQ(e.size(), 4u);
    if (e[3] == "accepted") {
      EXPECT_EQ(e[2], "holds " + e[1]);
      accepted.push_back(e[1]);
    } else {
      EXPECT_EQ(e[3], "refused");
      EXPECT_EQ(e[2].substr(0, 6), "holds ");
      EXPECT_NE(e[2], "holds " + e[1]);
    }
  }
  EXPECT_EQ(accepted, order);

  auto deletions = EventsNamed(events, "delete");
  EXPECT_EQ(deletions.size(), 10u);
  for (const auto& e : deletions) {
    if (e[2] == "LETTERS.BAK") {
      EXPECT_EQ(e, (Fields{"delete", "ARCHIVE_92", "LETTERS.BAK", "ERROR", "not found (DOS error 2)"}));
    } else {
      EXPECT_EQ(e.size(), 4u) << e[2];
      if (e.size() == 4) {
        EXPECT_EQ(e[3], "OK") << e[2];
      }
    }
  }

  const std::string command = "C:\\CATALOG\\ORBINAX.EXE  /CATALOG /NW /NP /A: /FDEMO";
  EXPECT_EQ(EventsNamed(events, "catalog"),
            (std::vector<Fields>{{"catalog", "ARCHIVE_92", command, "exit 3"},
                                 {"catalog", "MISC", command, "not started: bad format (DOS error 11)"},
                                 {"catalog", "OLD  STUFF", command, "not started: bad format (DOS error 11)"},
                                 {"catalog", "PROJECTS", command, "not started: bad format (DOS error 11)"}}));
  // Every line but the first and the last belongs to the removal pass.
  EXPECT_EQ(EventsNamed(events, "start").size() + EventsNamed(events, "end").size() + EventsNamed(events, "mount").size() +
                deletions.size() + EventsNamed(events, "catalog").size(),
            events.size());

  // The same reasons on standard error, the pipe mode's notice row.
  for (const char* notice : {"znr: diskette 1 of 4: mount ARCHIVE_92\n", "znr: diskette 1 of 4: A: holds PROJECTS\n",
                             "znr: A:\\LETTERS.BAK not deleted: not found (DOS error 2)\n",
                             "znr: catalog program for ARCHIVE_92 ended with exit code 3\n",
                             "znr: 1 deletion failed on ARCHIVE_92, catalog run for ARCHIVE_92 failed; diskette 2 of "
                             "4: mount MISC\n",
                             "znr: catalog program for MISC could not start: bad format (DOS error 11)\n",
                             "znr: completed: 9 files deleted, 1 error, 4 diskettes, 4 catalog runs failed\n"})
    EXPECT_NE(r.err.find(notice), std::string::npos) << notice << "in:\n" << r.err;
}

// A chosen file that is gone from its diskette before the run: its row shows "ERROR".
void OneChosenFileGone(const Scenario& s) {
  Choice chosen = BakTmpOldChoice(s);
  for (int d = 1; d <= Scenario::kDisks; ++d) {
    auto it = chosen.find(s.Label(d));
    if (it == chosen.end() || it->second.empty()) continue;
    std::string cmd = "MTOOLS_SKIP_CHECK=1 mdel -i " + ShellQuote(s.Image(d)) + " " + ShellQuote("::" + *it->second.begin());
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return;
  }
  FAIL() << "no chosen file";
}

// A catalog program that ends with exit code 3 on every diskette.
void CatalogProgramFails(const Scenario& s) { WriteCatalogProgram(s.dir() + "/catalog/ORBINAX.EXE", 3); }

TEST(RunReportEndToEnd, ExitStatusOfEachWayARunEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string keys;
    bool asked;
    int status;
    const char* endEvent;
    void (*prepare)(const Scenario&) = nullptr;
  } cases[] = {
      {"completed", kArgs, RunKeys(kAllYes), true, 0, "completed"},
      {"completed, a chosen file not deleted", kArgs, RunKeys(kAllYes), true, 5, "completed", OneChosenFileGone},
      {"completed, the catalog runs failed", kArgs, RunKeys(kAllYes), true, 5, "completed", CatalogProgramFails},
      {"completed with errors, not asked for", kArgs, RunKeys(kAllYes), false, 0, "completed", OneChosenFileGone},
      {"an error text", {"*.BAK", "/BASE=NOPE", "/DRIVE=A"}, "", true, 1, "error\tError on DTA-file"},
      {"Esc at a mount prompt", kArgs, kAllYes.substr(0, 10) + "\x1b", true, 2, "interrupted\tEsc at the mount prompt for ARCHIVE_92"},
      {"input ended at a mount prompt", kArgs, kAllYes.substr(0, 10), true, 2, "interrupted\tinput ended"},
      {"nothing chosen", kArgs, std::string(10, 'N'), true, 3, "nothing chosen\tNo files found !"},
      {"an error text, not asked for", {"*.BAK", "/BASE=NOPE", "/DRIVE=A"}, "", false, 0, "error\tError on DTA-file"},
      {"interrupted, not asked for", kArgs, kAllYes.substr(0, 10), false, 0, "interrupted\tinput ended"},
  };
  for (const auto& c : cases) {
    Scenario s;
    if (c.prepare) c.prepare(s);
    std::string log = s.dir() + "/journal.log";
    std::map<std::string, std::string> env = {{"ZNR_LOG", log}};
    if (c.asked) env["ZNR_EXIT_STATUS"] = "1";
    ProgramRun r = s.Run(c.args, c.keys, env);
    EXPECT_EQ(r.exitCode, c.status) << c.name << "\n" << r.out << r.err;
    std::string journal = ReadAll(log);
    EXPECT_NE(journal.find("\tend\t" + std::string(c.endEvent) + "\t"), std::string::npos) << c.name << "\n" << journal;
  }
}

TEST(RunReportEndToEnd, AJournalThatCannotBeWrittenIsReportedOnceAndTheRunGoesOn) {
  for (const char* journal : {"/dev/full", "/nonexistent/dir/journal.log"}) {
    Scenario s;
    ProgramRun r = s.Run(kArgs, RunKeys(kAllYes), {{"ZNR_LOG", journal}, {"ZNR_EXIT_STATUS", "1"}});
    EXPECT_TRUE(Completed(s, r)) << journal << "\n" << r.out << r.err;
    size_t first = r.err.find("znr: journal " + std::string(journal));
    EXPECT_NE(first, std::string::npos) << journal << "\n" << r.err;
    EXPECT_EQ(r.err.find("znr: journal ", first + 1), std::string::npos) << journal << "\n" << r.err;
    EXPECT_NE(r.err.find("znr: completed: 10 files deleted"), std::string::npos) << r.err;
    Checks c;
    CheckFinalState(s, BakTmpOldChoice(s), journal, c, false);
    EXPECT_TRUE(c.violations.empty()) << c.violations.front();
  }
}

TEST(RunReportEndToEnd, ASignalEndsTheRunAsAnInterruptedOne) {
  for (bool asked : {true, false}) {
    Scenario s;
    std::string log = s.dir() + "/journal.log";
    std::map<std::string, std::string> env = {{"ZNR_LOG", log}};
    if (asked) env["ZNR_EXIT_STATUS"] = "1";
    // The offers answered, then the first mount prompt waits until SIGTERM comes.
    ProgramRun r = s.Run(kArgs, kAllYes.substr(0, 10), env, 60, {"", SIGTERM, 1500});
    if (asked) EXPECT_EQ(r.exitCode, 2) << r.err;
    else EXPECT_EQ(r.signal, SIGTERM) << r.err;
    std::string journal = ReadAll(log);
    EXPECT_NE(journal.find("\tend\tinterrupted\tsignal 15\tdeleted 0\terrors 0\tdiskettes 0\tcatalog failures 0\n"),
              std::string::npos)
        << journal;
    EXPECT_TRUE(s.Exists("work/ZNR$$FIL.DSK"));  // left for a restart
  }
}

}  // namespace
}  // namespace znr::test
