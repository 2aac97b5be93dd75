// Code page 437 as the screen shows it: the characters ZNR draws, each with
// its Unicode value written out by hand (not taken from the table under test).
#include <gtest/gtest.h>

#include "platform/terminal/virtual_console.h"

namespace znr::platform {
namespace {

TEST(CodePage437, TheCharactersOfTheScreens) {
  struct {
    const char* name;
    uint8_t code;
    char32_t unicode;
  } cases[] = {
      {"marker", 16, 0x25BA},
      {"arrow up", 24, 0x2191},
      {"arrow down", 25, 0x2193},
      {"light shade", 176, 0x2591},
      {"medium shade", 177, 0x2592},
      {"dark shade", 178, 0x2593},
      {"frame: single vertical", 179, 0x2502},
      {"frame: top right, double across", 184, 0x2555},
      {"frame: bottom right, double across", 190, 0x255B},
      {"frame: double horizontal", 205, 0x2550},
      {"frame: bottom left, double across", 212, 0x2558},
      {"frame: top left, double across", 213, 0x2552},
      {"plain ASCII stays", 'A', U'A'},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUnicode(c.code), c.unicode) << c.name << " (" << int(c.code) << ")";
  // The top of a title box, as UTF-8 bytes.
  EXPECT_EQ(Cp437ToUtf8("\xD5\xCD\xB8"), "\xE2\x95\x92\xE2\x95\x90\xE2\x95\x95");
}

}  // namespace
}  // namespace znr::platform
