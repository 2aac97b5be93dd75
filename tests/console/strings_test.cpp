// The string services of the toolkit, case by case.
#include "console/file_checks.h"
#include "console/strings.h"

#include "platform/dos/dos.h"
#include "test_env.h"

namespace znr::test {
namespace {

// Compares the text, number, date, time and path helpers, and the file queries, with tables of
// literal expectations. For the text helpers each call runs while its table is being built, so
// Check receives finished strings and only compares them. ParseWord and the file queries have
// tables of their own, because they answer with a bool, and their loops make the calls. The file
// queries also need entries created on drive C through the fixture before the loop runs.
struct TextCase {
  const char* name;
  std::string got;
  std::string want;
};

// EXPECT_EQ lets the remaining rows run after a mismatch, and the row's name in the message tells
// which one failed.
void Check(const std::vector<TextCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Results stop at 255 characters: padding "A" to 300 gives the "A" and 254 blanks. Centring halves
// the spare width and puts an odd blank on the right: "AB" in 5 leaves 3, split 1 and 2. The
// 60-character warning in 74 leaves 14, so 7 on each side.
TEST(Strings, PaddingAndRepeating) {
  Check({
      {"repeat", RepeatChar('-', 3), "---"},
      {"repeat none", RepeatChar('-', 0), ""},
      {"repeat negative", RepeatChar('-', -4), ""},
      {"repeat beyond 255", RepeatChar('x', 300), std::string(255, 'x')},
      {"pad right", PadRight("AB", 5), "AB   "},
      {"pad right longer unchanged", PadRight("ABCDEF", 3), "ABCDEF"},
      {"pad right to 0", PadRight("", 0), ""},
      {"pad left", PadLeft("12", 5), "   12"},
      {"pad left longer unchanged", PadLeft("-2147483648", 10), "-2147483648"},
      {"pad beyond 255 cut", PadRight("A", 300), "A" + std::string(254, ' ')},
      {"centre even", CentreText("AB", 6), "  AB  "},
      {"centre odd: the extra blank on the right", CentreText("AB", 5), " AB  "},
      {"centre warning line", CentreText("WARNING, ZNR$$FIL.DSK is left on disk, restart is possible !", 74),
       std::string(7, ' ') + "WARNING, ZNR$$FIL.DSK is left on disk, restart is possible !" + std::string(7, ' ')},
      {"centre longer unchanged", CentreText("ABCDEF", 4), "ABCDEF"},
  });
}

TEST(Strings, TrimCaseAndPaths) {
  // The first row passes the length 12 explicitly, since a plain literal would end at the NUL that
  // is to be trimmed. "\xFF" and "A" are separate literals because the hex escape would otherwise
  // take in the A as another digit.
  Check({
      {"trim blanks and controls", TrimBlanks(std::string("\t \x01 AB C \r\n\0", 12)), "AB C"},
      {"trim keeps inner", TrimBlanks("  a  b  "), "a  b"},
      {"trim all", TrimBlanks("   "), ""},
      {"trim keeps code 255", TrimBlanks("\xFF" "A"), "\xFF" "A"},
      {"upper ASCII", UpperCase("abc-XYZ-09"), "ABC-XYZ-09"},
      {"upper umlauts keep their capitals", UpperCase("\x81\x84\x94\x86\x91\xA4\x87\x82"),
       "\x9A\x8E\x99\x8F\x92\xA5\x80\x90"},
      {"upper accents without capitals lose them", UpperCase("\x83\x85\x88\x8A\x8D\x93\x97\x98\xA0\xA3"),
       "AAEEIOUYAU"},
      {"upper leaves graphics", UpperCase("\xB0\xCD\xE1"), "\xB0\xCD\xE1"},
      {"add backslash", AddBackslash("C:\\CAT"), "C:\\CAT\\"},
      {"add backslash after colon: none", AddBackslash("C:"), "C:"},
      {"add backslash after backslash: none", AddBackslash("C:\\"), "C:\\"},
      {"add backslash to empty: none", AddBackslash(""), ""},
      {"force extension replaces", ForceExtension("C:\\CAT\\BOOKS.XYZ", "DTA"), "C:\\CAT\\BOOKS.DTA"},
      {"force extension adds", ForceExtension("C:\\CAT\\BOOKS", "DTA"), "C:\\CAT\\BOOKS.DTA"},
      {"force extension: a dot in a directory is not one", ForceExtension("C:\\CAT.OLD\\BOOKS", "DTA"),
       "C:\\CAT.OLD\\BOOKS.DTA"},
      {"force extension after drive", ForceExtension("A:X.Y", "DTA"), "A:X.DTA"},
      {"force extension on an empty extension", ForceExtension("BOOKS.", "DTA"), "BOOKS.DTA"},
      {"number", NumberToText(1234567), "1234567"},
      {"negative number", NumberToText(-5), "-5"},
      {"zero", NumberToText(0), "0"},
  });
}

// Overflow is not a failure: the value wraps modulo 65536, so 70000 gives 4464, -1 gives 65535 and
// -$10 gives 65520. Blanks around the number are accepted, but blanks inside it are not, and a
// sign or $ without digits fails.
TEST(Strings, ParseWord) {
  struct Case {
    const char* text;
    bool ok;
    uint16_t value;
  } cases[] = {
      {"93", true, 93},
      {"01", true, 1},
      {" 12 ", true, 12},
      {"+7", true, 7},
      {"-1", true, 65535},
      {"65535", true, 65535},
      {"65536", true, 0},
      {"70000", true, 4464},
      {"$FF", true, 255},
      {"$ff", true, 255},
      {"-$10", true, 65520},
      {"", false, 0},
      {"  ", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"AB", false, 0},
      {"1 2", false, 0},
      {"9A", false, 0},
      {"$G", false, 0},
      {"1.5", false, 0},
  };
  for (const auto& c : cases) {
    // Set afresh for each row to a value that no row expects, so a failed parse that wrote even a
    // 0 would show.
    uint16_t v = 4242;
    EXPECT_EQ(ParseWord(c.text, v), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(v, c.ok ? c.value : 4242) << "'" << c.text << "' (unchanged on failure)";
  }
}

// The date arguments come as day, month, year, so 5, 3, 1992 prints as 03/05/92. A capital first
// letter turns the leading zero into a blank, and a t in the picture switches to the 12-hour
// clock: 14:05 becomes " 2:05p" and hour 0 becomes 12 with an a.
TEST(Strings, DatePictures) {
  Check({
      {"mm/dd/yy", FormatDate("mm/dd/yy", 5, 3, 1992), "03/05/92"},
      {"Mm/dd/yy leading blank", FormatDate("Mm/dd/yy", 5, 3, 1992), " 3/05/92"},
      {"Mm/dd/yy two-digit month", FormatDate("Mm/dd/yy", 30, 11, 2001), "11/30/01"},
      {"year 2005", FormatDate("mm/dd/yy", 1, 1, 2005), "01/01/05"},
      {"month 13, day 0 as they come", FormatDate("mm/dd/yy", 0, 13, 1990), "13/00/90"},
      {"four-digit year", FormatDate("dd.mm.yyyy", 31, 12, 1999), "31.12.1999"},
      {"Dd leading blank day", FormatDate("Dd/mm", 7, 10, 1992), " 7/10"},
      {"other characters copied", FormatDate("[mm-dd]", 2, 4, 1992), "[04-02]"},
      {"time Hh:mmt afternoon", FormatTime("Hh:mmt", 14, 5), " 2:05p"},
      {"time midnight", FormatTime("Hh:mmt", 0, 0), "12:00a"},
      {"time noon", FormatTime("Hh:mmt", 12, 0), "12:00p"},
      {"time morning", FormatTime("Hh:mmt", 9, 59), " 9:59a"},
      {"time late evening", FormatTime("Hh:mmt", 23, 59), "11:59p"},
      {"time 24 hours without t", FormatTime("hh:mm", 14, 5), "14:05"},
      {"time Hh without t", FormatTime("Hh:mm", 7, 30), " 7:30"},
  });
}

// Adds nothing to its base, but gives these tests their own suite name, as GoogleTest does not let
// TEST and TEST_F share one.
class FileStringsTest : public ZnrTest {};

TEST_F(FileStringsTest, FileExistsAndIsDirectory) {
  c_.MakeDir("DIR");
  c_.Write("FILE.TXT", "x");
  c_.Write("HIDDEN.TXT", "x");
  // Asserted, because without the attribute the hidden-file row would pass as an ordinary file and
  // prove nothing.
  ASSERT_EQ(dos::SetAttributes("C:\\HIDDEN.TXT", dos::kAttrHidden), dos::kOk);
  struct Case {
    const char* path;
    // A directory does not count as an existing file, so no row has both true; a missing path or
    // drive has both false.
    bool exists, isDirectory;
  } cases[] = {
      {"C:\\FILE.TXT", true, false}, {"file.txt", true, false},  {"C:\\HIDDEN.TXT", true, false},
      {"C:\\DIR", false, true},      {"C:\\DIR\\", false, true}, {"C:\\", false, true},
      {"C:\\NONE.TXT", false, false}, {"", false, false},        {"Q:\\", false, false},
      {"C:\\FILE.TXT\\X", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
    EXPECT_EQ(IsDirectory(c.path), c.isDirectory) << c.path;
  }
  // Must come after the loop, whose relative "file.txt" row depends on the current directory.
  // Starting from \DIR also exposes a query that changes directory to test a path and does not
  // change back.
  ASSERT_EQ(dos::ChangeDirectory("C:\\DIR"), dos::kOk);
  EXPECT_TRUE(IsDirectory("C:\\"));
  EXPECT_EQ(dos::CurrentDirectory('C'), "\\DIR");  // left as it was
}

}  // namespace
}  // namespace znr::test
