// A collection set up as a user sets up their own, run with standard input
// and output redirected: the changer that puts in the diskette asked for,
// changers from a list file or a pattern with a bad entry among them, drive
// messages that say what is wrong, and ORBBASE given as a host path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "catalog_fixture.h"
#include "fat_image.h"
#include "scenario.h"
#include "test_env.h"

namespace znr::test {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string DemoImages(const Scenario& s) {
  std::string images;
  for (int d = 1; d <= Scenario::kDisks; ++d) images += (d > 1 ? "," : "") + s.Image(d);
  return images;
}

// The offers of "*.BAK *.TMP =OLD", all answered with Y.
std::string AllYes(const Scenario& s) {
  size_t offers = 0;
  for (const auto& [label, names] : BakTmpOldChoice(s)) offers += names.size();
  return std::string(offers, 'Y');
}

const std::vector<std::string> kArgs = {"*.BAK", "*.TMP", "=OLD", "/DRIVE=A"};

// With the changer's own insertion Enter alone mounts every diskette; where
// a label is on no image or on several, it says so and F12 still works.
TEST(OwnCollectionEndToEnd, TheChangerPutsInTheDisketteAskedFor) {
  struct Case {
    const char* name;
    Collection collection;
    bool twoOfTheSecond;  // a copy of the second image at the end of the list
    const char* autoSetting;  // ZNR_CHANGER_AUTO; null: unset
    bool byHand;  // the keys press F12 until the label is right
    std::vector<std::string> notices;  // on standard error
    std::vector<std::string> absent;
  } cases[] = {
      {"one image per label", Collection::kDemo, false, nullptr, false,
       {"znr: diskette 1 of 4: ARCHIVE_92 put in\n", "znr: diskette 2 of 4: MISC put in\n",
        "znr: diskette 4 of 4: PROJECTS put in\n"},
       {"holds"}},
      {"labels in lower case, compared as ZNR compares them", Collection::kLowerCaseLabels, false, "yes", false,
       {"znr: diskette 1 of 4: ARCHIVE_92 put in\n"}, {"holds"}},
      {"the same label on two images", Collection::kDemo, true, nullptr, true,
       {"znr: diskette 1 of 4: 2 images have ARCHIVE_92\n", "znr: diskette 2 of 4: MISC put in\n"}, {}},
      {"by hand", Collection::kDemo, false, "0", true, {"znr: diskette 1 of 4: mount ARCHIVE_92\n"}, {"put in"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s(c.collection);
    std::map<std::string, std::string> env;
    std::string images = DemoImages(s);
    if (c.twoOfTheSecond) {
      std::string copy = s.dir() + "/disks/COPY2.IMG";
      ASSERT_EQ(std::system(("cp " + ShellQuote(s.Image(2)) + " " + ShellQuote(copy)).c_str()), 0);
      images += "," + copy;
    }
    env["ZNR_DRIVE_A"] = images;
    RunOptions options;
    if (c.autoSetting) env["ZNR_CHANGER_AUTO"] = c.autoSetting;
    else options.unset = {"ZNR_CHANGER_AUTO"};
    std::string keys = c.byHand ? RunKeys(AllYes(s)) : AllYes(s) + "\r\r\r\r";
    ProgramRun r = s.Run(kArgs, keys, env, 60, options);
    ASSERT_TRUE(Completed(s, r)) << r.out << r.err;
    for (const auto& n : c.notices) EXPECT_TRUE(Has(r.err, n)) << n << "in:\n" << r.err;
    for (const auto& a : c.absent) EXPECT_FALSE(Has(r.err, a)) << a << " in:\n" << r.err;
    Checks checks;
    CheckFinalState(s, BakTmpOldChoice(s), c.name, checks, true);
    for (const auto& v : checks.violations) ADD_FAILURE() << v;
  }
}

// A list file or a pattern makes the changer; an entry that names no image
// is named once and left out, and the run does the whole job with the rest.
TEST(OwnCollectionEndToEnd, ChangerFromAListFileOrAPatternWithABadEntry) {
  struct Case {
    const char* name;
    std::string listLines;  // the list file's lines; empty: a pattern
    std::string bad;        // the line on standard error, "" for none
  } cases[] = {
      {"a list file, one line missing", "DISK1.IMG\nDISK2.IMG\nMISSING.IMG\n\nDISK3.IMG\r\nDISK4.IMG\n",
       "/disks/MISSING.IMG: does not exist; left out of drive A:\n"},
      {"a pattern", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    std::string value = s.dir() + "/disks/*.IMG";
    if (!c.listLines.empty()) {
      std::ofstream(s.dir() + "/disks/changer.txt") << c.listLines;
      value = "@" + s.dir() + "/disks/changer.txt";
    }
    RunOptions options;
    options.unset = {"ZNR_CHANGER_AUTO"};  // the changer puts each diskette in
    ProgramRun r = s.Run(kArgs, AllYes(s) + "\r\r\r\r", {{"ZNR_DRIVE_A", value}}, 60, options);
    ASSERT_TRUE(Completed(s, r)) << r.out << r.err;
    if (!c.bad.empty()) EXPECT_TRUE(Has(r.err, "znr: A: " + s.dir() + c.bad)) << r.err;
    else EXPECT_FALSE(Has(r.err, "left out")) << r.err;
    Checks checks;
    CheckFinalState(s, BakTmpOldChoice(s), c.name, checks, true);
    for (const auto& v : checks.violations) ADD_FAILURE() << v;
  }
}

// What is wrong with a drive, in words that say what to do.
TEST(OwnCollectionEndToEnd, DriveMessagesSayWhatIsWrong) {
  Scenario s;
  const std::string missing = s.dir() + "/disks/NOPE.IMG";
  ProgramRun r = s.Run(kArgs, "", {{"ZNR_DRIVE_A", missing}});
  EXPECT_TRUE(Has(r.err, "znr: A: " + missing + ": does not exist\n")) << r.err;
  EXPECT_FALSE(Has(r.err, "not a directory")) << r.err;

  // A read-only file on a write-protected diskette: the tab is the reason.
  FatImage protect(s.dir() + "/disks/PROTECT.IMG", 720, "PROTECT");
  protect.Put("/R.BIN", "read-only");
  protect.Put("/W.BIN", "writable");
  protect.Attrib("+r", "/R.BIN");
  ::chmod(protect.path().c_str(), 0444);
  const std::string before = protect.Bytes();
  WriteCatalog(s.dir() + "/catalog/PROTECT.DTA", {{"R.BIN", "PROTECT"}, {"W.BIN", "PROTECT"}});
  r = s.Run({"*.BIN", "/BASE=PROTECT", "/DRIVE=A", "/NORESTART"}, RunKeys("YY", 1),
            {{"ZNR_DRIVE_A", protect.path()}});
  EXPECT_TRUE(Has(r.err, "A:\\R.BIN not deleted: write-protected")) << r.err;
  EXPECT_TRUE(Has(r.err, "A:\\W.BIN not deleted: write-protected")) << r.err;
  EXPECT_EQ(protect.Bytes(), before);
}

// ORBBASE as the host path of the catalog directory: taken as the DOS path
// it maps to, which the catalog program is told too.
TEST(OwnCollectionEndToEnd, OrbbaseAsAHostPath) {
  struct Case {
    const char* name;
    std::string orbbase;  // relative to the scenario's directory when it starts without '/'
    bool completes;
    std::string notice;
  } cases[] = {
      {"inside drive C:", "catalog", true, "catalog is taken as C:\\CATALOG, the DOS path it maps to\n"},
      {"with a slash at the end", "catalog/", true, "catalog/ is taken as C:\\CATALOG, the DOS path it maps to\n"},
      {"in no drive", "/nonexistent/catalog", false,
       "ORBBASE=/nonexistent/catalog is no DOS path, and no configured drive (ZNR_DRIVE_x) holds it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    std::string orbbase = c.orbbase[0] == '/' ? c.orbbase : s.dir() + "/" + c.orbbase;
    ProgramRun r = s.Run(kArgs, RunKeys(AllYes(s)), {{"ORBBASE", orbbase}});
    EXPECT_TRUE(Has(r.err, c.notice)) << r.err;
    if (c.completes) {
      ASSERT_TRUE(Completed(s, r)) << r.out << r.err;
      Checks checks;
      CheckFinalState(s, BakTmpOldChoice(s), c.name, checks, true);
      for (const auto& v : checks.violations) ADD_FAILURE() << v;
    } else {
      EXPECT_TRUE(Has(r.out, "ORBBASE env.var. is not a valid directory !")) << r.out;
    }
  }
}

}  // namespace
}  // namespace znr::test
