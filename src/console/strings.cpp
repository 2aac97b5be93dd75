#include "console/strings.h"

#include <algorithm>
#include <cstdio>

namespace znr {
namespace {
std::string Cut(std::string s) {
  if (s.size() > kMaxString) s.resize(kMaxString);
  return s;
}

// Upper case of codes 128 to 255 in code page 437, as the MS-DOS country
// information gives it for the US: accented letters without a capital form
// lose their accent.
const uint8_t kUpperHigh[128] = {
    0x80, 0x9A, 0x90, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,
    0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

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
  int mod = width >= 4 ? 10000 : width == 3 ? 1000 : width == 2 ? 100 : 10;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value % mod);
  std::string s = buf;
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
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return Cut(std::string(s.substr(b, e - b)));
}

uint8_t UpperChar(uint8_t c) {
  if (c >= 'a' && c <= 'z') return uint8_t(c - 'a' + 'A');
  if (c >= 128) return kUpperHigh[c - 128];
  return c;
}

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
      v = (v * 16 + uint32_t(d)) & 0xFFFFu;
    }
  } else {
    for (; i < n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = (v * 10 + uint32_t(s[i] - '0')) & 0xFFFFu;
    }
  }
  value = uint16_t(negative ? (0x10000u - v) & 0xFFFFu : v);
  return true;
}

std::string NumberToText(int64_t n) { return std::to_string(n); }

std::string ForceExtension(std::string_view path, std::string_view extension) {
  std::string p(path);
  size_t slash = p.find_last_of("\\:/");
  size_t dot = p.rfind('.');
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
