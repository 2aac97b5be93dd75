// Masks, options, the environment checks and restart detection.
#include "app/core/command_line.h"

#include <sys/stat.h>

#include <random>

#include "app/core/console_layout.h"
#include "app/core/exit.h"
#include "app/core/run_settings.h"
#include "test_env.h"

namespace znr::test {
namespace {

// Feeds command lines to ReadCommandLine and compares the error text or the resulting Settings()
// with what is expected. Read is the way in: it stores the line, sets up the screen, runs the
// reader and turns the outcome into a string, so that one comparison covers both acceptance and
// the exact message. ORBBASE and the other variables come from env_, and a test that changes env_
// calls Configure before the next Read. The fixture starts with an existing C:\CATALOG directory,
// so a plain "X" is accepted unless a test alters the surroundings.
class CommandLineTest : public ZnrTest {
 protected:
  void SetUp() override {
    ZnrTest::SetUp();
    c_.MakeDir("CATALOG");
    env_["ORBBASE"] = "C:\\CATALOG\\";
    Configure();
  }
  // Runs set-up and the command line; returns the error text (row 5), or
  // "" when the command line was accepted.
  std::string Read(const std::string& line) {
    SetCommandLine(line);
    bool ended = RunEnds([] {
      // Clears the message rows and puts the output row back to 5, so the text read there comes
      // from this run and not from an earlier Read in the same test.
      SetUpScreen();
      ReadCommandLine();
    });
    return ended ? Trimmed(5) : "";
  }
};

TEST_F(CommandLineTest, ErrorTexts) {
  struct Case {
    const char* name;
    // nullptr stands for the line of 51 masks, which is built at run time.
    const char* line;
    const char* orbbase;  // nullptr: not set
    const char* want;
  } cases[] = {
      {"toold too short", "X /TOOLD=193", "C:\\CATALOG", "/TOOLD=mmyy invalid format"},
      {"toold too long", "X /TOOLD=01933", "C:\\CATALOG", "/TOOLD=mmyy invalid format"},
      {"toold bad month", "X /TOOLD=AB93", "C:\\CATALOG", "/TOOLD=mmyy [mm] invalid"},
      {"toold bad year", "X /TOOLD=01X3", "C:\\CATALOG", "/TOOLD=mmyy [yy] invalid"},
      {"toold both bad: month first", "X /TOOLD=ABCD", "C:\\CATALOG", "/TOOLD=mmyy [mm] invalid"},
      {"base empty", "X /BASE=", "C:\\CATALOG", "/BASE=nnnnnnnn invalid"},
      {"base nine characters", "X /BASE=ABCDEFGHI", "C:\\CATALOG", "/BASE=nnnnnnnn invalid"},
      {"drive empty", "X /DRIVE=", "C:\\CATALOG", "/DRIVE invalid"},
      {"drive two letters", "X /DRIVE=AB", "C:\\CATALOG", "/DRIVE invalid"},
      {"51 masks", nullptr, "C:\\CATALOG", "Too many masks supplied !"},
      {"no orbbase, no arguments", "", nullptr, "ORBBASE env.var. not set !"},
      {"orbbase empty", "X", "", "ORBBASE env.var. not set !"},
      {"orbbase missing dir", "X", "C:\\NOWHERE", "ORBBASE env.var. is not a valid directory !"},
      {"orbbase is a file", "X", "C:\\FILE.TXT", "ORBBASE env.var. is not a valid directory !"},
      {"orbbase on unmapped drive", "X", "Q:\\CAT", "ORBBASE env.var. is not a valid directory !"},
      {"no masks", "/MANUAL", "C:\\CATALOG", "No masks supplied !"},
      {"bad option before help", "/DRIVE=AB ?", "C:\\CATALOG", "/DRIVE invalid"},
  };
  c_.Write("FILE.TXT", "x");
  std::string many;
  for (int i = 0; i < 51; ++i) many.append("M").append(std::to_string(i)).append(" ");
  for (const auto& c : cases) {
    // env_ keeps its entries from case to case, so an unset variable needs the erase; an empty
    // value is a case of its own.
    if (c.orbbase) env_["ORBBASE"] = c.orbbase;
    else env_.erase("ORBBASE");
    Configure();
    EXPECT_EQ(Read(c.line ? c.line : many), c.want) << c.name;
    EXPECT_EQ(Attr(5, 1), 0x0C) << c.name;
  }
}

// ORBBASE and its backslash must fit the 67 characters of the catalog
// path: cut, a longer value would name another directory.
TEST_F(CommandLineTest, OrbbaseThatDoesNotFitIsRefused) {
  // With the backslash added, 66 characters make 67 and just fit, while 67 make 68 and are
  // refused. "C:\" counts for three, hence 63 or 64 letters D.
  for (size_t length : {66u, 67u}) {
    SCOPED_TRACE(length);
    const std::string dir(length - 3, 'D');  // after "C:\\"
    c_.MakeDir(dir);
    env_["ORBBASE"] = "C:\\" + dir;
    Configure();
    // Only notices that appear after this count are searched, so one left by the other length
    // cannot be taken for this one.
    size_t noticesBefore = console().Notices().size();
    std::string got = Read("X");
    bool fits = length + 1 <= 67;
    EXPECT_EQ(got, fits ? "" : "ORBBASE env.var. is not a valid directory !");
    if (fits) {
      EXPECT_EQ(Settings().catalogPath.str(), "C:\\" + dir + "\\");
    }
    bool noticed = false;
    for (size_t i = noticesBefore; i < console().Notices().size(); ++i)
      noticed = noticed || console().Notices()[i].find("ORBBASE is 68 characters long") != std::string::npos;
    EXPECT_EQ(noticed, !fits);
  }
}

TEST_F(CommandLineTest, HelpRequests) {
  // The last line has its bad option after the question mark and still gets the help, while
  // "/DRIVE=AB ?" in ErrorTexts gets the error: the argument that comes first decides.
  for (const char* line : {"?", "/?", "h", "/H", "X ? /DRIVE=AB"}) {
    // The help must appear without ORBBASE too, so the request has to be answered before that
    // variable is checked.
    env_.erase("ORBBASE");
    Configure();
    EXPECT_EQ(Read(line).substr(0, 8), "Format :") << line;
  }
}

TEST_F(CommandLineTest, OptionsAndMasks) {
  // Nine arguments leave five masks: the three options with a value and /MANUAL are taken out, and
  // the rest keep their order. Lower case is raised, and the sixteen letters A to P are cut to
  // twelve.
  EXPECT_EQ(Read("/toold=0193 /base=books /drive=a *.bak =tmp ABCDEFGHIJKLMNOP /TOOLD /MANUAL /X"), "");
  const RunSettings& s = Settings();
  EXPECT_EQ(s.ageMonth, 1);
  EXPECT_EQ(s.ageYear, 1993);
  EXPECT_EQ(s.databaseName.str(), "BOOKS.DTA");
  EXPECT_EQ(s.diskDrive.str(), "A:\\");
  EXPECT_TRUE(s.manualMode);
  // Stops the test when the count is wrong, before the entries are indexed.
  ASSERT_EQ(s.maskCount, 5);
  EXPECT_EQ(s.masks[0].str(), "*.BAK");
  EXPECT_EQ(s.masks[1].str(), "=TMP");
  EXPECT_EQ(s.masks[2].str(), "ABCDEFGHIJKL");
  EXPECT_EQ(s.masks[3].str(), "/TOOLD");  // without "=" it is a mask
  EXPECT_EQ(s.masks[4].str(), "/X");
  EXPECT_EQ(s.catalogPath.str(), "C:\\CATALOG\\");
}

TEST_F(CommandLineTest, AgeFilterValuesAreNotRangeChecked) {
  struct Case {
    const char* arg;
    uint16_t month, year;
  } cases[] = {{"/TOOLD=1399", 13, 1999}, {"/TOOLD=0093", 0, 1993}, {"/TOOLD=0100", 1, 1900}};
  // The two digits of the year are added to 1900, so 99 gives 1999 and 00 gives 1900; months 13
  // and 0 pass through unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(Read(std::string("X ") + c.arg), "") << c.arg;
    EXPECT_EQ(Settings().ageMonth, c.month) << c.arg;
    EXPECT_EQ(Settings().ageYear, c.year) << c.arg;
  }
}

TEST_F(CommandLineTest, LaterOptionWinsAndBaseOfEightCharacters) {
  // Eight characters are the longest base name accepted, as nine are refused in ErrorTexts.
  EXPECT_EQ(Read("X /BASE=A /BASE=ABCDEFGH /DRIVE=A /DRIVE=b"), "");
  EXPECT_EQ(Settings().databaseName.str(), "ABCDEFGH.DTA");
  EXPECT_EQ(Settings().diskDrive.str(), "B:\\");
}

TEST_F(CommandLineTest, CatalogParametersFromTheEnvironment) {
  struct Case {
    const char* name;
    const char* inax;
    const char* parm;
    const char* want;
  } cases[] = {
      {"both", "  /A  ", " /B ", "/A /B"},
      {"only ORBINAX", "/A", nullptr, "/A"},
      {"only ORBPARM", nullptr, "/B", "/B"},
      {"neither", nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    // Removed first, since nullptr in a case means unset and the case before may have set them.
    env_.erase("ORBINAX");
    env_.erase("ORBPARM");
    if (c.inax) env_["ORBINAX"] = c.inax;
    if (c.parm) env_["ORBPARM"] = c.parm;
    Configure();
    EXPECT_EQ(Read("X"), "") << c.name;
    // Outer blanks are dropped, and a joining blank appears only when both values are there: "  /A
    // " and " /B " give "/A /B", while "/A" alone stays "/A".
    EXPECT_EQ(Settings().catalogParameters.str(), c.want) << c.name;
  }
}

TEST_F(CommandLineTest, OrbbaseIsTestedWithoutAndStoredWithBackslash) {
  env_["ORBBASE"] = "C:\\CATALOG";
  Configure();
  EXPECT_EQ(Read("X"), "");
  EXPECT_EQ(Settings().catalogPath.str(), "C:\\CATALOG\\");
  // A drive root already ends in the backslash that the stored path needs, so no second one may be
  // added.
  env_["ORBBASE"] = "C:\\";
  Configure();
  EXPECT_EQ(Read("X"), "");
  EXPECT_EQ(Settings().catalogPath.str(), "C:\\");
}

TEST_F(CommandLineTest, StripTrailingBackslash) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"C:\\CATALOG\\", "C:\\CATALOG"}, {"C:\\", "C:\\"}, {"\\", "\\"}, {"CAT\\", "CAT"}, {"CAT", "CAT"},
               {"", ""},                     {"A:", "A:"},   {"X\\\\", "X\\"}};
  // At most one backslash goes, so two after X become one. "C:\" and "\" keep theirs, because
  // without it they would no longer name a root directory.
  for (const auto& c : cases) EXPECT_EQ(StripTrailingBackslash(c.in), c.out) << c.in;
}

TEST_F(CommandLineTest, RestartDetection) {
  struct Case {
    const char* name;
    bool selection;
    const char* restart;  // nullptr: no restart file
    // A std::string, because the value for a selection file alone is one NUL character, which a
    // plain C string would turn into an empty text.
    std::string want;
  } cases[] = {
      {"no work files", false, nullptr, ""},
      {"selection only", true, nullptr, std::string(1, '\0')},
      {"both", true, "DISK2      \r\nignored\r\n", "DISK2      "},
      {"long first line cut to 11", true, "ABCDEFGHIJKLMNOP\r\n", "ABCDEFGHIJK"},
      {"empty restart file", true, "", ""},
      {"empty first line", true, "\r\nDISK2\r\n", ""},
      {"restart file only", false, "DISK3      \r\n", "DISK3      "},
  };
  for (const auto& c : cases) {
    // Both files go first, so that the case alone decides which of them exist.
    std::remove(c_.File(kSelectionFileName).c_str());
    std::remove(c_.File(kRestartFileName).c_str());
    if (c.selection) c_.Write(kSelectionFileName, "");
    if (c.restart) c_.Write(kRestartFileName, c.restart);
    EXPECT_EQ(Read("X"), "") << c.name;
    EXPECT_EQ(Settings().restartVolume.str(), c.want) << c.name;
  }
}

TEST_F(CommandLineTest, AFifoUnderAWorkFileNameNeitherHangsTheStartNorMakesARestart) {
  // Opening a FIFO for reading normally waits until something opens it for writing, so a plain
  // open of the restart file would hang here.
  ASSERT_EQ(mkfifo(c_.File(kRestartFileName).c_str(), 0644), 0);
  // Differs from "", the mark of an accepted line, so a call that never got through Read cannot
  // pass.
  std::string error = "not run";
  EXPECT_TRUE(ReturnsWithin(3000, [&] { error = Read("X"); }, {c_.File(kRestartFileName)}));
  EXPECT_EQ(error, "");
  EXPECT_EQ(Settings().restartVolume.str(), "");
}

TEST_F(CommandLineTest, NoRestartErasesBothWorkFilesEvenWhenALaterCheckFails) {
  c_.Write(kSelectionFileName, "x");
  c_.Write(kRestartFileName, "DISK1\r\n");
  EXPECT_EQ(Read("X /NORESTART"), "");
  EXPECT_EQ(Settings().restartVolume.str(), "");
  EXPECT_FALSE(c_.Exists(kSelectionFileName));
  EXPECT_FALSE(c_.Exists(kRestartFileName));
  // A failing check before the erase step leaves them.
  c_.Write(kSelectionFileName, "x");
  EXPECT_EQ(Read("/NORESTART"), "No masks supplied !");
  EXPECT_TRUE(c_.Exists(kSelectionFileName));
}

TEST_F(CommandLineTest, RandomCommandLinesNeverCrash) {
  // The fixed seed gives the same 300 lines in every run, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int i = 0; i < 300; ++i) {
    std::string line;
    int len = int(rng() % 600);
    for (int k = 0; k < len; ++k) {
      uint8_t c = uint8_t(rng());
      // About a quarter of the bytes become characters that mean something to the reader, such as
      // the option signs and blanks; purely random bytes would seldom form separate arguments.
      if (rng() % 4 == 0) c = "/=?H \t"[rng() % 6];
      line += char(c);
    }
    // About one line in three starts as an age option, so that the check of its value meets random
    // bytes too.
    if (rng() % 3 == 0) line = "/TOOLD=" + line;
    SetCommandLine(line);
    // Whether the line is accepted or refused does not matter here; the limits below must hold
    // either way.
    RunEnds([] {
      SetUpScreen();
      ReadCommandLine();
    });
    EXPECT_LE(Settings().maskCount, kMaxMasks);
    for (int m = 0; m < Settings().maskCount; ++m) EXPECT_LE(Settings().masks[m].size(), 12u);
  }
}

}  // namespace
}  // namespace znr::test
