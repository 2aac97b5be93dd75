#include "selection/volume_overview.h"

#include <algorithm>
#include <string>

#include "app/core/console_layout.h"
#include "app/core/exit.h"
#include "app/core/run_settings.h"
#include "console/screen.h"
#include "console/strings.h"
#include "platform/runtime/files.h"
#include "selection/selection_record.h"

namespace znr {
namespace {
// Unlike the selection file messages of the other phases, without " file".
constexpr const char* kOverviewError = "Error on ZNR$$FIL.DSK";
constexpr int kLabelsPerRow = 5;

// The label as the overview shows it: NUL as blank, 11 characters, in the
// case in which it is stored. Labels that the removal pass takes for one
// diskette (the same normalised label) are one entry, shown as the first
// of them is stored.
std::string ShownLabel(const std::string& stored) {
  std::string label = stored;
  std::replace(label.begin(), label.end(), '\0', ' ');
  return PadRight(label, 11).substr(0, 11);
}
}  // namespace

void ShowVolumes() {
  WriteAt("Volumes to use  : ", NextOutputRow(1), 2, 0x03);

  rt::File selection;
  rt::Assign(selection, kSelectionFileName);
  if (rt::Reset(selection, kSelectionRecordSize) != 0) ExitWithMessage(kOverviewError);

  std::string previous;
  int onRow = 0;
  uint8_t raw[kSelectionRecordSize];
  while (!rt::Eof(selection)) {
    if (rt::ReadRecord(selection, raw) != 0) ExitWithMessage(kOverviewError);
    const std::string stored = DecodeSelectionRecord(raw).volumeLabel;
    const std::string diskette = NormalizeVolumeLabel(stored);
    if (diskette == previous) continue;
    if (++onRow > kLabelsPerRow) {
      WriteAt(" ", NextOutputRow(1), 2, 0x07);  // opens the next message row
      onRow = 1;
    }
    WriteAt(ShownLabel(stored), NextOutputRow(0), 20 + (onRow - 1) * 12, 0x0B);
    previous = diskette;
  }

  rt::Close(selection);  // only read: a failing close does not matter
  WriteSeparator();
}

}  // namespace znr
