// The database phase after the command line: which database is taken, the
// message-area frame, the drive prompt and its separator.
#include "catalog/database_choice.h"

#include <filesystem>

#include "app/core/command_line.h"
#include "app/core/console_layout.h"
#include "app/core/run_settings.h"
#include "catalog_fixture.h"
#include "console/screen.h"
#include "platform/dos/dos.h"
#include "test_env.h"

namespace znr::test {
namespace {

// Runs the database phase against a temporary C: drive with scripted keys, then checks the
// settings, the screen and the tones it leaves. The fixture points ORBBASE at CATALOG, and a test
// that changes ORBBASE has to call Configure() again before Run(). Run() goes through screen
// set-up, command line and database phase in that order and returns true when the run ended early,
// so a test of a successful choice expects false. Settings and notices outlive a run, so tests
// with several cases reset them or count from where they stood. The two path helpers at the end
// are checked directly from tables, without a run.
class DatabaseChoiceTest : public ZnrTest {
 protected:
  void SetUp() override {
    ZnrTest::SetUp();
    c_.MakeDir("CATALOG");
    env_["ORBBASE"] = "C:\\CATALOG";
    Configure();
  }
  // The name is relative to CATALOG. One entry is enough, as these tests look at a database's
  // name, place and attributes and not at its records.
  void Database(const std::string& name) { WriteCatalog(c_.File("CATALOG/" + name), {{"A.BAK", "DISK1", 10}}); }
  // Set-up, command line and the database phase; true when the run ended.
  bool Run(const std::string& line, const std::function<void()>& afterSetUp = [] {}) {
    SetCommandLine(line);
    return RunEnds([&] {
      SetUpScreen();
      // Comes after set-up and before the phase under test, so text a test writes here is on the
      // screen when the phase starts.
      afterSetUp();
      ReadCommandLine();
      ChooseDatabaseAndDrive();
    });
  }
};

TEST_F(DatabaseChoiceTest, WhichDatabaseIsTaken) {
  struct Case {
    const char* name;
    std::vector<std::string> databases;  // files in the ORBBASE directory
    std::vector<std::string> directories;
    uint8_t attributes;  // given to every database file
    const char* line;
    const char* wantError;  // at row 5, or "" for none
    const char* wantPath;
    const char* wantShortName;
  } cases[] = {
      {"no database", {}, {}, 0, "*.BAK /DRIVE=A", "No databases found !", "", ""},
      {"only other files", {"A.TXT", "B.DT"}, {}, 0, "*.BAK /DRIVE=A", "No databases found !", "", ""},
      {"one database", {"BOOKS.DTA"}, {}, 0, "*.BAK /DRIVE=A", "", "C:\\CATALOG\\BOOKS.DTA", "BOOKS"},
      {"base given, file missing", {}, {}, 0, "*.BAK /BASE=books /DRIVE=A", "", "C:\\CATALOG\\BOOKS.DTA", "BOOKS"},
      {"base given beside others", {"A.DTA", "B.DTA"}, {}, 0, "*.BAK /BASE=ABCDEFGH /DRIVE=A", "",
       "C:\\CATALOG\\ABCDEFGH.DTA", "ABCDEFGH"},
      {"directory X.DTA alone", {}, {"X.DTA"}, 0, "*.BAK /DRIVE=A", "No databases found !", "", ""},
      {"directory X.DTA beside one", {"ONE.DTA"}, {"X.DTA"}, 0, "*.BAK /DRIVE=A", "", "C:\\CATALOG\\ONE.DTA", "ONE"},
      {"hidden database counts", {"SECRET.DTA"}, {}, dos::kAttrHidden, "*.BAK /DRIVE=A", "",
       "C:\\CATALOG\\SECRET.DTA", "SECRET"},
      {"read-only database counts", {"LOCKED.DTA"}, {}, dos::kAttrReadOnly, "*.BAK /DRIVE=A", "",
       "C:\\CATALOG\\LOCKED.DTA", "LOCKED"},
      {"system database counts", {"SYS.DTA"}, {}, dos::kAttrSystem, "*.BAK /DRIVE=A", "", "C:\\CATALOG\\SYS.DTA",
       "SYS"},
      {"two databases open the list (Escape)", {"A.DTA", "B.DTA"}, {}, 0, "*.BAK /DRIVE=A", "Error on selection !",
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty directory. If ONE.DTA stayed beside SECRET.DTA, there would
    // be two databases and the list would open instead.
    std::filesystem::remove_all(c_.File("CATALOG"));
    c_.MakeDir("CATALOG");
    Configure();
    for (const auto& d : c.databases) {
      Database(d);
      if (c.attributes) {
        ASSERT_EQ(dos::SetAttributes("C:\\CATALOG\\" + d, c.attributes), dos::kOk);
      }
    }
    for (const auto& d : c.directories) c_.MakeDir("CATALOG/" + d);
    // The wanted error also tells that this case opens the list. Escape is queued for that case
    // alone, so the check for 0 remaining keys below shows that the list took it.
    const bool opensList = std::string(c.wantError) == "Error on selection !";
    if (opensList) console().Script("\x1b");
    // A short name kept from the case before could otherwise pass for the result of this one.
    Settings().databaseShortName.clear();
    bool ended = Run(c.line);
    // A run that goes on yields "" here, so a case that wants an error fails when the phase
    // succeeds.
    EXPECT_EQ(ended ? Trimmed(5) : "", c.wantError);
    EXPECT_EQ(console().ScriptRemaining(), 0u);
    if (*c.wantError) {
      // Errors stand at row 5 in light red on black. No database was taken, so the settings are
      // not compared.
      EXPECT_EQ(Attr(5, 1), 0x0C);
      continue;
    }
    EXPECT_EQ(Settings().catalogPath.str(), c.wantPath);
    EXPECT_EQ(Settings().databaseShortName.str(), c.wantShortName);
    // Row 23 is the one just below the frame, whose bottom edge is row 22.
    EXPECT_EQ(Settings().exitRow, 23);
    // The letter given with /DRIVE= is kept as a root path, with colon and backslash.
    EXPECT_EQ(Settings().diskDrive.str(), "A:\\");
  }
}

// catalogPath holds 67 characters: a database path that does not fit is
// refused, never cut into the name of another database.
TEST_F(DatabaseChoiceTest, ADatabasePathThatDoesNotFitIsRefused) {
  // "C:\\" and 56 characters, with the backslash 60: a name of up to 7
  // characters with ".DTA" fits.
  const std::string dir(56, 'D');
  c_.MakeDir(dir);
  env_["ORBBASE"] = "C:\\" + dir;
  Configure();
  // The directory takes 60 of the 67 characters. ABC.DTA adds 7 and just fits, ABCD.DTA makes 68
  // and ABCDEFGH.DTA 72.
  struct Case {
    const char* name;
    std::vector<std::string> databases;
    const char* line;
    const char* wantError;  // "" for none
  } cases[] = {
      {"/BASE= that fits exactly", {"ABC.DTA"}, "*.BAK /BASE=ABC /DRIVE=A", ""},
      {"/BASE= one character too long", {"ABCDEFGH.DTA", "AB.DTA"}, "*.BAK /BASE=ABCD /DRIVE=A",
       "/BASE=nnnnnnnn invalid"},
      {"/BASE= whose cut would name another database", {"ABCDEFGH.DTA", "AB.DTA"},
       "*.BAK /BASE=ABCDEFGH /DRIVE=A", "/BASE=nnnnnnnn invalid"},
      {"the only database, too long", {"ABCDEFGH.DTA"}, "*.BAK /DRIVE=A", "No databases found !"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(c_.File(dir));
    c_.MakeDir(dir);
    for (const auto& d : c.databases) WriteCatalog(c_.File(dir + "/" + d), {{"A.BAK", "DISK1", 10}});
    // Notices pile up over the cases, so only those added from this index on belong to this run.
    size_t noticesBefore = console().Notices().size();
    bool ended = Run(c.line);
    EXPECT_EQ(ended ? Trimmed(5) : "", c.wantError);
    bool noticed = false;
    for (size_t i = noticesBefore; i < console().Notices().size(); ++i)
      noticed = noticed || console().Notices()[i].find("is longer than 67 characters") != std::string::npos;
    // Every refusal must come with the notice and a path that fits must not. This includes the
    // last case, where the database found by the search is passed over and row 5 says no more than
    // "No databases found !".
    EXPECT_EQ(noticed, *c.wantError != 0);
    if (!*c.wantError) {
      EXPECT_EQ(Settings().catalogPath.str(), "C:\\" + dir + "\\ABC.DTA");
    }
  }
}

TEST_F(DatabaseChoiceTest, FrameAndNoPromptWithDriveGiven) {
  Database("ONE.DTA");
  // Row 24 lies below the frame, so this text shows later whether the phase cleared the lower part
  // of the screen.
  ASSERT_FALSE(Run("*.BAK /DRIVE=B", [] { WriteAt("left over", 24, 1, 0x07); }));
  // Frame of the message area, no header, attribute 3.
  EXPECT_EQ(uint8_t(Row(5)[0]), 213);
  // Row() gives a string counted from 0 while Attr() counts columns from 1, so index 79 is column
  // 80. The cast is needed because a signed char would compare as a negative number.
  EXPECT_EQ(uint8_t(Row(5)[79]), 184);
  EXPECT_EQ(uint8_t(Row(22)[0]), 212);
  EXPECT_EQ(uint8_t(Row(22)[79]), 190);
  EXPECT_EQ(Row(5).substr(1, 78), std::string(78, char(205)));
  EXPECT_EQ(uint8_t(Row(13)[0]), 179);
  EXPECT_EQ(Attr(5, 40), 0x03);
  EXPECT_EQ(Attr(13, 80), 0x03);
  // No prompt, no separator: the message area is still empty.
  for (int r = 6; r <= 21; ++r) EXPECT_EQ(Row(r, 2, 78), std::string(78, ' ')) << r;
  // The message row is the last one in use. 5 is the frame's top edge, so the next message goes to
  // row 6; after prompt and separator it is 7.
  EXPECT_EQ(MessageRow(), 5);
  // Without the list nothing is cleared below.
  EXPECT_EQ(Trimmed(24), "left over");
  EXPECT_TRUE(console().Tones().empty());
}

TEST_F(DatabaseChoiceTest, DrivePromptAndSeparator) {
  Database("ONE.DTA");
  // None of these three keys is a letter, so the prompt has to pass over them and go on waiting.
  console().Script("1\r\x1b");
  // An extended key arrives as two bytes, a 0 and then its scan code.
  console().ScriptKey(0);
  console().ScriptKey(80);  // down arrow: scan code 80 is "P"
  ASSERT_FALSE(Run("*.BAK"));
  EXPECT_EQ(Settings().diskDrive.str(), "P:\\");
  EXPECT_EQ(Row(6, 2, 78), "Enter the drive used for the diskettes" + std::string(34, ' ') + "[A..Z]");
  for (int col = 2; col <= 39; ++col) EXPECT_EQ(Attr(6, col), 0x03) << col;
  for (int col = 74; col <= 79; ++col) EXPECT_EQ(Attr(6, col), 0x0B) << col;
  EXPECT_EQ(Row(7, 2, 78), std::string(78, '-'));
  EXPECT_EQ(Attr(7, 2), 0x07);
  EXPECT_EQ(Attr(7, 79), 0x07);
  EXPECT_EQ(MessageRow(), 7);
  // Three rounds of three tones, 140 ms each. Comparing the whole list also shows that the ignored
  // keys made no sound.
  std::vector<platform::ToneRecord> chime;
  for (int i = 0; i < 3; ++i)
    for (unsigned hz : {440u, 550u, 660u}) chime.push_back({hz, 140});
  EXPECT_EQ(console().Tones(), chime);
}

TEST_F(DatabaseChoiceTest, DrivePromptKeys) {
  // The byte after a 0 is judged like a typed character: 72 is "H" and answers the prompt, 59 is
  // ";" and leaves it waiting for the "c" that follows.
  struct Case {
    const char* name;
    std::vector<int> typedAhead;
    std::vector<int> keys;
    const char* want;
  } cases[] = {
      {"lower case letter", {}, {'b'}, "B:\\"},
      {"digits, Enter and Escape ignored", {}, {'7', 13, 27, 'z'}, "Z:\\"},
      {"up arrow gives H", {}, {0, 72}, "H:\\"},
      {"function key F1 (scan 59) ignored", {}, {0, 59, 'c'}, "C:\\"},
      {"typed ahead answers it", {'d'}, {'e'}, "D:\\"},
  };
  Database("ONE.DTA");
  for (const auto& c : cases) {
    for (int k : c.typedAhead) console().TypeAhead(std::string(1, char(k)));
    for (int k : c.keys) console().ScriptKey(uint8_t(k));
    // Starts without a drive, so the letter chosen in the case before cannot pass for this one's.
    Settings() = RunSettings{};
    EXPECT_FALSE(Run("*.BAK")) << c.name;
    // In the last case "d" answers the prompt and "e" stays in the script. The loop below reads
    // off such keys before another case could get them.
    EXPECT_EQ(Settings().diskDrive.str(), c.want) << c.name;
    while (console().ScriptRemaining() > 0) GetKey();
  }
}

TEST(DatabaseShortName, NamePart) {
  // The name begins after the last backslash or colon and ends at the last dot behind it. So the
  // dot in CAT.DIR does not count, X.Y.DTA gives "X.Y", and a path ending in a backslash gives an
  // empty name. Ten characters are cut to eight.
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"C:\\CATALOG\\BOOKS.DTA", "BOOKS"},
      {"C:BOOKS.DTA", "BOOKS"},
      {"BOOKS.DTA", "BOOKS"},
      {"C:\\CAT.DIR\\BOOKS", "BOOKS"},
      {"C:\\A\\ABCDEFGHIJ.DTA", "ABCDEFGH"},
      {"C:\\A\\X.Y.DTA", "X.Y"},
      {"C:\\A\\", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DatabaseShortNameOf(c.path), c.want) << c.path;
}

// The catalog program finds a database only by its name in ORBBASE: a
// database chosen elsewhere earns a warning at the start.
TEST_F(DatabaseChoiceTest, WhetherTheDatabaseLiesInTheCatalogDirectory) {
  c_.MakeDir("CATALOG/SUB");
  c_.MakeDir("OTHER");
  // Only the directory that holds the file counts, so neither a subdirectory nor the root is
  // inside. Letter case, a closing backslash, forward slashes, a missing drive letter and a ".."
  // step make no difference.
  struct Case {
    const char* database;
    const char* orbbase;
    bool inside;
  } cases[] = {
      {"C:\\CATALOG\\DEMO.DTA", "C:\\CATALOG", true},
      {"C:\\CATALOG\\DEMO.DTA", "C:\\CATALOG\\", true},
      {"c:\\catalog\\demo.dta", "\\CATALOG", true},
      {"C:\\CATALOG\\SUB\\..\\DEMO.DTA", "C:/CATALOG", true},
      {"C:\\OTHER\\DEMO.DTA", "C:\\CATALOG", false},
      {"C:\\CATALOG\\SUB\\DEMO.DTA", "C:\\CATALOG", false},
      {"C:\\DEMO.DTA", "C:\\CATALOG", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DatabaseInCatalogDirectory(c.database, c.orbbase), c.inside) << c.database << " in " << c.orbbase;
}

}  // namespace
}  // namespace znr::test
