// Keys read raw from a terminal, for the consoles that take their keys from
// one: bytes decoded as they come, waits that also end on the signals the
// console must answer (a window size change, a continue after a stop).
#pragma once

#include <chrono>

#include "platform/terminal/key_decoder.h"

namespace znr::platform {

class TerminalKeys {
 public:
  TerminalKeys(int fd, std::chrono::milliseconds escDelay, bool utf8) : fd_(fd), decoder_(escDelay, utf8) {}

  struct Events {
    bool resized = false;
    bool continued = false;
  };
  // Waits up to timeout milliseconds (-1: no limit) for bytes or a signal
  // event, and decodes what came. Sequences whose time is up are settled.
  Events Pump(int timeout);
  // Decodes the bytes that are there already, without waiting and without
  // looking at signal events.
  void ReadWaiting();
  // The wait before a sequence that is still open must be settled; -1 for
  // none.
  int Timeout() const;

  bool HasKey() const { return decoder_.HasKey(); }
  int PopKey() { return decoder_.PopKey(); }
  // A whole key: a character, or an extended key as 0 and its scan code.
  void DropKey();
  bool Ended() const { return ended_; }
  // Throws away what the terminal sent and nobody read (replies, keys typed
  // while a child program ran).
  void Drain();

 private:
  void End();

  int fd_;
  KeyDecoder decoder_;
  bool ended_ = false;
};

}  // namespace znr::platform
