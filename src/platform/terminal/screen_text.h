// The text screen as plain text: for the final screen of pipe mode and for
// the tests.
#pragma once

#include <cstdint>
#include <string>

#include "platform/terminal/console_device.h"

namespace znr::platform {

// Screen contents as text (CP437 codes kept as bytes; one string per row)
// and attributes.
std::string RowText(const VideoState& video, int row1);  // row 1..25, 80 characters
std::string RowText(const VideoState& video, int row1, int col1, int width);
uint8_t AttrAt(const VideoState& video, int row1, int col1);
// Plain text of the screen: rows with trailing blanks trimmed, trailing empty
// rows dropped, CP437 shown as UTF-8.
std::string ScreenAsText(const VideoState& video);

}  // namespace znr::platform
