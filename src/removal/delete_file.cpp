#include "removal/delete_file.h"

#include <string>

#include "app/core/console_layout.h"
#include "app/core/exit.h"
#include "app/core/journal.h"
#include "app/core/run_report.h"
#include "app/core/run_settings.h"
#include "console/screen.h"
#include "console/strings.h"
#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "platform/terminal/console_device.h"
#include "platform/terminal/locale_text.h"
#include "removal/safety_nets.h"

namespace znr {

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // A control byte (a NUL above all, which ends a name for the host) could
  // make the name stand for another file.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return name.find_first_of("\\/:?*") == std::string_view::npos;
}

bool IsPlainShortName(std::string_view name) {
  return IsPlainFileName(name) && (dos::CheckShortName(name) & ~dos::NameProblems(dos::kNameLowerCase)) == 0 &&
         !dos::IsDeviceName(name);
}

void DeleteSelectedFile(const SelectionRecord& record) {
  WriteAt("Delete : ", NextOutputRow(1), 2, 0x03);
  WriteAt(PadRight(record.fileName, 12), NextOutputRow(0), 11, 0x0B);
  // A crafted selection file must not reach anything outside the root of
  // the diskette, nor more than one file.
  const std::string path = Settings().diskDrive.str() + record.fileName;
  std::string reason;
  // A file the safety nets keep (verify, quarantine) is not erased; the
  // reason says why.
  if (!IsPlainFileName(record.fileName)) reason = "not a plain file name";
  else if (!PassSafetyNets(record, reason)) {
  } else if (uint16_t e = EraseFileReason(path))
    reason = dos::ExtendedErrorText().empty() ? DosErrorText(e)
                                              : dos::ExtendedErrorText() + " (DOS error " + std::to_string(e) + ")";
  const std::string label = ShownLabel(record.volumeLabel);
  if (reason.empty()) {
    WriteAt("OK   ", NextOutputRow(0), 24, 0x0A);
    ++Report().deleted;
    LogEvent({"delete", label, record.fileName, "OK"});
  } else {
    WriteAt("ERROR", NextOutputRow(0), 24, 0x0C);
    ++Report().failed;
    ++Report().failedOnMounted;
    LogEvent({"delete", label, record.fileName, "ERROR", reason});
    platform::Console().HostNotice(platform::NoticeText(path + " not deleted: " + reason));
  }
}

}  // namespace znr
