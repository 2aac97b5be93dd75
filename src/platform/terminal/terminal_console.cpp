#include "platform/terminal/terminal_console.h"

namespace znr::platform {

std::unique_ptr<ConsoleDevice> MakeTerminalConsole(int, int) { return nullptr; }

}  // namespace znr::platform
