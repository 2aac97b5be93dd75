#include "removal/removal_pass.h"

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/console_layout.h"
#include "app/core/exit.h"
#include "app/core/run_report.h"
#include "app/core/run_settings.h"
#include "console/screen.h"
#include "console/strings.h"
#include "platform/dos/dos.h"
#include "platform/runtime/files.h"
#include "platform/terminal/console_device.h"
#include "removal/delete_file.h"
#include "removal/mount_check.h"
#include "removal/recatalog.h"
#include "removal/safety_nets.h"
#include "removal/removal_plan.h"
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

}  // namespace

void RemovalPass() {
  RunSettings& run = Settings();
  bool namesNoDiskette = false;
  if (!run.restartVolume.empty() && run.restartVolume != kFirstVolumeMarker) {
    std::string label = NormalizeVolumeLabel(run.restartVolume.str());
    run.restartVolume = label;
    namesNoDiskette = RestartSkipVolume(label).empty();
  }
  if (!run.restartVolume.empty()) WriteRestartBanner(run.restartVolume);
  if (run.restartVolume == kFirstVolumeMarker) run.restartVolume = "";
  if (namesNoDiskette) {
    platform::Console().HostNotice("the restart file names no diskette of the selection; no diskette is skipped");
    run.restartVolume = "";
  }
  // How many diskettes the pass will ask for, for the progress notices; a
  // selection file that cannot be read here is left to the loop below.
  std::vector<DiskettePlan> plan;
  Report().askCount = PlanRemoval(run.restartVolume, plan) ? uint32_t(plan.size()) : 0;
  PrepareSafetyNets();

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
    if (CompletedBeforeRestart(record.volumeLabel, run.restartVolume.str())) continue;
    if (record.volumeLabel != previousVolume) {
      if (catalogPending) {
        RunCatalogProgram();
        catalogPending = false;
      }
      if (!previousVolume.empty()) {
        WriteAt(" ", NextOutputRow(1), 2, 0x07);
        WriteRestartFile(previousVolume);
      }
      ++Report().askNumber;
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
