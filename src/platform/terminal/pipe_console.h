// The console when standard input or output is not a terminal.
//
// Each byte of standard input is one key code, as under DOS with redirected
// input, read only when the program waits for a key: nothing counts as
// typed ahead. Tones are not sounded and waits cost no time. At the end the
// last screen goes to standard output as plain text.
#pragma once

#include "platform/terminal/console_device.h"

namespace znr::platform {

class PipeConsole : public ConsoleDevice {
 public:
  PipeConsole(int inputFd, int outputFd) : in_(inputFd), out_(outputFd) {}
  void Present(const VideoState&) override {}
  bool KeyWaiting() override { return false; }
  int ReadKey() override;
  void ToneOn(unsigned) override {}
  void ToneOff() override {}
  void Wait(unsigned) override {}
  void HostNotice(std::string_view text) override;
  void Shutdown(const VideoState& video) override;

 private:
  int in_;
  int out_;
  bool ended_ = false;
  bool shutDown_ = false;
};

}  // namespace znr::platform
