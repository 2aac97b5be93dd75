// The console when standard output is not a terminal, or standard input
// is not one.
//
// Nothing is drawn while the program runs; at the end the last screen goes
// to standard output as plain text (UTF-8 or ASCII stand-ins, as the
// locale says). Tones are not sounded and waits cost no time. Host notices
// go to standard error.
//
// Keys: from a pipe or file, each byte of standard input is one key code,
// as under DOS with redirected input, read only when the program waits for
// a key: nothing counts as typed ahead. From a terminal (znr ... | tee log),
// keys are read raw as on the full terminal console (no echo, no line mode,
// Enter as 13, function keys decoded) and the terminal is given back at the
// end, before a child program, after an ending signal and while stopped.
#pragma once

#include <chrono>
#include <memory>

#include "platform/runtime/host_settings.h"
#include "platform/terminal/console_device.h"

namespace znr::platform {

// unicode: the final screen in UTF-8, else in ASCII stand-ins; escDelay:
// the wait for the rest of a key's sequence from a terminal.
std::unique_ptr<ConsoleDevice> MakePipeConsole(int inputFd, int outputFd, bool unicode,
                                               std::chrono::milliseconds escDelay = rt::kDefaultEscDelay);

}  // namespace znr::platform
