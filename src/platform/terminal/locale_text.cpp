/*
 * Converts text between a locale's character set and code page 437, and makes host text fit one
 * line. On the way in, Decode splits the text into characters with the bytes they took, and
 * LocaleTextToCp437 looks each one up in a table reversed from Cp437ToUnicode. On the way out,
 * EncodeTextField gives a field of ASCII and UTF-8, which is written again character by character
 * when the locale is not UTF-8.
 */
#include "platform/terminal/locale_text.h"

#include <locale.h>
#include <wchar.h>

#include <climits>
#include <cstring>
#include <map>

#include "platform/terminal/cp437.h"
#include "platform/terminal/field_text.h"
#include "platform/terminal/tty.h"

namespace znr::platform {
namespace {
const std::map<char32_t, uint8_t>& ReverseTable() {
  static const std::map<char32_t, uint8_t> table = [] {
    std::map<char32_t, uint8_t> t;
    // Counting down lets the lowest code win where two codes share a character, as a later
    // assignment replaces an earlier one. The loop stops at 0x20, so the control codes add no
    // entries.
    for (int c = 255; c >= 0x20; --c) t[Cp437ToUnicode(uint8_t(c))] = uint8_t(c);
    return t;
  }();
  return table;
}

bool IsCLocale(std::string_view locale) { return locale.empty() || locale == "C" || locale == "POSIX"; }

// The next character of UTF-8 text at i, advancing i; -1 for a byte that
// starts no valid sequence (i then passes that byte only).
long NextUtf8(std::string_view s, size_t& i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
  // byte such as 0xA9 fits no case and gives 0.
  int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + size_t(length) > s.size()) {
    ++i;
    return -1;
  }
  // The mask clears the length bits: for C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 is 0xE9.
  long cp = length == 1 ? b : b & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    unsigned char c = static_cast<unsigned char>(s[i + size_t(k)]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // The least value each length may carry: C0 80 would decode to 0, below 0x80, and is refused as
  // overlong.
  static const long kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += size_t(length);
  return cp;
}

// One character: its code point (-1 when the bytes are none) and the bytes
// it took.
struct Decoded {
  long cp;
  std::string bytes;
};

std::vector<Decoded> Decode(std::string_view text, std::string_view locale) {
  std::vector<Decoded> out;
  if (LocaleIsUtf8(locale)) {
    for (size_t i = 0; i < text.size();) {
      size_t start = i;
      long cp = NextUtf8(text, i);
      out.push_back({cp, std::string(text.substr(start, i - start))});
    }
    return out;
  }
  locale_t loc = IsCLocale(locale) ? locale_t(0) : newlocale(LC_CTYPE_MASK, std::string(locale).c_str(), locale_t(0));
  if (loc == locale_t(0)) {
    // The C locale (or one that is not installed): ASCII only.
    for (unsigned char c : text) out.push_back({c < 0x80 ? long(c) : -1, std::string(1, char(c))});
    return out;
  }
  // mbrtowc reads the thread's current locale, so that is switched for the loop. It must be put
  // back before freelocale, as a locale in use may not be freed.
  locale_t old = uselocale(loc);
  mbstate_t state{};
  for (size_t i = 0; i < text.size();) {
    wchar_t wc = 0;
    size_t n = mbrtowc(&wc, text.data() + i, text.size() - i, &state);
    // A NUL returns 0 and would leave i where it is, so it is stepped over as one byte, like a bad
    // or cut-off sequence. The state is cleared because an error leaves it undefined.
    if (n == size_t(-1) || n == size_t(-2) || n == 0) {
      out.push_back({-1, std::string(1, text[i])});
      state = mbstate_t{};
      ++i;
      continue;
    }
    out.push_back({long(wc), std::string(text.substr(i, n))});
    i += n;
  }
  uselocale(old);
  freelocale(loc);
  return out;
}

std::string Shown(const std::string& bytes, long cp) {
  if (cp >= 0x20) return bytes;
  std::string s;
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char b : bytes) {
    s += "byte 0x";
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}
}  // namespace

int UnicodeToCp437(char32_t cp) {
  if (cp < 0x20) return -1;
  auto it = ReverseTable().find(cp);
  return it == ReverseTable().end() ? -1 : it->second;
}

Cp437Text LocaleTextToCp437(std::string_view text, std::string_view locale) {
  Cp437Text result;
  for (const Decoded& d : Decode(text, locale)) {
    // Control codes pass unchanged: they separate the words of a command line.
    int code = d.cp >= 0 && d.cp < 0x20 ? int(d.cp) : d.cp < 0 ? -1 : UnicodeToCp437(char32_t(d.cp));
    if (code < 0) {
      // One mark stands for the whole character: "€5" in UTF-8 becomes "|5", with the euro sign's
      // three bytes as one entry in missing.
      result.text += kNoCp437Form;
      result.missing.push_back(Shown(d.bytes, d.cp));
    } else {
      result.text += char(code);
    }
  }
  return result;
}

namespace {
void AppendHexEscape(std::string& out, int code) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[(code >> 4) & 15];
  out += kHex[code & 15];
}
}  // namespace

std::string DosTextForHost(std::string_view dosText, std::string_view locale) {
  std::string field = EncodeTextField(dosText);
  if (LocaleIsUtf8(locale)) return field;
  // The field is ASCII and UTF-8 forms of code page 437 characters.
  locale_t loc = IsCLocale(locale) ? locale_t(0) : newlocale(LC_CTYPE_MASK, std::string(locale).c_str(), locale_t(0));
  locale_t old = loc ? uselocale(loc) : locale_t(0);
  std::string out;
  for (size_t i = 0; i < field.size();) {
    long cp = NextUtf8(field, i);
    if (cp >= 0 && cp < 0x80) {
      out += char(cp);
      continue;
    }
    char bytes[MB_LEN_MAX];
    mbstate_t state{};
    // Without loc the character falls to the escape below: é, code 0x82, is written as \x82.
    size_t n = loc && cp > 0 ? wcrtomb(bytes, wchar_t(cp), &state) : size_t(-1);
    if (n != size_t(-1)) {
      out.append(bytes, n);
    } else {
      int code = cp > 0 ? UnicodeToCp437(char32_t(cp)) : -1;
      AppendHexEscape(out, code < 0 ? '?' : code);
    }
  }
  if (loc) {
    uselocale(old);
    freelocale(loc);
  }
  return out;
}

namespace {
std::string noticeLocale;
}  // namespace

std::string NoticeText(std::string_view dosText) { return DosTextForHost(dosText, noticeLocale); }
void SetNoticeLocale(std::string_view locale) { noticeLocale = std::string(locale); }

std::string OneLineText(std::string_view hostText) {
  // Line ends at its end only end the line.
  while (!hostText.empty() && (hostText.back() == '\n' || hostText.back() == '\r')) hostText.remove_suffix(1);
  std::string out;
  for (unsigned char c : hostText) {
    // Bytes from 0x80 up pass, which keeps multibyte characters whole.
    if (c < 0x20 || c == 0x7F) {
      AppendHexEscape(out, c);
    } else {
      out += char(c);
    }
  }
  return out;
}

std::vector<std::string> ArgumentsToCp437(std::vector<std::string>& args, std::string_view locale) {
  std::vector<std::string> notices;
  for (std::string& arg : args) {
    Cp437Text converted = LocaleTextToCp437(arg, locale);
    if (!converted.missing.empty()) {
      std::string list;
      for (const std::string& m : converted.missing) list += (list.empty() ? "" : " ") + m;
      // Built before arg is overwritten, so the notice quotes the argument as it was given.
      notices.push_back("\"" + arg + "\" has a character without a code page 437 form (" + list +
                        "); as a mask it matches nothing");
    }
    arg = std::move(converted.text);
  }
  return notices;
}

}  // namespace znr::platform
