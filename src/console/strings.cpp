/*
 * Pads, trims, converts and formats text for the toolkit, working on single bytes. Results that
 * could grow too long pass through Cut, which keeps the first 255 bytes. Letter case comes from
 * dos::CountryUpper one byte at a time, and the date and time pictures share Field, which turns
 * one run of letters into digits. The functions keep no state between calls, so they can be used
 * in any order.
 */
#include "console/strings.h"

#include <algorithm>
#include <cstdio>

#include "platform/dos/names.h"

namespace znr {
namespace {
std::string Cut(std::string s) {
  if (s.size() > kMaxString) s.resize(kMaxString);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A run of picture letters: its letter (lower case) and whether the first
// one is a capital (leading blank instead of zero).
std::string Field(int value, int width, bool blankFill) {
  if (value < 0) value = -value;
  // The modulus keeps the last digits that fit: 2024 in width 2 gives 24, in width 4 all of it.
  int mod = width >= 4 ? 10000 : width == 3 ? 1000 : width == 2 ? 100 : 10;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value % mod);
  std::string s = buf;
  // Stops before the last character, so 0 in width 2 becomes one blank and "0", not two blanks.
  if (blankFill)
    for (size_t i = 0; i + 1 < s.size() && s[i] == '0'; ++i) s[i] = ' ';
  return s;
}
}  // namespace

std::string RepeatChar(char c, int count) { return count > 0 ? std::string(size_t(std::min(count, 255)), c) : ""; }

std::string PadRight(std::string_view s, int width) {
  std::string out(s);
  if (int(out.size()) < width) out.append(size_t(width) - out.size(), ' ');
  return Cut(out);
}

std::string PadLeft(std::string_view s, int width) {
  std::string out(s);
  if (int(out.size()) < width) out.insert(0, size_t(width) - out.size(), ' ');
  return Cut(out);
}

std::string CentreText(std::string_view s, int width) {
  if (int(s.size()) >= width) return Cut(std::string(s));
  int left = (width - int(s.size())) / 2;
  std::string out(size_t(left), ' ');
  out += s;
  out.append(size_t(width) - out.size(), ' ');
  return Cut(out);
}

std::string TrimBlanks(std::string_view s) {
  // The bytes are compared as unsigned; where char is signed, codes from 128 would otherwise be
  // negative and be trimmed as blanks.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return Cut(std::string(s.substr(b, e - b)));
}

uint8_t UpperChar(uint8_t c) { return dos::CountryUpper(c); }

std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(UpperChar(uint8_t(c)));
  return Cut(out);
}

std::string AddBackslash(std::string_view path) {
  std::string out(path);
  if (!out.empty() && out.back() != ':' && out.back() != '\\') out += '\\';
  return Cut(out);
}

bool ParseWord(std::string_view s, uint16_t& value) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;
  while (n > i && s[n - 1] == ' ') --n;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= n) return false;
  uint32_t v = 0;
  if (s[i] == '$') {
    ++i;
    if (i >= n) return false;
    for (; i < n; ++i) {
      int d = HexDigit(s[i]);
      if (d < 0) return false;
      // Masking after each digit keeps v within 16 bits, so long input wraps instead of
      // overflowing: "$12345" gives 0x2345.
      v = (v * 16 + uint32_t(d)) & 0xFFFFu;
    }
  } else {
    for (; i < n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = (v * 10 + uint32_t(s[i] - '0')) & 0xFFFFu;
    }
  }
  // A minus takes the two's complement: "-1" gives 65535. The mask brings "-0" back from 0x10000
  // to 0.
  value = uint16_t(negative ? (0x10000u - v) & 0xFFFFu : v);
  return true;
}

std::string NumberToText(int64_t n) { return std::to_string(n); }

std::string ForceExtension(std::string_view path, std::string_view extension) {
  std::string p(path);
  size_t slash = p.find_last_of("\\:/");
  size_t dot = p.rfind('.');
  // A dot before the last separator belongs to a directory: "A.B\C" with "TXT" becomes
  // "A.B\C.TXT".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.resize(dot);
  return Cut(p + "." + std::string(extension));
}

std::string FormatDate(std::string_view picture, int day, int month, int year) {
  std::string out;
  size_t i = 0;
  while (i < picture.size()) {
    char c = picture[i];
    char lower = char(c | 0x20);
    if (lower != 'm' && lower != 'd' && lower != 'y') {
      out += c;
      ++i;
      continue;
    }
    size_t j = i;
    while (j < picture.size() && char(picture[j] | 0x20) == lower) ++j;
    int width = int(j - i);
    // The first letter of a run decides the fill for the whole run, so "Mm" with month 3 gives a
    // blank and "3".
    bool blank = c >= 'A' && c <= 'Z';
    int value = lower == 'm' ? month : lower == 'd' ? day : year;
    out += Field(value, width, blank);
    i = j;
  }
  return Cut(out);
}

std::string FormatTime(std::string_view picture, int hour, int minute) {
  bool twelve = picture.find('t') != std::string_view::npos || picture.find('T') != std::string_view::npos;
  int h = hour;
  if (twelve) {
    // Hours 0 and 12 both leave 0 and are shown as 12; 13 gives 1.
    h = hour % 12;
    if (h == 0) h = 12;
  }
  std::string out;
  size_t i = 0;
  while (i < picture.size()) {
    char c = picture[i];
    char lower = char(c | 0x20);
    if (lower == 't') {
      out += hour >= 12 ? 'p' : 'a';
      ++i;
      continue;
    }
    if (lower != 'h' && lower != 'm') {
      out += c;
      ++i;
      continue;
    }
    size_t j = i;
    while (j < picture.size() && char(picture[j] | 0x20) == lower) ++j;
    out += Field(lower == 'h' ? h : minute, int(j - i), c >= 'A' && c <= 'Z');
    i = j;
  }
  return Cut(out);
}

}  // namespace znr
