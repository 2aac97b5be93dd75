// Code page 437, the character set of the display adapter, and its
// Unicode forms for terminals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace znr::platform {

// Unicode code point of a code-page-437 character (control codes as the
// adapter draws them).
char32_t Cp437ToUnicode(uint8_t c);
std::string Cp437ToUtf8(std::string_view text);
// Appends the UTF-8 form of a code point (up to U+FFFF).
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace znr::platform
