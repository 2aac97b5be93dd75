// DOS names in one place: upper case, drive letters, 8.3 file names and
// volume labels.
//
// A volume label has three forms: the raw 11 bytes of the root directory's
// label entry (blank-padded, blanks inside kept), the search name that a
// directory search for labels returns ("NAME.EXT": the raw bytes split
// 8 + 3 with each part's trailing blanks dropped), and the compared form in
// which labels are told apart (11 bytes, NULs as blanks, upper case by the
// country case map).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace znr::dos {

// Upper case of ASCII letters only, as host file names are compared.
char AsciiUpper(char c);
std::string AsciiUpper(std::string_view s);
// Upper case by the country case map (code page 437, US): "a" to "z", and
// accented letters from 128 on (those without a capital lose their accent).
uint8_t CountryUpper(uint8_t c);

// The drive number 0 (A:) to 25 (Z:) of a drive letter in either case; -1
// for any other character.
int DriveIndex(char letter);
// Whether the path starts with a drive prefix "X:" (its first colon is its
// second character); then index is DriveIndex of the letter.
bool HasDrivePrefix(std::string_view path, int& index);

// --- 8.3 names ---------------------------------------------------------------
// The problems of a text as an 8.3 name; the caller decides which matter.
enum NameProblem : uint16_t {
  kNameEmpty = 1 << 0,           // no character before the dot (or none at all)
  kNameTooLong = 1 << 1,         // more than 8 name or 3 extension characters
  kNameTrailingDot = 1 << 2,     // a dot with no extension after it
  kNameSecondDot = 1 << 3,       // more than one dot
  kNameControl = 1 << 4,         // a control character (0-31, 127)
  kNameForbidden = 1 << 5,       // one of " * + , / : ; < = > ? [ \ ] | or a blank
  kNameLowerCase = 1 << 6,       // a lower-case ASCII letter
  kNameDotEntry = 1 << 7,        // "." or "..", the entries of a subdirectory
};
using NameProblems = uint16_t;
NameProblems CheckShortName(std::string_view name);

// Whether a name stands for a DOS character device (CON, PRN, AUX, NUL,
// COM1-COM4, LPT1-LPT3, CLOCK$) in any case and with any extension: DOS
// opens the device for it, never a file.
bool IsDeviceName(std::string_view name);

// The 11-byte directory form of an 8.3 name ("read.me" -> "READ    ME "),
// upper-cased; false for a name with any problem but lower case and a
// trailing dot.
bool ToDirectoryForm(std::string_view name, std::string& out);
// "NAME.EXT" from 11 directory bytes: 8 + 3, trailing blanks of each part
// dropped, the dot only when there is an extension. Case as stored.
std::string FromDirectoryForm(std::string_view raw);

// --- volume labels -------------------------------------------------------------
constexpr size_t kLabelLength = 11;
// The raw 11 bytes of a label text (cut, or padded with blanks).
std::string LabelRaw(std::string_view label);
// The search name of a label (raw or shorter).
std::string LabelSearchName(std::string_view label);
// The 11 raw bytes again from a search name ("AB.CDE" -> "AB      CDE").
std::string LabelFromSearchName(std::string_view name);
// The compared form of a label text.
std::string LabelComparedForm(std::string_view label);

// The host name of a folder that stands for one diskette's label (the
// quarantine keeps one per diskette): the compared form with its trailing
// blanks dropped, and as "%" with two hex digits every byte that a host
// name cannot hold or that would hide in a listing: controls, 127 and up,
// "/", "%", blanks before the first other character, a leading ".". A
// label of blanks only is "%20". Two labels get one folder exactly when
// they compare equal.
std::string LabelFolderName(std::string_view label);
// The compared form (11 bytes) that a folder name stands for; false for a
// name that LabelFolderName makes for no label.
bool LabelFromFolderName(std::string_view name, std::string& compared);

}  // namespace znr::dos
