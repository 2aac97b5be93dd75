// The text screen as plain text: for the final screen of pipe mode and for
// the tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal/console_device.h"

namespace znr::platform {

// Screen contents as text (CP437 codes kept as bytes; one string per row)
// and attributes.
std::string RowText(const VideoState& video, int row1);  // row 1..25, 80 characters
std::string RowText(const VideoState& video, int row1, int col1, int width);
uint8_t AttrAt(const VideoState& video, int row1, int col1);
// Plain text of the screen: rows with trailing blanks trimmed, each ended
// by lineEnd, trailing empty rows dropped; UTF-8, or ASCII stand-ins.
std::string ScreenAsPlainText(const VideoState& video, bool unicode, std::string_view lineEnd);
// The same in UTF-8 with line feeds.
std::string ScreenAsText(const VideoState& video);

}  // namespace znr::platform
