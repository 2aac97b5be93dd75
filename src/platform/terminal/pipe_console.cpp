#include "platform/terminal/pipe_console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/hostio/host_io.h"
#include "platform/terminal/screen_text.h"

namespace znr::platform {

int PipeConsole::ReadKey() {
  if (ended_) return kInputEnded;
  unsigned char c;
  for (;;) {
    ssize_t n = ::read(in_, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    ended_ = true;
    return kInputEnded;
  }
}

void PipeConsole::HostNotice(std::string_view text) {
  std::string line = "znr: " + std::string(text) + "\n";
  ssize_t r = ::write(2, line.data(), line.size());
  (void)r;
}

void PipeConsole::Shutdown(const VideoState& video) {
  if (shutDown_) return;
  shutDown_ = true;
  std::string text = ScreenAsText(video);
  hostio::WriteAll(out_, text.data(), text.size());
}

}  // namespace znr::platform
