// The console of the tests: scripted keys, a tone log, a virtual clock.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/terminal/console_device.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/screen_text.h"

namespace znr::platform {

struct ToneRecord {
  unsigned hertz;
  unsigned milliseconds;
  bool operator==(const ToneRecord&) const = default;
};

class VirtualConsole : public ConsoleDevice {
 public:
  void Present(const VideoState&) override {}
  bool KeyWaiting() override { return !typedAhead_.empty(); }
  int ReadKey() override;
  void ToneOn(unsigned hertz) override;
  void ToneOff() override;
  void Wait(unsigned milliseconds) override;
  uint8_t StartupAttribute() override { return startupAttribute_; }
  void ReleaseForChild() override { ++childRuns_; }
  void HostNotice(std::string_view text) override { notices_.emplace_back(text); }
  void HostStatus(std::string_view text) override { statuses_.emplace_back(text); }
  void Shutdown(const VideoState&) override { shutdown_ = true; }

  // Keys typed before the program asks (KeyWaiting sees them).
  void TypeAhead(std::string_view keys) { for (unsigned char c : keys) typedAhead_.push_back(c); }
  // Keys that arrive only when the program waits for a key (not typed ahead).
  void Script(std::string_view keys) { for (unsigned char c : keys) scripted_.push_back(c); }
  void ScriptKey(uint8_t code) { scripted_.push_back(code); }
  // Keys not read yet, typed ahead or scripted.
  size_t ScriptRemaining() const { return scripted_.size() + typedAhead_.size(); }

  const std::vector<ToneRecord>& Tones() const { return tones_; }
  uint64_t Clock() const { return clockMs_; }
  const std::vector<std::string>& Notices() const { return notices_; }
  const std::vector<std::string>& Statuses() const { return statuses_; }
  bool ShutDown() const { return shutdown_; }
  int ChildRuns() const { return childRuns_; }
  void SetStartupAttribute(uint8_t a) { startupAttribute_ = a; }

 private:
  std::deque<uint8_t> typedAhead_;
  std::deque<uint8_t> scripted_;
  std::vector<ToneRecord> tones_;
  unsigned toneHz_ = 0;
  uint64_t toneStart_ = 0;
  uint64_t clockMs_ = 0;
  std::vector<std::string> notices_;
  std::vector<std::string> statuses_;
  bool shutdown_ = false;
  int childRuns_ = 0;
  uint8_t startupAttribute_ = 0x07;
};

}  // namespace znr::platform
