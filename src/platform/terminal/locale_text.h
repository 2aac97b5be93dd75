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

// DOS text (code page 437) for the host to show in the locale named: control
// characters as \xNN and each other character in the locale's set, as the
// journal writes its fields (UTF-8; in another set the character's form
// there, or \xNN of its code when the set has none).
std::string DosTextForHost(std::string_view dosText, std::string_view locale);
// The same in the locale of the notices: for notices that show DOS names
// (labels, file names, DOS paths).
std::string NoticeText(std::string_view dosText);
// The locale of the notices, as the host settings give it (handed down by
// the set-up with the console); the C locale's until then.
void SetNoticeLocale(std::string_view locale);
// Host text for one line outside the screen: line ends at its end dropped,
// every other control character as \xNN, so that none can break the line or
// reach the terminal; the rest as it is.
std::string OneLineText(std::string_view hostText);

// The command-line arguments as code page 437, in place; returns a notice
// for each argument that had a character without a form there.
std::vector<std::string> ArgumentsToCp437(std::vector<std::string>& args, std::string_view locale);

}  // namespace znr::platform
