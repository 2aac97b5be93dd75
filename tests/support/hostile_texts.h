// Labels and names a hostile diskette, catalog or hand-edited file can hold,
// with the forms ZNR shows them in: the field of its line files (the
// journal, the quarantine's manifest, and every notice in a UTF-8 locale)
// and the form of a notice in the C locale. Shared by the tests of the line
// files, of znr's notices and of the companions' output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace znr::test {

struct HostileText {
  const char* name;
  std::string text;     // DOS text (code page 437)
  std::string field;    // as a line file holds it; a notice in a UTF-8 locale
  std::string cLocale;  // a notice in the C locale
};

inline const std::vector<HostileText>& HostileTexts() {
  using std::string_literals::operator""s;
  static const std::vector<HostileText> texts = {
      {"plain", "REPORT.DOC", "REPORT.DOC", "REPORT.DOC"},
      {"tab", "A\tB", "A\\x09B", "A\\x09B"},
      {"line feed", "A\nB", "A\\x0AB", "A\\x0AB"},
      {"carriage return", "A\rB", "A\\x0DB", "A\\x0DB"},
      {"NUL", "A\0B"s, "A\\x00B", "A\\x00B"},
      {"escape sequence", "\x1b[2J", "\\x1B[2J", "\\x1B[2J"},
      {"DEL", "A\x7F", "A\\x7F", "A\\x7F"},
      {"DOS path", "A:\\GONE.BAK", "A:\\GONE.BAK", "A:\\GONE.BAK"},
      {"backslash before x", "\\x41", "\\x5Cx41", "\\x5Cx41"},
      {"backslash at the end", "DIR\\", "DIR\\", "DIR\\"},
      {"two backslashes before x", "\\\\x", "\\\\x5Cx", "\\\\x5Cx"},
      {"code page 437", "\x8E" "RGER.TXT", "\xC3\x84RGER.TXT", "\\x8ERGER.TXT"},
      {"box drawing", "\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97", "\\xC9\\xCD\\xBB"},
      {"non-breaking space", "\xFF", "\xC2\xA0", "\\xFF"},
      {"blanks", "  DATA  ", "  DATA  ", "  DATA  "},
      {"empty", "", "", ""},
  };
  return texts;
}

// The first byte of text that must not reach a terminal or split a line
// (a control byte other than the tab and line end that separate fields
// and lines), or -1 when there is none.
inline int UnsafeByteIn(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return c;
  return -1;
}

}  // namespace znr::test
