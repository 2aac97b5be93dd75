#include "removal/mount_check.h"

#include "app/core/console_layout.h"
#include "app/core/exit.h"
#include "app/core/run_settings.h"
#include "console/screen.h"
#include "console/strings.h"
#include "platform/dos/dos.h"
#include "selection/selection_record.h"

namespace znr {
namespace {
constexpr int kEnter = 13;
constexpr int kEscape = 27;
}  // namespace

std::string LabelFromSearchName(const std::string& name) {
  std::string label = name;
  if (size_t dot = name.find('.'); dot != std::string::npos)
    label = PadRight(name.substr(0, std::min<size_t>(dot, 8)), 8) + name.substr(dot + 1, 3);
  return NormalizeVolumeLabel(label);
}

void MountAndCheckVolume(const std::string& expectedLabel) {
  for (;;) {
    WriteAt("Mount ", NextOutputRow(1), 2, 0x03);
    WriteAt(expectedLabel, NextOutputRow(0), 8, 0x0F);
    WriteAt(" and hit [ENTER] or [ESC] to terminate !", NextOutputRow(0), 20, 0x03);
    // Keys pressed before the prompt appeared cannot answer it.
    while (KeyWaiting()) GetKey();
    int key;
    // An extended key arrives as two codes, and each is tested on its own.
    do key = GetKey();
    while (key != kEnter && key != kEscape);
    if (key == kEscape) ExitWithMessage("");
    dos::FindData found;
    // No label, no diskette, an unreadable drive: simply ask again.
    if (dos::FindFirst(Settings().diskDrive.str() + "*.*", dos::kAttrVolume, found) != dos::kOk) continue;
    if (LabelFromSearchName(found.name) == expectedLabel) return;
  }
}

}  // namespace znr
