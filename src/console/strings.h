// String services of the toolkit. Strings hold code-page-437 bytes; every
// result is at most 255 characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace znr {

constexpr size_t kMaxString = 255;

std::string RepeatChar(char c, int count);
// Blanks to a width; a longer string is returned unchanged.
std::string PadRight(std::string_view s, int width);
std::string PadLeft(std::string_view s, int width);
// (width - length) div 2 blanks on the left, the rest on the right.
std::string CentreText(std::string_view s, int width);
// Drops leading and trailing characters with codes 0 to 32.
std::string TrimBlanks(std::string_view s);
// "a" to "z", and codes from 128 by the code-page-437 country case map.
std::string UpperCase(std::string_view s);
uint8_t UpperChar(uint8_t c);
// Appends "\" unless the path is empty or ends in ":" or "\".
std::string AddBackslash(std::string_view path);
// To an unsigned 16-bit number, modulo 65536: blanks around, a sign, then
// decimal digits or "$" and hexadecimal digits. False for anything else.
bool ParseWord(std::string_view s, uint16_t& value);
std::string NumberToText(int64_t n);
// Replaces the extension of the file name (the path's last part) or adds it.
std::string ForceExtension(std::string_view path, std::string_view extension);
// By a picture: "mm", "dd", "yy", "yyyy", "hh", "Hh", "mm" after a colon…
// Lower-case letters give leading zeros, upper-case ones leading blanks;
// "t" gives "a" or "p" (and makes the hour 1 to 12). Other characters are
// copied.
std::string FormatDate(std::string_view picture, int day, int month, int year);
std::string FormatTime(std::string_view picture, int hour, int minute);

}  // namespace znr
