// The codecs of ZNR's own host files: the field of a line file (journal,
// quarantine manifest), the folder name of a volume label, the DOS packed
// date and time and the attribute extended attribute. Each reads back what
// it wrote, and refuses what it never writes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/dos/attrib_xattr.h"
#include "platform/dos/date_time.h"
#include "platform/dos/names.h"
#include "platform/terminal/field_text.h"
#include "platform/terminal/locale_text.h"
#include "hostile_texts.h"

namespace znr {
namespace {

using std::string_literals::operator""s;

using test::HostileText;
using test::HostileTexts;

// Each hostile text is checked in both directions: the field must match the text listed for it,
// and decoding that field must give the original bytes back.
TEST(FieldText, HostileTextsRoundTrip) {
  for (const HostileText& c : HostileTexts()) {
    SCOPED_TRACE(c.name);
    std::string field = platform::EncodeTextField(c.text);
    EXPECT_EQ(field, c.field);
    // In the journal a tab parts the fields and a line feed ends the record, so one raw tab or
    // line break in a field would shift or split the line it stands in.
    EXPECT_EQ(field.find_first_of("\t\n\r"), std::string::npos);
    // The starting value differs from what is expected, so a decoder that returns true without
    // writing its result is caught.
    std::string back = "unchanged";
    ASSERT_TRUE(platform::DecodeTextField(field, back));
    EXPECT_EQ(back, c.text);
  }
}

// Notices outside the screen show the same texts as the journal does: in a
// UTF-8 locale exactly the field; in an ASCII locale the same with each
// character beyond ASCII as \xNN of its code. Never a control byte.
TEST(FieldText, NoticesShowHostileTextsAsTheJournalDoes) {
  for (const HostileText& c : HostileTexts()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::DosTextForHost(c.text, "C.UTF-8"), c.field);
    for (const char* ascii : {"C", "", "xx_XX.NOT-INSTALLED"}) {
      std::string shown = platform::DosTextForHost(c.text, ascii);
      EXPECT_EQ(shown, c.cLocale) << ascii;
      for (unsigned char b : shown) EXPECT_TRUE(b >= 0x20 && b < 0x7F) << ascii << ": " << shown;
    }
  }
  // The byte 0x8E is beyond ASCII and appears as \x8E, the code of the DOS byte itself. The line
  // feed and the escape byte become \x0A and \x1B, so the screen-clearing sequence is shown as
  // text and not carried out.
  EXPECT_EQ(platform::DosTextForHost("\x8E" "RGER\n\x1B[2J", "C"), "\\x8ERGER\\x0A\\x1B[2J");
  // The input here is already UTF-8, so its two-byte letter stays as it is. The inner line feed is
  // escaped, while the line end at the very end is dropped.
  EXPECT_EQ(platform::OneLineText("/home/\xC3\x84rger\nlog\r\n"), "/home/\xC3\x84rger\\x0Alog");
}

// Tries 256 first bytes with four second bytes, 1024 texts in all. The second byte is chosen to
// confuse a decoder: a backslash could start another escape, and 'A' is also a hex digit, so 0x01
// followed by 'A' must not be read as one longer escape.
TEST(FieldText, EveryByteRoundTripsAndNoTwoTextsShareAField) {
  std::set<std::string> fields;
  for (int a = 0; a < 256; ++a) {
    for (int b : {int('x'), int('\\'), int('A'), 0x80}) {
      std::string text{char(a), char(b)};
      std::string field = platform::EncodeTextField(text);
      std::string back;
      ASSERT_TRUE(platform::DecodeTextField(field, back)) << a << " " << b;
      EXPECT_EQ(back, text) << a << " " << b;
      // The insertion reports false when the field is already in the set, which would mean that
      // two different texts can't be told apart once written.
      EXPECT_TRUE(fields.insert(field).second) << "two texts give " << field;
    }
  }
}

// The decoder accepts only what the encoder gives. The overlong case C1 81 would work out to (1 <<
// 6) | 1 = 0x41, a second spelling of 'A', and accepting it would let two fields stand for one
// text.
TEST(FieldText, FieldsNoTextGivesAreRefused) {
  const struct {
    const char* name;
    std::string field;
  } cases[] = {
      {"raw tab", "A\tB"},         {"raw control byte", "A\x01"},
      {"escape cut short", "A\\x4"}, {"escape without digits", "\\xZZ"},
      {"lone UTF-8 byte", "\xC3"},   {"UTF-8 of no code page 437 character", "\xE2\x82\xAC"},
      {"overlong UTF-8", "\xC1\x81"},
  };
  for (const auto& c : cases) {
    std::string out = "unchanged";
    EXPECT_FALSE(platform::DecodeTextField(c.field, out)) << c.name;
    EXPECT_EQ(out, "unchanged") << c.name;
  }
}

// Two labels get one folder exactly when ZNR takes them for one diskette.
TEST(LabelFolderName, LookAlikeLabelsGetFoldersOfTheirOwn) {
  const struct {
    const char* name;
    std::string a, b;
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
    // Labels that mean one diskette must share a folder, and others must not, or the files of two
    // diskettes would mix. The compared form has to agree with the folder names in every row.
    const std::string fa = dos::LabelFolderName(c.a), fb = dos::LabelFolderName(c.b);
    EXPECT_EQ(fa == fb, c.sameDiskette) << fa << " / " << fb;
    EXPECT_EQ(dos::LabelComparedForm(c.a) == dos::LabelComparedForm(c.b), c.sameDiskette);
    // The folder name becomes one part of a host path. A slash, an empty name, "." or ".." would
    // lead to another directory.
    for (const std::string& folder : {fa, fb}) {
      EXPECT_EQ(folder.find('/'), std::string::npos);
      EXPECT_NE(folder, ".");
      EXPECT_NE(folder, "..");
      EXPECT_FALSE(folder.empty());
      EXPECT_NE(folder.front(), ' ');
      for (unsigned char ch : folder) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << folder;
    }
    // What comes back is the compared form and not the label as given: "data" is stored under DATA
    // and reads back as "DATA".
    std::string back;
    ASSERT_TRUE(dos::LabelFromFolderName(fa, back)) << fa;
    EXPECT_EQ(back, dos::LabelComparedForm(c.a));
  }
}

TEST(LabelFolderName, ReadsBackOnlyTheNamesItMakes) {
  EXPECT_EQ(dos::LabelFolderName(" DATA"), "%20DATA");
  EXPECT_EQ(dos::LabelFolderName("disk1"), "DISK1");
  // A label of blanks only would leave an empty folder name, so a single escaped blank stands for
  // it.
  EXPECT_EQ(dos::LabelFolderName("           "), "%20");
  // Each of these could be decoded by a lenient reader but isn't what the encoder writes: lower
  // case, an escape for a plain letter, a cut escape, a trailing blank, or twelve characters where
  // a label has eleven.
  for (const char* other : {"disk1", "%41", "%2", "DATA%20", "ABCDEFGHIJKL", ".X", "%zz"}) {
    std::string out = "unchanged";
    EXPECT_FALSE(dos::LabelFromFolderName(other, out)) << other;
    EXPECT_EQ(out, "unchanged");
  }
}

TEST(DosDateTime, TextsInRangeAndNeverWrapped) {
  const struct {
    const char* date;
    bool ok;
  } dates[] = {
      {"1980-01-01", true},  {"2107-12-31", true},  {"1992-02-29", true},  {"2000-02-29", true},
      {"1993-02-29", false}, {"2100-02-29", false}, {"1992-13-01", false}, {"1992-00-10", false},
      {"1992-04-31", false}, {"1992-01-00", false}, {"1979-12-31", false}, {"2108-01-01", false},
      {"1992-3-5", false},   {"1992-03-05x", false}, {" 992-03-05", false}, {"", false},
  };
  for (const auto& c : dates) {
    // The marker value shows that a refused text leaves the output alone.
    uint16_t date = 0xBEEF;
    EXPECT_EQ(dos::ParseDateText(c.date, date), c.ok) << c.date;
    if (c.ok) EXPECT_EQ((dos::DosDateTime{date, 0}.DateText()), c.date);
    else EXPECT_EQ(date, 0xBEEF) << c.date;
  }
  // DOS keeps seconds in steps of two, so 12:00:01 can't be stored exactly and is refused rather
  // than rounded; 23:59:58 is the last time of a day.
  const struct {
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
  // The hour has five bits and can hold up to 31, so 25 fits the field but is no hour. The date
  // 0x21 is 1 << 5 | 1, the first of January 1980.
  EXPECT_FALSE((dos::DosDateTime{0x21, uint16_t(25 << 11)}.TimeValid()));
  EXPECT_TRUE((dos::DosDateTime{0x21, 0}.DateValid()));
}

TEST(DosDateTime, HostTimeBothWays) {
  uint16_t date = 0, time = 0;
  ASSERT_TRUE(dos::PackDate(1992, 3, 5, date));
  ASSERT_TRUE(dos::PackTime(14, 5, 20, time));
  // The host value itself isn't compared, only that it leads back to the same packed pair: 12 << 9
  // | 3 << 5 | 5 = 0x1865 and 14 << 11 | 5 << 5 | 10 = 0x70AA.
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
    std::string value;
    bool ok;
    uint8_t attr;
  } cases[] = {
      {"0x22", true, 0x22}, {"0x2a", true, 0x2A}, {"0x2A", true, 0x2A}, {"34", true, 34},
      {"0x22\0"s, true, 0x22}, {"", false, 0}, {"0x100", false, 0}, {"junk", false, 0}, {"0x22 x", false, 0},
  };
  for (const auto& c : cases) {
    uint8_t attr = 0xEE;
    // The value is passed with its length, so the closing NUL in one of the rows counts as a fifth
    // byte and must be tolerated. A value without the 0x prefix is read as decimal: "34" gives 34,
    // which is 0x22.
    EXPECT_EQ(dos::ParseAttribXattr(c.value.data(), c.value.size(), attr), c.ok) << c.value;
    EXPECT_EQ(attr, c.ok ? c.attr : 0xEE) << c.value;
  }
}

}  // namespace
}  // namespace znr
