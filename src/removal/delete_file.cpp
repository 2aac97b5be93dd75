#include "removal/delete_file.h"

#include <string>

#include "app/core/console_layout.h"
#include "app/core/exit.h"
#include "app/core/run_settings.h"
#include "console/screen.h"
#include "console/strings.h"

namespace znr {

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // A control byte (a NUL above all, which ends a name for the host) could
  // make the name stand for another file.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return name.find_first_of("\\/:?*") == std::string_view::npos;
}

void DeleteSelectedFile(const SelectionRecord& record) {
  WriteAt("Delete : ", NextOutputRow(1), 2, 0x03);
  WriteAt(PadRight(record.fileName, 12), NextOutputRow(0), 11, 0x0B);
  // A crafted selection file must not reach anything outside the root of
  // the diskette, nor more than one file.
  bool deleted = IsPlainFileName(record.fileName) && EraseFile(Settings().diskDrive.str() + record.fileName);
  if (deleted) WriteAt("OK   ", NextOutputRow(0), 24, 0x0A);
  else WriteAt("ERROR", NextOutputRow(0), 24, 0x0C);
}

}  // namespace znr
