// Keys from the bytes a terminal sends.
//
// A pure state machine: bytes go in with the time they arrived, key codes
// come out as the keyboard BIOS gives them (a character code, or 0 followed
// by the PC scan code of an extended key). Cursor, editing and function keys
// of xterm, the Linux console, rxvt, VT220 and the VT100 SS3 forms all fold
// into the same scan codes. A lone Escape is only known to be one when no
// further byte follows within the Escape delay, so time is passed in and the
// caller asks for the deadline to wait for.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/host_settings.h"

namespace znr::platform {

using std::chrono::milliseconds;

// The wait for the rest of an Escape sequence, as terminal programs commonly
// use; ESCDELAY (milliseconds) overrides it.
constexpr milliseconds kDefaultEscDelay = rt::kDefaultEscDelay;

class KeyDecoder {
 public:
  // utf8: the terminal sends UTF-8; otherwise bytes from 128 up are Latin-1.
  explicit KeyDecoder(milliseconds escDelay = kDefaultEscDelay, bool utf8 = true)
      : escDelay_(escDelay), utf8_(utf8) {}

  // Bytes that arrived at the time now.
  void Feed(std::string_view bytes, milliseconds now);
  // No byte has come up to now: a sequence whose time is up is settled.
  void Advance(milliseconds now);
  // Input has ended: whatever waits is settled at once.
  void Flush();
  // Forget a partial sequence and every undelivered key.
  void Reset();

  // The time at which Advance would settle a waiting sequence.
  std::optional<milliseconds> Deadline() const;
  bool HasKey() const { return !keys_.empty(); }
  int PopKey();  // 0..255; only when HasKey()

 private:
  enum class State { kGround, kEscape, kCsi, kSs3, kLinuxFunction, kDiscard, kUtf8 };

  void Byte(uint8_t b);
  void Plain(uint8_t b);
  void CodePoint(char32_t cp);
  void FinishCsi(uint8_t final);
  void FinishSs3(uint8_t final);
  void Extended(uint8_t scan) {
    keys_.push_back(0);
    keys_.push_back(scan);
  }
  void Timeout();

  milliseconds escDelay_;
  bool utf8_;
  State state_ = State::kGround;
  std::string params_;  // parameter and intermediate bytes of CSI or SS3
  bool altPrefix_ = false;  // ESC ESC: the sequence that follows is Alt with that key
  char32_t utf8Value_ = 0;
  int utf8Remaining_ = 0;
  int utf8Length_ = 0;
  milliseconds lastByte_{0};
  std::deque<uint8_t> keys_;
};

}  // namespace znr::platform
