// A whole run of znr on the demo collection with a DOS catalog program as
// ORBINAX.EXE, run in the emulated PC: the chosen files are deleted, the
// program is called once per diskette with the command line ZNR builds and
// sees that diskette's label, its database changes come back, and the
// images hold nothing but ZNR's own deletions; znrundo runs the same
// program through the same runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "catalog/catalog_record.h"
#include "dos_programs.h"
#include "fat_image.h"
#include "scenario.h"
#include "selection/selection_record.h"
#include "test_env.h"

namespace znr::test {
namespace {

std::string ReadHostFile(const std::string& path) {
  return RunCommand("cat " + ShellQuote(path)).output;
}

TEST(DosCatalogRunTest, ARunWithADosCatalogProgram) {
  std::string why = DosChildrenUnavailable();
  if (!why.empty()) GTEST_SKIP() << "DOS children: " << why;
  Scenario s;
  // It ends with exit code 3, which the journal must show for each call.
  ASSERT_TRUE(AssembleDosProgram("-DSEEN -DREWRITE -DEXITCODE=3", s.dir() + "/catalog/ORBINAX.EXE"));
  // The images as they were, with the chosen files then deleted by mtools:
  // what ZNR's own deletions must leave.
  Choice chosen = BakTmpOldChoice(s);
  TempDir expected;
  std::vector<std::string> expectedImages;
  for (int d = 1; d <= Scenario::kDisks; ++d) {
    std::string copy = expected.File("DISK" + std::to_string(d) + ".IMG");
    ASSERT_EQ(RunCommand("cp " + ShellQuote(s.Image(d)) + " " + ShellQuote(copy)).status, 0);
    for (const auto& name : chosen[s.Label(d)])
      ASSERT_EQ(RunCommand("MTOOLS_SKIP_CHECK=1 mattrib -i " + ShellQuote(copy) + " -r -h -s ::" + name +
                           " && MTOOLS_SKIP_CHECK=1 mdel -i " + ShellQuote(copy) + " ::" + name).status, 0);
    expectedImages.push_back(copy);
  }

  size_t offers = 0;
  for (const auto& [label, names] : chosen) offers += names.size();
  const std::string journal = expected.File("journal.txt");
  const std::string quarantine = expected.File("quarantine");
  ProgramRun r = s.Run({"*.BAK", "*.TMP", "=OLD", "/DRIVE=A"}, RunKeys(std::string(offers, 'Y')),
                       {{"ZNR_LOG", journal}, {"ZNR_QUARANTINE", quarantine}}, 180);
  ASSERT_TRUE(Completed(s, r)) << r.out << r.err;
  std::istringstream events(ReadHostFile(journal));
  int catalogEvents = 0;
  for (std::string line; std::getline(events, line);) {
    if (line.find("\tcatalog\t") == std::string::npos) continue;
    ++catalogEvents;
    EXPECT_NE(line.find("\texit 3"), std::string::npos) << line;
  }
  EXPECT_EQ(catalogEvents, 4);

  // One call per diskette, in label order, each with its label.
  std::istringstream seen(ReadHostFile(s.dir() + "/catalog/SEEN.TXT"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(seen, line);) lines.push_back(line);
  const std::vector<std::string> labels = {"ARCHIVE_92", "MISC", "OLD  STUFF", "PROJECTS"};
  ASSERT_EQ(lines.size(), labels.size());
  for (size_t i = 0; i < labels.size(); ++i)
    EXPECT_EQ(lines[i].substr(0, lines[i].find('|', 30) + 1), "  /CATALOG /NW /NP /A: /FDEMO|" + labels[i] + "|")
        << "the tail as built (two blanks first), then the label";

  // The database: every old record, and the one record the program added
  // per diskette.
  auto catalog = s.Catalog();
  for (const auto& [label, files] : s.OriginalCatalog()) {
    SCOPED_TRACE(label);
    DiskFiles want = files;
    want["SEEN"] = 0;
    EXPECT_EQ(catalog[label], want);
  }

  Checks c;
  CheckNothingWronglyDeleted(s, chosen, "DOS catalog run", c);
  for (const auto& v : c.violations) ADD_FAILURE() << v;
  for (int d = 1; d <= Scenario::kDisks; ++d) {
    SCOPED_TRACE("disk " + std::to_string(d));
    std::string report;
    EXPECT_TRUE(s.FsckClean(d, &report)) << report;
    for (const auto& name : chosen[s.Label(d)]) EXPECT_EQ(s.Files(d).count(name), 0u) << name;
    EXPECT_TRUE(ReadHostFile(s.Image(d)) == ReadHostFile(expectedImages[size_t(d - 1)]))
        << "the image holds more than ZNR's deletions";
  }
  EXPECT_TRUE(s.WorkFilesGone());

  // znrundo puts the first diskette's files back and has the same DOS
  // program catalogue it, through the same runner.
  ProgramRun undo = s.Run({"/DRIVE=A"}, "", {{"ZNR_QUARANTINE", quarantine}, {"ZNR_DRIVE_A", s.Image(1)}}, 120,
                          RunOptions("znrundo"));
  EXPECT_EQ(undo.err.find("could not be started"), std::string::npos) << undo.err;
  EXPECT_NE(undo.err.find("(exit 3)"), std::string::npos) << "the program's own exit code comes back\n" << undo.err;
  std::istringstream again(ReadHostFile(s.dir() + "/catalog/SEEN.TXT"));
  std::vector<std::string> calls;
  for (std::string line; std::getline(again, line);) calls.push_back(line);
  ASSERT_EQ(calls.size(), labels.size() + 1);
  std::string label = s.Label(1);
  label.erase(label.find_last_not_of(' ') + 1);
  EXPECT_EQ(calls.back().substr(0, calls.back().find('|', 30) + 1), "  /CATALOG /NW /NP /A: /FDEMO|" + label + "|")
      << "the tail as ZNR builds it, and the diskette's label";

  // znrundo takes the DOS runner from ZNR's settings: with ZNR_DOSRUN
  // naming no program, the second diskette's files come back and its
  // catalog run is refused, naming why, and the program is not run.
  ProgramRun noRunner = s.Run({"/DRIVE=A"}, "",
                              {{"ZNR_QUARANTINE", quarantine},
                               {"ZNR_DRIVE_A", s.Image(2)},
                               {"ZNR_DOSRUN", s.dir() + "/catalog/no-dos-runner"}},
                              120, RunOptions("znrundo"));
  EXPECT_NE(noRunner.exitCode, 0) << noRunner.err;
  EXPECT_NE(noRunner.err.find("could not be started"), std::string::npos) << noRunner.err;
  EXPECT_NE(noRunner.err.find("not there"), std::string::npos) << noRunner.err;
  std::istringstream after(ReadHostFile(s.dir() + "/catalog/SEEN.TXT"));
  size_t callsAfter = 0;
  for (std::string line; std::getline(after, line);) ++callsAfter;
  EXPECT_EQ(callsAfter, calls.size()) << "the program ran without the runner it was given";
}

// Every file and directory of an image as mtools shows it: "/NAME.EXT",
// "/SUB/", sorted.
std::vector<std::string> MtoolsView(const std::string& image) {
  std::istringstream in(RunCommand("MTOOLS_SKIP_CHECK=1 mdir -/ -b -a -i " + ShellQuote(image) + " ::/").output);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("::", 0) == 0) out.push_back(line.substr(2));
  std::sort(out.begin(), out.end());
  return out;
}

// Every file below the scenario's directory (but the diskettes) with a
// digest of its bytes, and every directory.
std::map<std::string, std::string> TreeState(const std::string& dir) {
  std::istringstream in(RunCommand("cd " + ShellQuote(dir) +
                                   " && find . -path ./disks -prune -o -type d -printf 'dir %p\\n' -o -type f "
                                   "-exec md5sum {} +").output);
  std::map<std::string, std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("dir ", 0) == 0) out[line.substr(4)] = "(directory)";
    else if (line.size() > 34) out[line.substr(34)] = line.substr(0, 32);
  }
  return out;
}

// A whole run over the four diskettes with a DOS catalog program that walks
// each diskette's tree into a listing in a new subdirectory of ORBBASE,
// appends to a database of 40 MB in ORBBASE, and tries to erase and
// overwrite ZNR's work files: the listings are what mtools sees, every
// file comes back, nothing else changes, and the work files stay ZNR's own
// (the run completes; the attempt is in the journal and a notice).
TEST(DosCatalogRunTest, ADisketteWalkerWritesEverythingBackAndNothingElse) {
  std::string why = DosChildrenUnavailable();
  if (!why.empty()) GTEST_SKIP() << "DOS children: " << why;
  Scenario s;
  ASSERT_TRUE(AssembleDosProgram("", s.dir() + "/catalog/ORBINAX.EXE", "files.asm"));
  // A tree on each diskette, with a hidden and a system file in it.
  TempDir extra;
  extra.Write("NOTE.TXT", "note");
  for (int d = 1; d <= Scenario::kDisks; ++d) {
    const std::string m = "MTOOLS_SKIP_CHECK=1 ", i = " -i " + ShellQuote(s.Image(d)) + " ";
    ASSERT_EQ(RunCommand(m + "mmd" + i + "::/TREE" + std::to_string(d) + " ::/TREE" + std::to_string(d) + "/DEEP && " +
                         m + "mcopy" + i + ShellQuote(extra.File("NOTE.TXT")) + " ::/TREE" + std::to_string(d) +
                         "/DEEP/HIDDEN.TXT && " + m + "mcopy" + i + ShellQuote(extra.File("NOTE.TXT")) + " ::/TREE" +
                         std::to_string(d) + "/SYSTEM.DAT && " + m + "mattrib" + i + "+h ::/TREE" + std::to_string(d) +
                         "/DEEP/HIDDEN.TXT && " + m + "mattrib" + i + "+s ::/TREE" + std::to_string(d) + "/SYSTEM.DAT")
                  .status,
              0);
  }
  {
    std::string big(40u << 20, '\0');
    for (size_t i = 0; i < big.size(); i += 512) big[i] = char(i >> 9);
    std::ofstream(s.dir() + "/catalog/BIG.DTA", std::ios::binary) << big;
  }
  std::ofstream(s.dir() + "/catalog/JOB.TXT", std::ios::binary)
      << "=* M C:\\CATALOG\\LISTS\r\n"
         "=* M C:\\CATALOG\\LISTS\\SUB\r\n"
         "L A: C:\\CATALOG\\LISTS\\ALL.LST\r\n"
         "A C:\\CATALOG\\BIG.DTA RECORD.\r\n"
         "W C:\\CATALOG\\LISTS\\SUB\\LAST.TXT last\r\n"
         "=2 D C:\\WORK\\ZNR$$FIL.DSK\r\n"
         "W C:\\WORK\\ZNR$$VOL.DSK mine\r\n";
  const std::string bigBefore = ReadHostFile(s.dir() + "/catalog/BIG.DTA");
  const auto before = TreeState(s.dir());
  Choice chosen = BakTmpOldChoice(s);
  size_t offers = 0;
  for (const auto& [label, names] : chosen) offers += names.size();
  TempDir elsewhere;
  const std::string journal = elsewhere.File("journal.txt");
  ProgramRun r = s.Run({"*.BAK", "*.TMP", "=OLD", "/DRIVE=A", "/BASE=DEMO"}, RunKeys(std::string(offers, 'Y')),
                       {{"ZNR_LOG", journal}, {"ORBPARM", "@C:\\CATALOG\\JOB.TXT"}}, 240);
  ASSERT_TRUE(Completed(s, r)) << r.out << r.err;

  // The listings, one per call in label order, each the diskette as mtools
  // sees it after ZNR's deletions.
  std::map<std::string, int> diskOf;
  for (int d = 1; d <= Scenario::kDisks; ++d) diskOf[s.Label(d)] = d;
  std::vector<std::vector<std::string>> listings;
  std::istringstream lst(ReadHostFile(s.dir() + "/catalog/LISTS/ALL.LST"));
  for (std::string line; std::getline(lst, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "*") listings.emplace_back();
    else if (!listings.empty()) listings.back().push_back(line);
  }
  ASSERT_EQ(listings.size(), diskOf.size());
  size_t call = 0;
  for (const auto& [label, d] : diskOf) {
    SCOPED_TRACE(label);
    std::vector<std::string> seen = listings[call++];
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, MtoolsView(s.Image(d)));
    EXPECT_NE(std::find(seen.begin(), seen.end(), "/TREE" + std::to_string(d) + "/DEEP/HIDDEN.TXT"), seen.end());
  }

  // The database of 40 MB with one record per call; the small file.
  std::string big = ReadHostFile(s.dir() + "/catalog/BIG.DTA");
  EXPECT_EQ(big.size(), bigBefore.size() + 4 * 7);
  EXPECT_TRUE(big == bigBefore + "RECORD.RECORD.RECORD.RECORD.") << "the big database, appended to four times";
  EXPECT_EQ(ReadHostFile(s.dir() + "/catalog/LISTS/SUB/LAST.TXT"), "last");

  // Nothing else changed.
  auto after = TreeState(s.dir());
  for (const char* changed : {"./catalog/BIG.DTA", "./catalog/LISTS", "./catalog/LISTS/ALL.LST",
                              "./catalog/LISTS/SUB", "./catalog/LISTS/SUB/LAST.TXT"}) {
    EXPECT_EQ(after.count(changed), 1u) << changed;
    after.erase(changed);
  }
  auto was = before;
  was.erase("./catalog/BIG.DTA");
  EXPECT_EQ(after, was);

  // The work files: out of the program's reach, its attempt journalled.
  EXPECT_NE(r.err.find("ORBINAX.EXE tried to change ZNR's work files C:\\WORK\\ZNR$$VOL.DSK"), std::string::npos)
      << r.err;
  std::istringstream events(ReadHostFile(journal));
  int catalogEvents = 0;
  for (std::string line; std::getline(events, line);) {
    if (line.find("\tcatalog\t") == std::string::npos) continue;
    ++catalogEvents;
    EXPECT_NE(line.find("exit 0; work files left alone: C:\\WORK\\ZNR$$VOL.DSK"), std::string::npos) << line;
  }
  EXPECT_EQ(catalogEvents, 4);
  Checks c;
  CheckNothingWronglyDeleted(s, chosen, "DOS diskette walker", c);
  for (const auto& v : c.violations) ADD_FAILURE() << v;
}

}  // namespace
}  // namespace znr::test
