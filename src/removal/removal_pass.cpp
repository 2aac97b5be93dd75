#include "removal/removal_pass.h"

#include <cstdint>
#include <string>

#include "app/core/console_layout.h"
#include "app/core/exit.h"
#include "app/core/run_settings.h"
#include "console/screen.h"
#include "console/strings.h"
#include "platform/dos/dos.h"
#include "platform/runtime/files.h"
#include "platform/terminal/console_device.h"
#include "removal/delete_file.h"
#include "removal/mount_check.h"
#include "removal/recatalog.h"
#include "selection/selection_record.h"

namespace znr {
namespace {

void WriteRestartBanner(const std::string& restartVolume) {
  WriteWarningEdge(1);
  WriteWarningLine("WARNING this is a restart, otherwise restart with /NORESTART");
  if (restartVolume == kFirstVolumeMarker) {
    WriteWarningLine("Restart at FIRST volume");
  } else {
    WriteWarningLine("Last completed : " + restartVolume);
  }
  WriteWarningEdge(1);
  WriteAt(" ", NextOutputRow(1), 2, 0x03);
}

// Records the diskette as completed. The line goes to a side file first,
// which then replaces the restart file in one step: whatever happens on the
// way (a full disk, a kill), the restart file holds the previous label or
// the new one, never a part. Failures are passed over: the pass goes on,
// and the restart file then still names the previous diskette.
void WriteRestartFile(const std::string& volume) {
  rt::File f;
  rt::Assign(f, kRestartSideFileName);
  if (rt::RewriteText(f) != 0) return;
  uint16_t written = rt::WriteLine(f, volume);
  // The close is what makes the line reach the disk.
  uint16_t closed = rt::Close(f);
  if (written != 0 || closed != 0 || dos::Rename(kRestartSideFileName, kRestartFileName) != dos::kOk)
    EraseFile(kRestartSideFileName);
}

// True when some record of the selection file is of this diskette. A
// restart label that names none (a damaged or foreign restart file) would
// otherwise skip diskettes that were never done. A file that cannot be read
// counts as naming it: the pass itself then reports the file.
bool SelectionHoldsVolume(const std::string& volume) {
  rt::File selection;
  rt::Assign(selection, kSelectionFileName);
  if (rt::Reset(selection, kSelectionRecordSize) != 0) return true;
  bool found = false, failed = false;
  uint8_t bytes[kSelectionRecordSize];
  while (!found && !rt::Eof(selection)) {
    if (rt::ReadRecord(selection, bytes) != 0) {
      failed = true;
      break;
    }
    found = NormalizeVolumeLabel(DecodeSelectionRecord(bytes).volumeLabel) == volume;
  }
  rt::Close(selection);
  return found || failed;
}

}  // namespace

void RemovalPass() {
  RunSettings& run = Settings();
  // The label of the restart file, in the form in which labels are compared
  // (so that a line without its trailing blanks, or in lower case, still
  // names its diskette).
  if (!run.restartVolume.empty() && run.restartVolume != kFirstVolumeMarker)
    run.restartVolume = NormalizeVolumeLabel(run.restartVolume.str());
  if (!run.restartVolume.empty()) WriteRestartBanner(run.restartVolume);
  if (run.restartVolume == kFirstVolumeMarker) run.restartVolume = "";
  if (!run.restartVolume.empty() && !SelectionHoldsVolume(run.restartVolume.str())) {
    platform::Console().HostNotice("the restart file names no diskette of the selection; no diskette is skipped");
    run.restartVolume = "";
  }

  rt::File selection;
  rt::Assign(selection, kSelectionFileName);
  if (rt::Reset(selection, kSelectionRecordSize) != 0) ExitWithMessage("Error on ZNR$$FIL.DSK file");

  std::string previousVolume;
  bool catalogPending = false;
  uint8_t bytes[kSelectionRecordSize];
  while (!rt::Eof(selection)) {
    if (rt::ReadRecord(selection, bytes) != 0) ExitWithMessage("Error on ZNR$$FIL.DSK file");
    SelectionRecord record = DecodeSelectionRecord(bytes);
    record.volumeLabel = NormalizeVolumeLabel(record.volumeLabel);
    // Every diskette up to and including the last completed one is done.
    if (!run.restartVolume.empty() && record.volumeLabel <= run.restartVolume.str()) continue;
    if (record.volumeLabel != previousVolume) {
      if (catalogPending) {
        RunCatalogProgram();
        catalogPending = false;
      }
      if (!previousVolume.empty()) {
        WriteAt(" ", NextOutputRow(1), 2, 0x07);
        WriteRestartFile(previousVolume);
      }
      MountAndCheckVolume(record.volumeLabel);
      previousVolume = record.volumeLabel;
    }
    DeleteSelectedFile(record);
    catalogPending = true;
  }
  rt::Close(selection);
  if (catalogPending) RunCatalogProgram();
  run.cleanUpWorkFiles = true;
}

}  // namespace znr
