// The settings and counters of one run, shared by every phase.
#pragma once

#include <array>
#include <cstdint>

#include "console/short_string.h"

namespace znr {

constexpr int kMaxMasks = 50;
inline constexpr const char* kSelectionFileName = "ZNR$$FIL.DSK";
inline constexpr const char* kRestartFileName = "ZNR$$VOL.DSK";
inline constexpr const char* kSwapFileName = "ZNR$$SWP.DSK";
// The new restart file is written under this name, then renamed over the old.
inline constexpr const char* kRestartSideFileName = "ZNR$$VOL.NEW";

struct RunSettings {
  std::array<ShortString<12>, kMaxMasks> masks{};
  uint16_t maskCount = 0;
  uint16_t ageMonth = 0;
  uint16_t ageYear = 0;
  ShortString<12> databaseName;
  ShortString<8> databaseShortName;  // not reset by set-up
  ShortString<67> catalogPath;       // not reset by set-up
  ShortString<127> catalogParameters;
  ShortString<3> diskDrive;
  ShortString<11> restartVolume;
  bool manualMode = false;
  bool cleanUpWorkFiles = false;
  uint32_t selectedCount = 0;
  uint8_t exitRow = 5;
};

RunSettings& Settings();
// The state after screen set-up (fields that set-up does not reset keep theirs).
void ResetRunSettings();

// The first-volume marker: a restart is pending, no diskette completed yet.
inline const std::string kFirstVolumeMarker(1, '\0');

}  // namespace znr
