#include "removal/mount_check.h"

#include "app/core/console_layout.h"
#include "app/core/exit.h"
#include "app/core/journal.h"
#include "app/core/run_report.h"
#include "app/core/run_settings.h"
#include "console/screen.h"
#include "console/strings.h"
#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "platform/drives/changer.h"
#include "platform/terminal/console_device.h"
#include "platform/terminal/locale_text.h"
#include "selection/selection_record.h"

namespace znr {
namespace {
// ZNR_CHANGER_AUTO, as the set-up handed it down.
bool changerInsertion = true;

constexpr int kEnter = 13;
constexpr int kEscape = 27;

// Why a volume-label search found nothing, as the user should hear it.
std::string UnreadableText(uint16_t code) {
  switch (code) {
    case dos::kAccessDenied: return "permission denied";
    case dos::kNotReady: return "device busy or no diskette";
    // A medium whose boot sector does not describe a FAT file system.
    case dos::kGeneralFailure: return "not a FAT medium";
    default: return DosErrorText(code);
  }
}

// "diskette 2 of 4: " while the removal pass knows where it stands.
std::string ProgressPrefix() {
  const RunReport& r = Report();
  if (r.askNumber == 0) return "";
  std::string text = "diskette " + std::to_string(r.askNumber);
  if (r.askCount != 0) text += " of " + std::to_string(r.askCount);
  return text + ": ";
}

// The prompt's notice: where the pass stands, and what went wrong on the
// diskette before (its own notices have just been replaced by this one).
std::string PromptNotice(const std::string& asked) {
  RunReport& r = Report();
  std::string text = ProgressPrefix() + asked;
  std::string earlier;
  if (r.failedOnMounted != 0)
    earlier = std::to_string(r.failedOnMounted) + (r.failedOnMounted == 1 ? " deletion" : " deletions") +
              " failed on " + r.mounted;
  if (r.catalogFailedOnMounted) earlier += (earlier.empty() ? "" : ", ") + std::string("catalog run for ") + r.mounted + " failed";
  r.failedOnMounted = 0;
  r.catalogFailedOnMounted = false;
  // What failed comes first: where the notice row is short, the end is cut,
  // and the prompt on the screen says which diskette is asked for anyway.
  return earlier.empty() ? text : earlier + "; " + text;
}
// A changer at the drive puts in the one image that holds the label asked
// for, before the prompt; Enter still confirms and the label check still
// decides. What the prompt's notice says is asked for: "mount LABEL", or
// what the changer did (short: the changer's status stands before it).
std::string ChangerInsertion(const std::string& drive, const std::string& expectedLabel, const std::string& shown) {
  const std::string byHand = "mount " + shown;
  if (!changerInsertion || drive.empty()) return byHand;
  drives::Insertion in = drives::InsertLabelled(drive[0], expectedLabel);
  if (!in.status.empty()) platform::Console().HostStatus(in.status);
  switch (in.outcome) {
    case drives::Insertion::kNoChanger: return byHand;
    case drives::Insertion::kPutIn: return shown + " put in";
    case drives::Insertion::kAlreadyIn: return shown + " is in";
    case drives::Insertion::kNone: return "no image has " + shown;
    case drives::Insertion::kSeveral: return std::to_string(in.holders) + " images have " + shown;
  }
  return byHand;
}
}  // namespace

std::string LabelFromSearchName(const std::string& name) {
  return NormalizeVolumeLabel(dos::LabelFromSearchName(name));
}

void SetChangerInsertion(bool automatic) { changerInsertion = automatic; }

void MountAndCheckVolume(const std::string& expectedLabel) {
  const std::string drive = Settings().diskDrive.str().substr(0, 2);
  const std::string shownExpected = ShownLabel(expectedLabel);
  const std::string asked = ChangerInsertion(drive, expectedLabel, shownExpected);
  platform::Console().HostNotice(platform::NoticeText(PromptNotice(asked)));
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
    if (key == kEscape) {
      Report().interruption = "Esc at the mount prompt for " + shownExpected;
      ExitWithMessage("");
    }
    dos::FindData found;
    // What the drive holds ("holds LABEL", "no label", "cannot be read: …").
    // No label, no diskette, an unreadable drive, a wrong diskette: the
    // prompt comes again, and the reason is told outside the screen.
    std::string holds;
    bool accepted = false;
    if (uint16_t e = dos::FindFirst(Settings().diskDrive.str() + "*.*", dos::kAttrVolume, found)) {
      holds = e == dos::kNoMoreFiles || e == dos::kFileNotFound ? "no label" : "cannot be read: " + UnreadableText(e);
    } else {
      const std::string label = LabelFromSearchName(found.name);
      holds = "holds " + ShownLabel(label);
      accepted = label == expectedLabel;
    }
    LogEvent({"mount", shownExpected, holds, accepted ? "accepted" : "refused"});
    if (accepted) {
      ++Report().diskettes;
      Report().mounted = shownExpected;
      return;
    }
    platform::Console().HostNotice(
        platform::NoticeText(ProgressPrefix() + drive + (holds == "no label" ? " has no label" : " " + holds)));
  }
}

}  // namespace znr
