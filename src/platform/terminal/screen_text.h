// The text screen as plain text: the final screen of pipe mode, the last
// screen on a terminal too small for it, and the rows the fuzz harness
// checks.
#pragma once

#include <string>
#include <string_view>

#include "platform/terminal/console_device.h"

namespace znr::platform {

// One row of the screen as text (CP437 codes kept as bytes).
std::string RowText(const VideoState& video, int row1);  // row 1..25, 80 characters
std::string RowText(const VideoState& video, int row1, int col1, int width);
// Plain text of the screen: rows with trailing blanks trimmed, each ended
// by lineEnd, trailing empty rows dropped; UTF-8, or ASCII stand-ins.
std::string ScreenAsPlainText(const VideoState& video, bool unicode, std::string_view lineEnd);

}  // namespace znr::platform
