// The real terminal as the console: CP437 drawn as Unicode, DOS colours as
// terminal colours, keys decoded from the terminal's sequences.
//
// The 80 x 25 screen stands at the top-left of the terminal (the normal
// screen, never the alternate one, so the last screen stays visible after
// the run, as under DOS). The terminal is in raw mode while ZNR runs; the
// set-up is undone step by step at the end, before a child program, and in
// an emergency (an ending signal). A terminal smaller than 80 x 25 shows a
// short notice instead of the screen until it is big enough.
#pragma once

#include <memory>
#include <string>

#include "platform/terminal/console_device.h"
#include "platform/terminal/tty.h"

namespace znr::platform {

// Null when the terminal cannot be used (then the pipe console serves):
// input or output not a terminal, or TERM=dumb. Installs the signal
// handlers.
std::unique_ptr<ConsoleDevice> MakeTerminalConsole(int inputFd, int outputFd, const rt::HostSettings& host);
// The same with the terminal's profile given (tests).
std::unique_ptr<ConsoleDevice> MakeTerminalConsole(int inputFd, int outputFd, const TerminalProfile& profile);

// What the terminal shows while it is smaller than the screen: two lines,
// what is wrong and the ways out.
std::string TooSmallText(int cols, int rows);

}  // namespace znr::platform
