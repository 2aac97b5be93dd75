// One field of a text line that ZNR appends for people and programs to read
// back (the journal, the quarantine's manifest): DOS text written so that
// a field never holds a tab or a line end and reads back byte for byte.
//
//   0-31 and 127      "\xNN" (two upper-case hex digits)
//   a backslash       itself, or "\x5C" where an "x" follows it (so DOS
//                     paths read as they are and "\x41" stays four bytes)
//   128-255           the UTF-8 form of the code page 437 character
//   the rest          itself
#pragma once

#include <string>
#include <string_view>

namespace znr::platform {

std::string EncodeTextField(std::string_view dosText);
// The DOS text of a field; false (out unchanged) for a field that no DOS
// text encodes to: a bad escape, a tab or control byte, or UTF-8 that is
// not a code page 437 character.
bool DecodeTextField(std::string_view field, std::string& out);

}  // namespace znr::platform
