// A whole run of znr on the demo collection with a DOS catalog program as
// ORBINAX.EXE, run in the emulated PC: the chosen files are deleted, the
// program is called once per diskette with the command line ZNR builds and
// sees that diskette's label, its database changes come back, and the
// images hold nothing but ZNR's own deletions.
#include <gtest/gtest.h>

#include <sstream>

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
  ProgramRun r = s.Run({"*.BAK", "*.TMP", "=OLD", "/DRIVE=A"}, RunKeys(std::string(offers, 'Y')),
                       {{"ZNR_LOG", journal}}, 180);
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
}

}  // namespace
}  // namespace znr::test
