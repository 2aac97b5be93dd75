/*
 * Carries DOS text through a UTF-8 text field and back. Printable ASCII stays as it is, bytes from
 * 0x80 become UTF-8, and control bytes become \x with two hex digits. The decoder reverses this
 * and refuses raw control bytes and malformed sequences.
 */
#include "platform/terminal/field_text.h"

#include "platform/terminal/cp437.h"
#include "platform/terminal/locale_text.h"

namespace znr::platform {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One UTF-8 character at the start of s (2 or 3 bytes: code page 437 has
// nothing beyond U+FFFF); its length, or 0 when it is not one.
size_t Utf8Character(std::string_view s, char32_t& cp) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto follows = [&](size_t i) { return i < s.size() && (at(i) & 0xC0) == 0x80; };
  if ((at(0) & 0xE0) == 0xC0 && follows(1)) {
    cp = char32_t(at(0) & 0x1F) << 6 | char32_t(at(1) & 0x3F);
    // Refuses overlong forms: C1 81 would give 0x41, which fits in one byte, so the result is 0.
    return cp >= 0x80 ? 2 : 0;
  }
  if ((at(0) & 0xF0) == 0xE0 && follows(1) && follows(2)) {
    cp = char32_t(at(0) & 0x0F) << 12 | char32_t(at(1) & 0x3F) << 6 | char32_t(at(2) & 0x3F);
    return cp >= 0x800 ? 3 : 0;
  }
  return 0;
}

}  // namespace

std::string EncodeTextField(std::string_view dosText) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string field;
  field.reserve(dosText.size());
  for (size_t i = 0; i < dosText.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(dosText[i]);
    // A backslash is escaped only before an x, where the decoder would take it for an escape: the
    // text \x comes out as \x5Cx, while D:\TOOLS stays as it is.
    bool escaped = c < 0x20 || c == 0x7F || (c == '\\' && i + 1 < dosText.size() && dosText[i + 1] == 'x');
    if (escaped) {
      field += "\\x";
      field += kHex[c >> 4];
      field += kHex[c & 15];
    } else if (c < 0x80) {
      field += char(c);
    } else {
      AppendUtf8(field, Cp437ToUnicode(c));
    }
  }
  return field;
}

bool DecodeTextField(std::string_view field, std::string& out) {
  std::string text;
  text.reserve(field.size());
  for (size_t i = 0; i < field.size();) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    if (c == '\\' && i + 1 < field.size() && field[i + 1] == 'x') {
      // A field cut off inside an escape, such as \x4, leaves a digit at -1 and is refused.
      int high = i + 2 < field.size() ? HexValue(field[i + 2]) : -1;
      int low = i + 3 < field.size() ? HexValue(field[i + 3]) : -1;
      if (high < 0 || low < 0) return false;
      text += char(high << 4 | low);
      i += 4;
    } else if (c < 0x20 || c == 0x7F) {
      return false;
    } else if (c < 0x80) {
      text += char(c);
      ++i;
    } else {
      char32_t cp = 0;
      size_t n = Utf8Character(field.substr(i), cp);
      int code = n ? UnicodeToCp437(cp) : -1;
      // Covers the -1 of a malformed sequence as well as codes below 0x80, which the encoder
      // writes as ASCII or as an escape.
      if (code < 0x80) return false;
      text += char(code);
      i += n;
    }
  }
  // The result is handed over only here, so a false return leaves the caller's string unchanged.
  out = std::move(text);
  return true;
}

}  // namespace znr::platform
