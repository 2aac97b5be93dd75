/*
 * Writes, reads and removes the host files of a DOS child's job and passes notices to the console.
 */
#include "runner/dos_child_host.h"

#include <fstream>
#include <sstream>

#include "platform/hostio/host_io.h"
#include "platform/terminal/console_device.h"
#include "platform/terminal/locale_text.h"

namespace znr::dos_child {

bool WriteWholeFile(const std::string& path, const void* bytes, size_t size) {
  int fd = hostio::Calls().open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = hostio::WriteAll(fd, bytes, size) == 0;
  // close stands first in the expression so that the descriptor is released even after a failed
  // write; its own error counts too.
  ok = hostio::Calls().close(fd) == 0 && ok;
  return ok;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  // An empty file sets the fail bit on s but not on in, so it still yields true and an empty
  // string.
  s << in.rdbuf();
  out = s.str();
  return !in.bad();
}

void RemoveTree(const std::string& path) {
  DIR* d = hostio::Calls().opendir(path.c_str());
  if (d) {
    while (dirent* e = hostio::Calls().readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string full = path + "/" + name;
      struct stat st {};
      // lstat does not follow links, so a link to a directory is unlinked and its target left
      // alone.
      if (hostio::Calls().lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveTree(full);
      else hostio::Calls().unlink(full.c_str());
    }
    hostio::Calls().closedir(d);
  }
  hostio::Calls().rmdir(path.c_str());
}

void Notice(const std::string& text) { platform::Console().HostNotice(text); }

void DosNotice(const std::string& text) { Notice(platform::NoticeText(text)); }

}  // namespace znr::dos_child
