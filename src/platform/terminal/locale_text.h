// Host text in the locale's character set, as a DOS program takes it: code
// page 437, through the same table that the screen draws with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace znr::platform {

// Stands for a character that has no code page 437 form. It is part of no
// DOS file name (nor of a DOS command line, where it is the pipe), so a
// mask that holds it matches no catalogued name.
constexpr char kNoCp437Form = '|';

// The code-page-437 code of a character shown as a printable glyph, -1 for
// none. Control codes and the glyphs that stand in for them are not text.
int UnicodeToCp437(char32_t cp);

struct Cp437Text {
  std::string text;                  // code page 437
  std::vector<std::string> missing;  // characters (as given) without a form there
};
// Text in the character set of the locale named (as the host settings
// give it: UTF-8, the C locale's
// ASCII, or another installed locale's set) as code page 437; each
// character without a form there, and each byte that is no character of
// the set, becomes kNoCp437Form.
Cp437Text LocaleTextToCp437(std::string_view text, std::string_view locale);

// The command-line arguments as code page 437, in place; returns a notice
// for each argument that had a character without a form there.
std::vector<std::string> ArgumentsToCp437(std::vector<std::string>& args, std::string_view locale);

}  // namespace znr::platform
