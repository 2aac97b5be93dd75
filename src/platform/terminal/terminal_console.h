// The real terminal as the console: CP437 drawn as Unicode, DOS colours as
// terminal colours, keys decoded from the terminal's sequences.
#pragma once

#include <memory>

#include "platform/terminal/console_device.h"

namespace znr::platform {

// Null when the terminal cannot be used (then the pipe console serves).
std::unique_ptr<ConsoleDevice> MakeTerminalConsole(int inputFd, int outputFd);

}  // namespace znr::platform
