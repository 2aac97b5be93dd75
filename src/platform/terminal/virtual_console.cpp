/*
 * Hands out scripted keys, typed-ahead ones first, and logs tones against a clock that moves only
 * in Wait, so no real time passes.
 */
#include "platform/terminal/virtual_console.h"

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
  // ToneOn at 100 and ToneOff after Wait(50) log 50 ms; with no tone sounding, nothing is logged.
  if (toneHz_ != 0) tones_.push_back({toneHz_, unsigned(clockMs_ - toneStart_)});
  toneHz_ = 0;
}

void VirtualConsole::Wait(unsigned milliseconds) { clockMs_ += milliseconds; }

}  // namespace znr::platform
