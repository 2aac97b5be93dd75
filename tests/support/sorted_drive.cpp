/*
 * Gives directory searches a repeatable order and host files a chosen timestamp, so the listings
 * that tests see do not depend on the host.
 */
#include "sorted_drive.h"

#include <sys/time.h>

#include <algorithm>
#include <ctime>

#include "platform/dos/dos.h"

namespace znr::test {

dos::Status SortedDirectoryDrive::ListDirectory(const dos::Components& dir, std::vector<dos::DirEntry>& out) {
  if (dos::Status e = HostDirectoryDrive::ListDirectory(dir, out)) return e;
  // Plain byte order would put a name such as "!A" before ".", so the two dot entries get ranks of
  // their own.
  auto rank = [](const dos::DirEntry& e) { return e.name == "." ? 0 : e.name == ".." ? 1 : 2; };
  std::sort(out.begin(), out.end(), [&](const dos::DirEntry& a, const dos::DirEntry& b) {
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return a.name < b.name;
  });
  return dos::kOk;
}

void MountSorted(char letter, const std::string& hostRoot) {
  dos::MountDrive(letter, std::make_unique<SortedDirectoryDrive>(hostRoot, ""));
}

void SetLocalTime(const std::string& hostPath, int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // -1 lets mktime work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  timeval times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
  utimes(hostPath.c_str(), times);
}

}  // namespace znr::test
