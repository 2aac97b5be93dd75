// The field of a line file (journal, quarantine manifest) and the notices
// outside the screen: hostile texts read back as written, and nothing that
// is never written is read.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/terminal/field_text.h"
#include "platform/terminal/locale_text.h"
#include "hostile_texts.h"

namespace znr {
namespace {

using test::HostileText;
using test::HostileTexts;

TEST(FieldText, HostileTextsRoundTrip) {
  for (const HostileText& c : HostileTexts()) {
    SCOPED_TRACE(c.name);
    std::string field = platform::EncodeTextField(c.text);
    EXPECT_EQ(field, c.field);
    EXPECT_EQ(field.find_first_of("\t\n\r"), std::string::npos);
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
  EXPECT_EQ(platform::DosTextForHost("\x8E" "RGER\n\x1B[2J", "C"), "\\x8ERGER\\x0A\\x1B[2J");
  EXPECT_EQ(platform::OneLineText("/home/\xC3\x84rger\nlog\r\n"), "/home/\xC3\x84rger\\x0Alog");
}

TEST(FieldText, EveryByteRoundTripsAndNoTwoTextsShareAField) {
  std::set<std::string> fields;
  for (int a = 0; a < 256; ++a) {
    for (int b : {int('x'), int('\\'), int('A'), 0x80}) {
      std::string text{char(a), char(b)};
      std::string field = platform::EncodeTextField(text);
      std::string back;
      ASSERT_TRUE(platform::DecodeTextField(field, back)) << a << " " << b;
      EXPECT_EQ(back, text) << a << " " << b;
      EXPECT_TRUE(fields.insert(field).second) << "two texts give " << field;
    }
  }
}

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

}  // namespace
}  // namespace znr
