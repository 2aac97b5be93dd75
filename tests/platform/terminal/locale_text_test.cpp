// Host text in the locale's character set as code page 437: what a DOS
// program gets for the command line typed on the host.
#include "platform/terminal/locale_text.h"

#include <gtest/gtest.h>

namespace znr::platform {
namespace {

// Each row converts one string under one locale and checks both results: the text, and the list of
// what had no form. A character without a form becomes one `|`, however many bytes it took, while
// a byte that does not decode becomes a `|` of its own. So the overlong slash, two bytes, gives
// `||` and two entries, and U+1F600, four bytes, gives one.
TEST(LocaleText, ToCodePage437) {
  struct {
    const char* name;
    const char* locale;
    std::string in;
    std::string want;
    std::vector<std::string> missing;
  } cases[] = {
      {"ASCII unchanged", "C.UTF-8", "*.BAK /BASE=X", "*.BAK /BASE=X", {}},
      {"accented letters", "C.UTF-8", "\u00C4\u00E4\u00C9\u00E9\u00DC\u00FC\u00D1\u00F1", "\x8E\x84\x90\x82\x9A\x81\xA5\xA4", {}},
      {"line drawing and the shade", "en_US.UTF-8", "\u2552\u2591\u00A0", "\xD5\xB0\xFF", {}},
      {"no code page 437 form", "C.UTF-8", "A\u0141B\u20AC", "A|B|", {"\u0141", "\u20AC"}},
      {"a character outside the BMP", "C.UTF-8", "\U0001F600.TXT", "|.TXT", {"\U0001F600"}},
      {"bytes that are no UTF-8", "C.UTF-8", "A\xC3(\xFF", "A|(|", {"byte 0xC3", "byte 0xFF"}},
      {"overlong form of a slash", "C.UTF-8", "\xC0\xAF", "||", {"byte 0xC0", "byte 0xAF"}},
      {"a glyph that stands for a control code", "C.UTF-8", "\u263A", "|", {"\u263A"}},
      {"control codes pass", "C.UTF-8", "A\tB", "A\tB", {}},
      {"C locale: ASCII only", "C", "A\xC4", "A|", {"byte 0xC4"}},
      {"no locale: ASCII only", "", "\xC3\x84", "||", {"byte 0xC3", "byte 0x84"}},
  };
  for (const auto& c : cases) {
    Cp437Text got = LocaleTextToCp437(c.in, c.locale);
    EXPECT_EQ(got.text, c.want) << c.name;
    EXPECT_EQ(got.missing, c.missing) << c.name;
  }
}

// The arguments are rewritten in place, in their old order and number; the notices come back
// separately, one here for the single argument that lost a character.
TEST(LocaleText, ArgumentsWithoutAFormGetANotice) {
  std::vector<std::string> args = {"\u00C4*.*", "=\u0141", "/BASE=X"};
  std::vector<std::string> notices = ArgumentsToCp437(args, "C.UTF-8");
  EXPECT_EQ(args, (std::vector<std::string>{"\x8E*.*", "=|", "/BASE=X"}));
  ASSERT_EQ(notices.size(), 1u);
  // The notice quotes the argument as it was typed, in UTF-8, and not the converted `=|`.
  EXPECT_NE(notices[0].find("\"=\u0141\""), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("matches nothing"), std::string::npos) << notices[0];
}

}  // namespace
}  // namespace znr::platform
