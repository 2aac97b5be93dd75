/*
 * Answers two yes-or-no questions about a DOS path, with an empty path or a failed lookup counting
 * as no.
 */
#include "console/file_checks.h"

#include "platform/dos/dos.h"

namespace znr {

bool FileExists(std::string_view path) {
  if (path.empty()) return false;
  uint8_t attr = 0;
  if (dos::GetAttributes(path, attr) != dos::kOk) return false;
  return (attr & (dos::kAttrDirectory | dos::kAttrVolume)) == 0;
}

bool IsDirectory(std::string_view path) {
  if (path.empty()) return false;
  dos::ResolvedPath r;
  if (dos::ResolvePath(path, r) != dos::kOk) return false;
  // A resolved drive letter may have no drive behind it.
  dos::Drive* d = dos::DriveFor(r.drive);
  return d && d->IsDirectory(r.components);
}

}  // namespace znr
