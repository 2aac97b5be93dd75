// The selection pass run after set-up, command line and database phase, as
// the run sequence calls them: offer lines, the age filter, the answers and
// the selection file they leave, and every failure text.
#include "selection/selection_pass.h"

#include <filesystem>
#include <functional>

#include "app/core/command_line.h"
#include "app/core/console_layout.h"
#include "app/core/exit.h"
#include "app/core/run_settings.h"
#include "catalog/catalog_record.h"
#include "catalog/database_choice.h"
#include "catalog_fixture.h"
#include "console/strings.h"
#include "platform/dos/dos.h"
#include "platform/faults/dos_faults.h"
#include "test_env.h"

namespace znr::test {
namespace {

// The 78 characters of an offer row from column 2 on.
std::string OfferRow(const std::string& name, bool tooOld, const std::string& size, const std::string& date) {
  std::string row(78, ' ');
  auto put = [&](int col, const std::string& text) { row.replace(size_t(col - 2), text.size(), text); };
  put(2, "Delete : ");
  put(11, name);
  if (tooOld) put(24, "(too old)");
  put(size.size() > 10 ? 35 : 45 - int(size.size()), size);  // a longer text is written whole
  put(46, date);
  put(73, "[Y/N/Q]");
  return row;
}

class SelectionPassTest : public ZnrTest {
 protected:
  void SetUp() override {
    ZnrTest::SetUp();
    c_.MakeDir("CATALOG");
    env_["ORBBASE"] = "C:\\CATALOG\\";
    Configure();
  }
  void Catalog(const std::vector<CatalogEntry>& entries) { WriteCatalog(c_.File("CATALOG/BOOKS.DTA"), entries); }
  // The phases up to the selection pass and the run sequence's check of the
  // count afterwards; true when the run ended.
  bool Run(const std::string& options) {
    SetCommandLine("/BASE=BOOKS /DRIVE=A " + options);
    return RunEnds([] {
      SetUpScreen();
      ReadCommandLine();
      ChooseDatabaseAndDrive();
      SelectFiles();
      if (Settings().selectedCount == 0) {
        Settings().cleanUpWorkFiles = true;
        ExitWithMessage("No files found !");
      }
    });
  }
  std::string SelectionFile() const { return c_.Read("ZNR$$FIL.DSK"); }
};

TEST_F(SelectionPassTest, OfferLines) {
  Catalog({
      {"LETTER.BAK", "DISK1", 1234567, 1992, 3, 5},
      {"ZERO.BAK", "DISK1", 0, 2005, 12, 31},
      CatalogEntry::Packed("ODD.BAK", "DISK1", -5, EncodeCatalogDate(1990, 13, 0)),
      {"FOO     .BAK", "DISK2", 2147483647, 1980, 1, 1},
      {"OTHER.TXT", "DISK2", 1, 1992, 1, 1},
      {"ABCDEFGH.BAK", "DISK2", -2147483647 - 1, 2022, 12, 31},
  });
  console().Script("NNNNN");
  ASSERT_TRUE(Run("*.BAK"));  // all answered N: nothing chosen
  EXPECT_EQ(Trimmed(23), "No files found !");
  EXPECT_EQ(Row(6, 2, 78), OfferRow("LETTER.BAK  ", false, "1234567", "03/05/92"));
  EXPECT_EQ(Row(7, 2, 78), OfferRow("ZERO.BAK    ", false, "0", "12/31/05"));
  EXPECT_EQ(Row(8, 2, 78), OfferRow("ODD.BAK     ", false, "-5", "13/00/90"));
  EXPECT_EQ(Row(9, 2, 78), OfferRow("FOO.BAK     ", false, "2147483647", "01/01/80"));
  // Longer size text is written whole, into the column before the date.
  EXPECT_EQ(Row(10, 2, 78), OfferRow("ABCDEFGH.BAK", false, "-2147483648", "12/31/22"));
  EXPECT_EQ(Row(11, 2, 78), std::string(78, '-'));
  EXPECT_EQ(Attr(11, 2), 0x07);
  EXPECT_EQ(Row(12, 2, 78), std::string(78, ' '));

  struct Span {
    int from, to;
    uint8_t attr;
  } spans[] = {{2, 10, 0x03}, {11, 22, 0x0B}, {24, 32, 0x0B}, {35, 44, 0x0A}, {46, 53, 0x0D}, {73, 79, 0x0B}};
  for (const auto& s : spans)
    for (int col = s.from; col <= s.to; ++col) EXPECT_EQ(Attr(6, col), s.attr) << "column " << col;
  // Each offer asks with the attention beep; the exit text brings the low one.
  std::vector<platform::ToneRecord> tones(5, {1500, 300});
  tones.push_back({200, 300});
  EXPECT_EQ(console().Tones(), tones);
}

TEST_F(SelectionPassTest, AgeFilter) {
  struct Case {
    const char* name;
    const char* option;
    std::vector<CatalogEntry> entries;
    std::vector<std::string> offered;  // names, in order
    bool marked;
  } cases[] = {
      {"december before the limit is too old, january of it is not",
       "/TOOLD=0193",
       {{"OLD.BAK", "D", 1, 1992, 12, 31}, {"NEW.BAK", "D", 1, 1993, 1, 1}, {"ZERO.BAK", "D", 1, 1993, 0, 9}},
       {"OLD.BAK", "ZERO.BAK"},
       true},
      {"the day plays no part", "/TOOLD=0393", {{"A.BAK", "D", 1, 1993, 2, 31}, {"B.BAK", "D", 1, 1993, 3, 0}}, {"A.BAK"}, true},
      {"month 13 makes every month of the year too old",
       "/TOOLD=1393",
       {{"JAN.BAK", "D", 1, 1993, 1, 1}, {"DEC.BAK", "D", 1, 1993, 12, 31}, {"NEXT.BAK", "D", 1, 1994, 1, 1}},
       {"JAN.BAK", "DEC.BAK"},
       true},
      {"month part 14 is newer than month 13", "/TOOLD=1393",
       {CatalogEntry::Packed("M14.BAK", "D", 1, EncodeCatalogDate(1993, 14, 1))}, {}, true},
      {"month 0 turns the filter off", "/TOOLD=0093",
       {{"A.BAK", "D", 1, 2000, 1, 1}, {"B.BAK", "D", 1, 1980, 1, 1}}, {"A.BAK", "B.BAK"}, false},
      {"year 1900 leaves nothing too old", "/TOOLD=0100",
       {{"A.BAK", "D", 1, 1980, 0, 0}, {"B.BAK", "D", 1, 1992, 1, 1}}, {}, true},
      {"negative date code is older", "/TOOLD=0181",
       {CatalogEntry::Packed("NEG.BAK", "D", 1, -100000)}, {"NEG.BAK"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings() = RunSettings{};
    Catalog(c.entries);
    console().Script(std::string(c.offered.size(), 'N'));
    EXPECT_TRUE(Run(std::string("*.BAK ") + c.option));  // every offer answered N
    EXPECT_EQ(Trimmed(23), "No files found !");
    for (size_t k = 0; k < c.offered.size(); ++k) {
      int row = 6 + int(k);
      EXPECT_EQ(Row(row, 11, 12), PadRight(c.offered[k], 12));
      EXPECT_EQ(Row(row, 24, 9), c.marked ? "(too old)" : std::string(9, ' '));
      EXPECT_EQ(Attr(row, 24), c.marked ? 0x0C : 0x0B);
    }
    EXPECT_EQ(Row(6 + int(c.offered.size()), 2, 78), std::string(78, '-'));
    EXPECT_EQ(console().ScriptRemaining(), 0u);
  }
}

TEST_F(SelectionPassTest, AnswersWriteTheSelectionFileByteForByte) {
  Catalog({
      {"LETTER.BAK", "DISK1", 10},
      {"MEMO    .BAK", std::string("di\0k2", 5), 20},
      {"SKIP.BAK", "DISK1", 30},
      {"TMP.BAK", "Disk3", 40},  // answers two masks, offered once
      {"NOTE.TXT", "DISK4", 50},
      {"LAST.BAK", "DISK5", 60},
      {"NEVER.BAK", "DISK6", 70},  // after the Q: not even read
  });
  console().Script("yYnYq");
  ASSERT_FALSE(Run("*.BAK =TMP"));
  EXPECT_EQ(Settings().selectedCount, 3u);
  std::string want;
  auto record = [&](const std::string& name, const std::string& label) {
    std::string r(25, '\0');
    r[0] = char(name.size());
    r.replace(1, name.size(), name);
    r[13] = char(label.size());
    r.replace(14, label.size(), label);
    want += r;
  };
  record("LETTER.BAK", "DISK1");
  record("MEMO.BAK", std::string("di\0k2", 5));
  record("TMP.BAK", "Disk3");
  EXPECT_EQ(SelectionFile(), want);
  // The offers: LETTER, MEMO, SKIP, TMP, LAST; then the separator.
  EXPECT_EQ(Row(6, 11, 12), "LETTER.BAK  ");
  EXPECT_EQ(Row(7, 11, 12), "MEMO.BAK    ");
  EXPECT_EQ(Row(9, 11, 12), "TMP.BAK     ");
  EXPECT_EQ(Row(10, 11, 12), "LAST.BAK    ");
  EXPECT_EQ(Row(11, 2, 78), std::string(78, '-'));
}

TEST_F(SelectionPassTest, LongStoredNameIsCutBeforeBlanksGo) {
  std::string bytes = CatalogBytes({{"AB  CD.TXTZZ", "D", 1}});
  bytes[0] = 20;  // the 8 bytes after the field must not be taken
  c_.Write("CATALOG/BOOKS.DTA", bytes);
  console().Script("Y");
  ASSERT_FALSE(Run("*.*"));
  EXPECT_EQ(Row(6, 11, 12), "ABCD.TXTZZ  ");
  ASSERT_EQ(ReadSelectionFile(c_.File("ZNR$$FIL.DSK")).size(), 1u);
  EXPECT_EQ(ReadSelectionFile(c_.File("ZNR$$FIL.DSK"))[0].fileName, "ABCD.TXTZZ");
}

TEST_F(SelectionPassTest, QuitAtTheFirstOfferEndsWithNoFilesFound) {
  Catalog({{"A.BAK", "DISK1", 1}, {"B.BAK", "DISK1", 1}});
  console().Script("q");
  ASSERT_TRUE(Run("*.BAK"));
  EXPECT_EQ(Row(7, 2, 78), std::string(78, '-'));  // the separator is still written
  EXPECT_EQ(Trimmed(23), "No files found !");
  EXPECT_EQ(Attr(23, 1), 0x0C);
  EXPECT_FALSE(c_.Exists("ZNR$$FIL.DSK"));
  EXPECT_FALSE(c_.Exists("ZNR$$VOL.DSK"));
  for (int r = 8; r <= 21; ++r) EXPECT_EQ(Row(r, 2, 78), std::string(78, ' ')) << "no restart warning, row " << r;
}

TEST_F(SelectionPassTest, NothingMatches) {
  Catalog({{"A.TXT", "DISK1", 1}});
  ASSERT_TRUE(Run("*.BAK"));
  EXPECT_EQ(Row(6, 2, 78), std::string(78, '-'));
  EXPECT_EQ(Settings().selectedCount, 0u);
  EXPECT_EQ(Trimmed(23), "No files found !");
}

TEST_F(SelectionPassTest, EmptyDatabaseOffersNothing) {
  c_.Write("CATALOG/BOOKS.DTA", "");
  ASSERT_TRUE(Run("*.*"));
  EXPECT_EQ(Row(6, 2, 78), std::string(78, '-'));
  EXPECT_EQ(Trimmed(23), "No files found !");
}

TEST_F(SelectionPassTest, DatabaseFailures) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  } cases[] = {
      {"database missing", [] {}},
      {"database read-only",
       [this] {
         Catalog({{"A.BAK", "D", 1}});
         ASSERT_EQ(dos::SetAttributes("C:\\CATALOG\\BOOKS.DTA", dos::kAttrReadOnly), dos::kOk);
       }},
      {"database is a directory", [this] { c_.MakeDir("CATALOG/BOOKS.DTA"); }},
      {"incomplete last record, after the whole ones",
       [this] {
         std::string bytes = CatalogBytes({{"A.BAK", "D", 1}, {"B.BAK", "D", 1}, {"C.BAK", "D", 1}});
         c_.Write("CATALOG/BOOKS.DTA", bytes.substr(0, 2 * 101 + 50));
         console().Script("YY");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(c_.File("CATALOG"));
    std::filesystem::remove_all(c_.File("ZNR$$FIL.DSK"));
    c_.MakeDir("CATALOG");
    Settings() = RunSettings{};
    c.prepare();
    ASSERT_TRUE(Run("*.BAK"));
    EXPECT_EQ(Trimmed(23), "Error on DTA-file");
    // A database that fails after the selection file was made leaves no
    // selection file either: the answers so far are not the whole choice.
    EXPECT_FALSE(c_.Exists("ZNR$$FIL.DSK"));
    // An error after the database phase: the restart warning is not shown
    // for an error text, and nothing was cleaned up.
    EXPECT_EQ(console().ScriptRemaining(), 0u);
  }
}

TEST_F(SelectionPassTest, SelectionFileCannotBeCreated) {
  Catalog({{"A.BAK", "D", 1}});
  c_.MakeDir("ZNR$$FIL.DSK");  // a directory is no pending restart
  ASSERT_TRUE(Run("*.BAK"));
  EXPECT_EQ(Trimmed(23), "Error on ZNR$$FIL.DSK file");
  EXPECT_EQ(Row(6, 2, 78), std::string(78, ' '));  // nothing offered
}

TEST_F(SelectionPassTest, SelectionRecordCannotBeWritten) {
  Catalog({{"A.BAK", "D", 1}, {"B.BAK", "D", 1}});
  // A first run tells which file operation writes the second record: the
  // last three operations are that write and the two closes.
  console().Script("YY");
  uint64_t writeAt = 0;
  SetCommandLine("/BASE=BOOKS /DRIVE=A *.BAK");
  ASSERT_FALSE(RunEnds([&] {
    SetUpScreen();
    ReadCommandLine();
    ChooseDatabaseAndDrive();
    faults::ResetDosOperationCount();
    SelectFiles();
    writeAt = faults::DosOperationCount() - 2;
  }));
  ASSERT_EQ(ReadSelectionFile(c_.File("ZNR$$FIL.DSK")).size(), 2u);

  for (bool shortWrite : {false, true}) {
    SCOPED_TRACE(shortWrite ? "disk full" : "write error");
    Settings() = RunSettings{};
    console().Script("YY");
    ASSERT_TRUE(RunEnds([&] {
      SetUpScreen();
      ReadCommandLine();
      ChooseDatabaseAndDrive();
      faults::ResetDosOperationCount();
      faults::SetDosFaultPlan({writeAt, dos::kWriteFault, shortWrite});
      SelectFiles();
    }));
    faults::SetDosFaultPlan({});
    EXPECT_EQ(Trimmed(23), "Error on ZNR$$FIL.DSK file");
    // Erased, so the next run offers the files again instead of resuming
    // from the first answer only.
    EXPECT_FALSE(c_.Exists("ZNR$$FIL.DSK"));
  }
}

}  // namespace
}  // namespace znr::test
