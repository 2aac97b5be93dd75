// The DOS codecs of ZNR's own host files: the folder name of a volume label,
// the DOS packed date and time and the attribute extended attribute. Each
// reads back what it wrote, and refuses what it never writes.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos/attrib_xattr.h"
#include "platform/dos/date_time.h"
#include "platform/dos/names.h"

namespace znr {
namespace {

using std::string_literals::operator""s;

// Two labels get one folder exactly when ZNR takes them for one diskette.
TEST(LabelFolderName, LookAlikeLabelsGetFoldersOfTheirOwn) {
  const struct {
    const char* name;
    // Held as std::string because one label contains a NUL, at which a C string would end.
    std::string a, b;
    // The expected answer for two separate checks: whether the folder names are equal and whether
    // the compared forms are. If the two ever disagreed, two diskettes could share a folder or one
    // could get two.
    bool sameDiskette;
  } cases[] = {
      {"leading blank", " DATA", "DATA", false},
      {"control byte first or last", "\x01" "DATA", "DATA\x01", false},
      {"case", "data", "DATA", true},
      {"trailing blanks", "DATA", "DATA       ", true},
      {"NUL as a blank", "DATA\0"s, "DATA ", true},
      {"inner blanks", "OLD  STUFF", "OLD STUFF", false},
      {"accented letter and its capital", "\x84" "RGER", "\x8E" "RGER", true},
      {"percent and its escape", "%25", "%", false},
      {"slash", "A/B", "A%2FB", false},
      {"leading dot", ".X", "%2EX", false},
      {"blank label and a blank", "", " ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fa = dos::LabelFolderName(c.a), fb = dos::LabelFolderName(c.b);
    EXPECT_EQ(fa == fb, c.sameDiskette) << fa << " / " << fb;
    EXPECT_EQ(dos::LabelComparedForm(c.a) == dos::LabelComparedForm(c.b), c.sameDiskette);
    // Each name has to work as one single component of a host path, so it is never empty, "." or
    // ".." and has no slash.
    for (const std::string& folder : {fa, fb}) {
      EXPECT_EQ(folder.find('/'), std::string::npos);
      EXPECT_NE(folder, ".");
      EXPECT_NE(folder, "..");
      EXPECT_FALSE(folder.empty());
      EXPECT_NE(folder.front(), ' ');
      // Printable ASCII only, so a control byte or an accented letter of the label cannot stand in
      // the folder name as it is.
      for (unsigned char ch : folder) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << folder;
    }
    std::string back;
    ASSERT_TRUE(dos::LabelFromFolderName(fa, back)) << fa;
    // What comes back is the compared form and not the label as given: "data" returns as "DATA"
    // padded with seven blanks to 11 bytes.
    EXPECT_EQ(back, dos::LabelComparedForm(c.a));
  }
}

TEST(LabelFolderName, ReadsBackOnlyTheNamesItMakes) {
  EXPECT_EQ(dos::LabelFolderName(" DATA"), "%20DATA");
  EXPECT_EQ(dos::LabelFolderName("disk1"), "DISK1");
  // Trailing blanks are dropped, but a blank label keeps one in escaped form, as its folder name
  // would otherwise be empty.
  EXPECT_EQ(dos::LabelFolderName("           "), "%20");
  // Each of these differs from what LabelFolderName would write: lower case, an escape for a
  // letter that needs none, a cut escape, a trailing blank, 12 characters, a bare leading dot and
  // an escape that is not hexadecimal. Refusing them leaves one folder name for each label.
  for (const char* other : {"disk1", "%41", "%2", "DATA%20", "ABCDEFGHIJKL", ".X", "%zz"}) {
    std::string out = "unchanged";
    EXPECT_FALSE(dos::LabelFromFolderName(other, out)) << other;
    EXPECT_EQ(out, "unchanged");
  }
}

TEST(DosDateTime, TextsInRangeAndNeverWrapped) {
  const struct {
    // The year is packed in 7 bits counted from 1980, so the last one is 1980 + 127 = 2107. The
    // year 2100 is no leap year, though it divides by 4.
    const char* date;
    bool ok;
  } dates[] = {
      {"1980-01-01", true},  {"2107-12-31", true},  {"1992-02-29", true},  {"2000-02-29", true},
      {"1993-02-29", false}, {"2100-02-29", false}, {"1992-13-01", false}, {"1992-00-10", false},
      {"1992-04-31", false}, {"1992-01-00", false}, {"1979-12-31", false}, {"2108-01-01", false},
      {"1992-3-5", false},   {"1992-03-05x", false}, {" 992-03-05", false}, {"", false},
  };
  for (const auto& c : dates) {
    // A value to recognise: a refused text must leave the caller's variable as it was.
    uint16_t date = 0xBEEF;
    EXPECT_EQ(dos::ParseDateText(c.date, date), c.ok) << c.date;
    if (c.ok) EXPECT_EQ((dos::DosDateTime{date, 0}.DateText()), c.date);
    else EXPECT_EQ(date, 0xBEEF) << c.date;
  }
  const struct {
    // Seconds are packed in steps of two, so 23:59:58 is the last time of a day, and an odd second
    // is refused and not rounded.
    const char* time;
    bool ok;
  } times[] = {
      {"00:00:00", true},  {"23:59:58", true},  {"14:05:20", true}, {"24:00:00", false}, {"25:00:00", false},
      {"12:60:00", false}, {"12:00:60", false}, {"12:00:01", false}, {"1:00:00", false},  {"12-00-00", false},
  };
  for (const auto& c : times) {
    uint16_t time = 0xBEEF;
    EXPECT_EQ(dos::ParseTimeText(c.time, time), c.ok) << c.time;
    if (c.ok) EXPECT_EQ((dos::DosDateTime{0, time}.TimeText()), c.time);
    else EXPECT_EQ(time, 0xBEEF) << c.time;
  }
  // Packed values that no field can give are seen as such.
  EXPECT_FALSE((dos::DosDateTime{uint16_t(12 << 9 | 13 << 5 | 1), 0}.DateValid()));
  // 0x21 is 1 << 5 | 1, the valid date 1980-01-01, so only the time can be wrong. Its hour field
  // has 5 bits and can hold 25, which no clock shows.
  EXPECT_FALSE((dos::DosDateTime{0x21, uint16_t(25 << 11)}.TimeValid()));
  EXPECT_TRUE((dos::DosDateTime{0x21, 0}.DateValid()));
}

TEST(DosDateTime, HostTimeBothWays) {
  uint16_t date = 0, time = 0;
  ASSERT_TRUE(dos::PackDate(1992, 3, 5, date));
  // The seconds are even, so the packing loses nothing and the way back can be compared exactly.
  ASSERT_TRUE(dos::PackTime(14, 5, 20, time));
  const long host = dos::DosTimeToHost(date, time);
  const dos::DosDateTime back = dos::DosDateTimeFromHost(host);
  EXPECT_EQ(back.date, date);
  EXPECT_EQ(back.time, time);
  EXPECT_EQ(back.Text(), "1992-03-05 14:05:20");
  // Before 1980 there is no DOS date: the first one stands for it.
  EXPECT_EQ(dos::DosDateTimeFromHost(0).Text(), "1980-01-01 00:00:00");
}

TEST(AttribXattr, UpperCaseHexAndEveryFormReadBack) {
  EXPECT_EQ(dos::AttribXattrText(0x22), "0x22");
  EXPECT_EQ(dos::AttribXattrText(0x2A), "0x2A");
  const struct {
    // Passed on with its size, so the NUL after "0x22" counts as a fifth byte, which the parser
    // accepts.
    std::string value;
    bool ok;
    // A text without 0x is read as decimal, so "34" gives 34, which is 0x22. "0x100" does not fit
    // into a byte and is refused, not cut down to 0.
    uint8_t attr;
  } cases[] = {
      {"0x22", true, 0x22}, {"0x2a", true, 0x2A}, {"0x2A", true, 0x2A}, {"34", true, 34},
      {"0x22\0"s, true, 0x22}, {"", false, 0}, {"0x100", false, 0}, {"junk", false, 0}, {"0x22 x", false, 0},
  };
  for (const auto& c : cases) {
    uint8_t attr = 0xEE;
    EXPECT_EQ(dos::ParseAttribXattr(c.value.data(), c.value.size(), attr), c.ok) << c.value;
    // A refused value leaves the 0xEE set before the call.
    EXPECT_EQ(attr, c.ok ? c.attr : 0xEE) << c.value;
  }
}

}  // namespace
}  // namespace znr
