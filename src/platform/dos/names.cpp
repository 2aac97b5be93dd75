/*
 * Checks and converts DOS names as byte strings, without touching any drive. File names go through
 * CheckShortName, whose problem bits ToDirectoryForm filters before it builds the 11-byte form.
 * The label functions build on LabelRaw, which brings a text to 11 bytes; LabelComparedForm
 * upper-cases that, and LabelFolderName encodes the result so that LabelFromFolderName can decode
 * it. File names are upper-cased by AsciiUpper and labels by CountryUpper, so bytes from 128 on
 * change in labels only.
 */
#include "platform/dos/names.h"

#include <algorithm>

namespace znr::dos {
namespace {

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

constexpr std::string_view kForbidden = "\"*+,/:;<=>?[\\]| ";

std::string TrimTrailingBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

uint8_t CountryUpper(uint8_t c) {
  if (c >= 128) return kUpperHigh[c - 128];
  return uint8_t(AsciiUpper(char(c)));
}

int DriveIndex(char letter) {
  letter = AsciiUpper(letter);
  return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

bool HasDrivePrefix(std::string_view path, int& index) {
  // Testing the first colon also rejects an empty path and ":A:". "1:" does return true, with
  // index -1, so a caller must check the index as well.
  if (path.find(':') != 1) return false;
  index = DriveIndex(path[0]);
  return true;
}

// Gathers bits instead of stopping at the first problem: "a b.text" gives kNameForbidden,
// kNameLowerCase and kNameTooLong. Bytes from 128 up raise no problem.
NameProblems CheckShortName(std::string_view name) {
  // Without this early return ".." would be reported as an empty base with a second dot.
  if (name == "." || name == "..") return kNameDotEntry;
  NameProblems p = 0;
  size_t dot = std::string_view::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '.') {
      if (dot != std::string_view::npos) p |= kNameSecondDot;
      else dot = i;
    } else if (c < 32 || c == 127) {
      p |= kNameControl;
    } else if (kForbidden.find(char(c)) != std::string_view::npos) {
      p |= kNameForbidden;
    } else if (c >= 'a' && c <= 'z') {
      p |= kNameLowerCase;
    }
  }
  size_t baseLen = dot == std::string_view::npos ? name.size() : dot;
  // The first dot divides the name, so later dots count as extension characters: "A.B.C" has an
  // extension length of 3.
  size_t extLen = dot == std::string_view::npos ? 0 : name.size() - dot - 1;
  if (baseLen == 0) p |= kNameEmpty;
  if (baseLen > 8 || extLen > 3) p |= kNameTooLong;
  if (dot != std::string_view::npos && extLen == 0) p |= kNameTrailingDot;
  return p;
}

bool IsDeviceName(std::string_view name) {
  static const std::string_view kDevices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                              "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  // Only the text before the first dot is compared, so "con.txt" becomes "CON"; with no dot, find
  // gives npos and substr takes the whole name.
  const std::string base = AsciiUpper(name.substr(0, name.find('.')));
  return std::find(std::begin(kDevices), std::end(kDevices), base) != std::end(kDevices);
}

bool ToDirectoryForm(std::string_view name, std::string& out) {
  // After this check the base has at most 8 characters and the extension at most 3, so the resizes
  // below only pad and never cut. On failure out is left as it was.
  if (CheckShortName(name) & ~NameProblems(kNameLowerCase | kNameTrailingDot)) return false;
  size_t dot = name.find('.');
  std::string base(name.substr(0, dot));
  std::string ext(dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1));
  base.resize(8, ' ');
  ext.resize(3, ' ');
  out = AsciiUpper(base + ext);
  return true;
}

std::string FromDirectoryForm(std::string_view raw) {
  // Padding first keeps substr(8, 3) in range for short input, which could otherwise throw.
  std::string padded(raw.substr(0, kLabelLength));
  padded.resize(kLabelLength, ' ');
  std::string base = TrimTrailingBlanks(std::string_view(padded).substr(0, 8));
  std::string ext = TrimTrailingBlanks(std::string_view(padded).substr(8, 3));
  return ext.empty() ? base : base + "." + ext;
}

std::string LabelRaw(std::string_view label) {
  std::string raw(label.substr(0, kLabelLength));
  raw.resize(kLabelLength, ' ');
  return raw;
}

std::string LabelSearchName(std::string_view label) { return FromDirectoryForm(LabelRaw(label)); }

std::string LabelFromSearchName(std::string_view name) {
  size_t dot = name.find('.');
  // Without a dot the text is taken as the raw bytes, not cut at 8. With one, the base is padded
  // to 8 so that the extension lands at byte 8.
  if (dot == std::string_view::npos) return LabelRaw(name);
  std::string base(name.substr(0, std::min<size_t>(dot, 8)));
  base.resize(8, ' ');
  return LabelRaw(base + std::string(name.substr(dot + 1, 3)));
}

std::string LabelComparedForm(std::string_view label) {
  std::string s = LabelRaw(label);
  for (char& c : s) c = c == '\0' ? ' ' : char(CountryUpper(uint8_t(c)));
  return s;
}

std::string LabelFolderName(std::string_view label) {
  std::string compared = LabelComparedForm(label);
  while (!compared.empty() && compared.back() == ' ') compared.pop_back();
  // A label of blanks would otherwise give an empty name.
  if (compared.empty()) return "%20";
  static const char kHex[] = "0123456789ABCDEF";
  std::string name;
  bool leading = true;
  for (size_t i = 0; i < compared.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(compared[i]);
    // Stays true only through the opening run of blanks: " A B" becomes "%20A B".
    leading = leading && c == ' ';
    bool plain = c > 0x20 && c < 0x7F && c != '/' && c != '%' && !(i == 0 && c == '.');
    if (plain || (c == ' ' && !leading)) {
      name += char(c);
    } else {
      name += '%';
      name += kHex[c >> 4];
      name += kHex[c & 15];
    }
  }
  return name;
}

bool LabelFromFolderName(std::string_view name, std::string& compared) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::string raw;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      raw += name[i];
      continue;
    }
    if (i + 2 >= name.size() || hex(name[i + 1]) < 0 || hex(name[i + 2]) < 0) return false;
    raw += char(hex(name[i + 1]) << 4 | hex(name[i + 2]));
    i += 2;
  }
  if (raw.size() > kLabelLength) return false;
  // Only the one name that the label gets: no other spelling of it.
  std::string form = LabelRaw(raw);
  // Encoding the decoded label again must give the same text, so "%41" fails: it decodes to "A",
  // whose folder name is "A".
  if (LabelComparedForm(form) != form || LabelFolderName(form) != name) return false;
  compared = form;
  return true;
}

}  // namespace znr::dos
