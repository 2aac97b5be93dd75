#include "platform/terminal/virtual_console.h"

#include "platform/terminal/renderer.h"

namespace znr::platform {

int VirtualConsole::ReadKey() {
  if (!typedAhead_.empty()) {
    int c = typedAhead_.front();
    typedAhead_.pop_front();
    return c;
  }
  if (!scripted_.empty()) {
    int c = scripted_.front();
    scripted_.pop_front();
    return c;
  }
  return kInputEnded;
}

void VirtualConsole::ToneOn(unsigned hertz) {
  ToneOff();
  toneHz_ = hertz;
  toneStart_ = clockMs_;
}

void VirtualConsole::ToneOff() {
  if (toneHz_ != 0) tones_.push_back({toneHz_, unsigned(clockMs_ - toneStart_)});
  toneHz_ = 0;
}

void VirtualConsole::Wait(unsigned milliseconds) { clockMs_ += milliseconds; }

std::string RowText(const VideoState& video, int row1, int col1, int width) {
  std::string out;
  for (int c = col1; c < col1 + width && c <= kCols; ++c) out += char(video.At(row1 - 1, c - 1).ch);
  return out;
}

std::string RowText(const VideoState& video, int row1) { return RowText(video, row1, 1, kCols); }

uint8_t AttrAt(const VideoState& video, int row1, int col1) { return video.At(row1 - 1, col1 - 1).attr; }

std::string ScreenAsText(const VideoState& video) { return ScreenAsPlainText(video, true, "\n"); }

}  // namespace znr::platform
