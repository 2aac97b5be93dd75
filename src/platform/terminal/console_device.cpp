/*
 * Holds the one screen state and the one console device of the process. A device comes in through
 * SetConsole or is picked by SetConsoleForProcess; before that, or after SetConsole with null,
 * Console falls back to a silent device whose input has ended.
 */
#include "platform/terminal/console_device.h"

#include <unistd.h>


#include "platform/terminal/pipe_console.h"
#include "platform/terminal/terminal_console.h"
#include "platform/terminal/tty.h"

namespace znr::platform {
namespace {
// The console before one is chosen: shows nothing, and input has ended.
class NullConsole : public ConsoleDevice {
 public:
  void Present(const VideoState&) override {}
  bool KeyWaiting() override { return false; }
  int ReadKey() override { return kInputEnded; }
  void ToneOn(unsigned) override {}
  void ToneOff() override {}
  void Wait(unsigned) override {}
};

VideoState video;
std::unique_ptr<ConsoleDevice> device;
}  // namespace

VideoState& Video() { return video; }

ConsoleDevice& Console() {
  if (!device) device = std::make_unique<NullConsole>();
  return *device;
}

void SetConsole(std::unique_ptr<ConsoleDevice> d) { device = std::move(d); }

std::string ConsoleRefusal(int inputFd, int outputFd, std::string_view term) {
  // Refuses only when both descriptors are terminals and TERM is dumb; with either side redirected
  // the answer is empty.
  if (!isatty(inputFd) || !isatty(outputFd) || term != "dumb") return {};
  return "this terminal (TERM=dumb) cannot show the 80 x 25 screen; run znr in a terminal that can, "
         "or with its output redirected";
}

void SetConsoleForProcess(const rt::HostSettings& host) {
  if (isatty(0) && isatty(1)) {
    // A null result is no error here: control falls through to the pipe console.
    if (auto term = MakeTerminalConsole(0, 1, host)) {
      device = std::move(term);
      return;
    }
  }
  device = MakePipeConsole(0, 1, ProfileFor(host).caps.unicode, host.escDelay);
}

}  // namespace znr::platform
