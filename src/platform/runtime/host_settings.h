// Host settings: the environment variables that configure the host layers,
// read once at start-up into one record that the set-up hands to each layer
// (heap, EMS, XMS, terminal, pick list, drive table).
//
// A value that cannot be used is a problem: one line naming the variable and
// its value, shown by the caller outside the screen (standard error in pipe
// mode); the setting keeps its default and the run goes on.
//
// A new setting is a field here with its default and one line in
// ReadHostSettings (the helpers there read numbers, flags and texts). A
// flag takes 1/yes/true/on or 0/no/false/off.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace znr::rt {

// Variable name to value, as the process was given them.
using Environment = std::map<std::string, std::string>;

constexpr uint32_t kDefaultHeapKb = 560;
constexpr uint32_t kMinimumHeapKb = 4;
constexpr uint32_t kMaximumHeapKb = 1024 * 1024;
constexpr uint32_t kDefaultEmsKb = 1024;
constexpr uint32_t kMaximumEmsKb = 32768;  // the LIM 4.0 limit of 32 MB
constexpr uint32_t kDefaultXmsKb = 4096;
constexpr uint32_t kMaximumXmsKb = 65535;  // XMS sizes are 16-bit kilobyte counts
constexpr std::chrono::milliseconds kDefaultEscDelay{25};
constexpr std::chrono::milliseconds kMaximumEscDelay{10000};
constexpr size_t kMaximumLabelLength = 11;
constexpr uint32_t kDefaultDosTimeoutSeconds = 300;
constexpr uint32_t kMaximumDosTimeoutSeconds = 86400;
constexpr uint32_t kMaximumMinCopies = 65535;

// One drive letter: ZNR_DRIVE_x, ZNR_LABEL_x, ZNR_IMAGE_x.
struct DriveSettings {
  // A host directory, a FAT image or block device, or a ','-separated list
  // of images for the diskette changer; empty: the letter is not mapped.
  std::string medium;
  std::string label;  // at most 11 characters; empty: none given
  uint32_t image = 1;  // which image of a changer's list is in at start, from 1
  // The medium is the built-in one (C: as the host root), not set by ZNR_DRIVE_x.
  bool builtIn = false;
};

struct HostSettings {
  uint32_t heapKb = kDefaultHeapKb;  // ZNR_HEAP_KB
  uint32_t emsKb = kDefaultEmsKb;  // ZNR_EMS_KB; 0: no EMS driver
  uint32_t xmsKb = kDefaultXmsKb;  // ZNR_XMS_KB; 0: no XMS driver
  std::string term;  // TERM
  // LC_ALL, else LC_CTYPE, else LANG: the first that is set and not empty.
  std::string locale;
  std::chrono::milliseconds escDelay = kDefaultEscDelay;  // ESCDELAY
  bool monochrome = false;  // ZNR_MONOCHROME (yes/no)
  // NO_COLOR, the common convention: set and not empty, whatever the value;
  // the whole screen in the attributes of a monochrome display.
  bool noColour = false;
  std::string journalPath;  // ZNR_LOG: the run's journal file; empty: none
  bool exitStatus = false;  // ZNR_EXIT_STATUS (yes/no): 0/1/2/3 by how the run ended
  // ZNR_DOS_TIMEOUT: seconds a DOS child program may run in the emulated PC.
  uint32_t dosTimeoutSeconds = kDefaultDosTimeoutSeconds;
  std::string dosRunner;  // ZNR_DOSRUN: the DOS runner; empty: the one of this build
  bool dosKeepPc = true;  // ZNR_DOS_KEEP_PC: one emulated PC serves every DOS child of a run
  // ZNR_DOS_PATH: DOS directories ("D:\TOOLS") for the search path of a
  // DOS child, after its own directory; separated by ";" in the variable.
  std::vector<std::string> dosPath;
  // ZNR_VERIFY (yes/no): a file is erased only when it matches its catalog
  // record.
  bool verify = false;
  // ZNR_MIN_COPIES: a file is erased only when the catalog lists it on at
  // least this many other diskettes that the run keeps; 0: not counted.
  uint32_t minCopies = 0;
  // ZNR_CHANGER_AUTO (yes/no): at a mount prompt the changer puts in the one
  // image that holds the label asked for.
  bool changerAuto = true;
  // ZNR_QUARANTINE: the host directory that keeps a copy of every file
  // before it is erased; empty: no copies.
  std::string quarantine;
  std::array<DriveSettings, 26> drives;  // [0] is A:; C: is the host root "/" unless set

  const DriveSettings& Drive(char letter) const;  // letter 'A'..'Z' or 'a'..'z'
};

struct SettingProblem {
  std::string variable;  // "ZNR_HEAP_KB"
  std::string text;  // the one line to show: "ZNR_HEAP_KB=abc: …; 560 is used"
};

struct HostSettingsReading {
  HostSettings settings;
  std::vector<SettingProblem> problems;
};

HostSettingsReading ReadHostSettings(const Environment& environment);

// The environment of this process.
Environment ProcessEnvironment();

// One problem's text for each problem.
std::vector<std::string> ProblemTexts(const std::vector<SettingProblem>& problems);

// The record the host set-up keeps while the layers are up (the defaults
// until then). The set-up hands each layer its part; no layer reads it here.
const HostSettings& HostSettingsInUse();
void KeepHostSettings(const HostSettings& settings);

}  // namespace znr::rt
