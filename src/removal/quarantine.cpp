#include "removal/quarantine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include "platform/dos/host_dir_drive.h"
#include "platform/hostio/host_io.h"

namespace znr {
namespace {

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string ErrorText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Every byte written, or false with errno set.
bool WriteAll(int fd, const char* data, size_t size) {
  int e = hostio::WriteAll(fd, data, size);
  if (e != 0) errno = e;
  return e == 0;
}

// Makes the entries of a directory (a new file, a new subdirectory) durable.
bool SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// A directory that exists when this returns true; a new one has reached
// the disk in its parent.
bool EnsureDirectory(const std::string& dir, std::string& why) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    why = dir + ": not a directory";
    return false;
  }
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    why = ErrorText(dir);
    return false;
  }
  std::string parent = dir.substr(0, dir.find_last_of('/'));
  if (!parent.empty() && !SyncDirectory(parent)) {
    why = ErrorText(parent);
    return false;
  }
  return true;
}

std::string DateText(uint16_t date) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", (date >> 9) + 1980, (date >> 5) & 15, date & 31);
  return buf;
}
std::string TimeText(uint16_t time) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return buf;
}

std::string NowText() {
  std::time_t t = std::time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string s = buf;
  if (s.size() >= 5) s.insert(s.size() - 2, ":");  // +0100 -> +01:00
  return s;
}


std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t pos = 0;
  for (;;) {
    size_t tab = line.find('\t', pos);
    fields.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
    if (tab == std::string::npos) break;
    pos = tab + 1;
  }
  return fields;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, bool& missing) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    return false;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  bytes = std::move(out);
  return true;
}

}  // namespace

std::string QuarantineDirectory(const std::string& root, const std::string& label) {
  std::string trimmed = label;
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\0')) trimmed.pop_back();
  std::string name;
  for (size_t i = 0; i < trimmed.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(trimmed[i]);
    bool plain = c >= 0x20 && c < 0x7F && c != '/' && c != '%' && !(i == 0 && c == '.');
    if (plain) {
      name += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      name += hex;
    }
  }
  if (name.empty()) name = "%20";  // a label of blanks only
  return Join(root, name);
}

std::string ManifestLine(const QuarantineEntry& e) {
  char attr[8];
  std::snprintf(attr, sizeof attr, "0x%02X", e.attr);
  return e.storedName + "\t" + e.dosName + "\t" + std::to_string(e.size) + "\t" + DateText(e.date) + "\t" +
         TimeText(e.time) + "\t" + attr + "\t" + e.label + "\t" + e.database + "\t" + e.copiedAt;
}

bool ParseManifestLine(const std::string& line, QuarantineEntry& out) {
  std::vector<std::string> f = SplitTabs(line);
  if (f.size() != 9 || f[0].empty() || f[1].empty()) return false;
  QuarantineEntry e;
  e.storedName = f[0];
  e.dosName = f[1];
  char* end = nullptr;
  unsigned long size = std::strtoul(f[2].c_str(), &end, 10);
  if (f[2].empty() || *end != '\0' || size > 0xFFFFFFFFul) return false;
  e.size = uint32_t(size);
  int y, mo, d, h, mi, s;
  if (std::sscanf(f[3].c_str(), "%4d-%2d-%2d", &y, &mo, &d) != 3 || y < 1980 || y > 2107) return false;
  if (std::sscanf(f[4].c_str(), "%2d:%2d:%2d", &h, &mi, &s) != 3) return false;
  e.date = uint16_t((y - 1980) << 9 | (mo & 15) << 5 | (d & 31));
  e.time = uint16_t((h & 31) << 11 | (mi & 63) << 5 | ((s / 2) & 31));
  unsigned long attr = std::strtoul(f[5].c_str(), &end, 16);
  if (*end != '\0' || attr > 0xFF) return false;
  e.attr = uint8_t(attr);
  e.label = f[6];
  e.database = f[7];
  e.copiedAt = f[8];
  // A stored name is a plain name inside the label's directory.
  if (e.storedName.find('/') != std::string::npos || e.storedName == "." || e.storedName == "..") return false;
  out = std::move(e);
  return true;
}

bool StoreInQuarantine(const std::string& root, QuarantineEntry& entry, const std::string& bytes,
                       std::string& why) {
  if (root.empty()) {
    why = "no quarantine directory";
    return false;
  }
  const std::string dir = QuarantineDirectory(root, entry.label);
  if (!EnsureDirectory(root, why) || !EnsureDirectory(dir, why)) return false;
  // A new name for every copy: an earlier copy of the same name stays.
  std::string stored, path;
  int fd = -1;
  for (int n = 1; fd < 0; ++n) {
    stored = n == 1 ? entry.dosName : entry.dosName + "~" + std::to_string(n);
    path = Join(dir, stored);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && (errno != EEXIST || n > 9999)) {
      why = ErrorText(path);
      return false;
    }
  }
  auto fail = [&](const std::string& text) {
    why = text;
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
    return false;
  };
  if (!WriteAll(fd, bytes.data(), bytes.size())) return fail(ErrorText(path));
  hostio::SetModifiedTime(fd, dos::DosTimeToHost(entry.date, entry.time));  // for the eye only: the manifest holds the date
  char attr[8];
  std::snprintf(attr, sizeof attr, "0x%02x", entry.attr & 0x27);
  ::fsetxattr(fd, "user.DOSATTRIB", attr, std::strlen(attr), 0);
  if (::fsync(fd) != 0) return fail(ErrorText(path));
  if (::close(fd) != 0) {
    fd = -1;
    return fail(ErrorText(path));
  }
  fd = -1;
  entry.storedName = stored;
  entry.copiedAt = NowText();
  const std::string manifest = Join(dir, kManifestName);
  std::string line = ManifestLine(entry) + "\n";
  int mfd = ::open(manifest.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (mfd < 0) return fail(ErrorText(manifest));
  bool ok = WriteAll(mfd, line.data(), line.size()) && ::fsync(mfd) == 0;
  std::string manifestError = ok ? "" : ErrorText(manifest);
  if (::close(mfd) != 0 && ok) {
    ok = false;
    manifestError = ErrorText(manifest);
  }
  if (!ok) return fail(manifestError);
  if (!SyncDirectory(dir)) return fail(ErrorText(dir));
  return true;
}

bool ReadManifest(const std::string& root, const std::string& label, std::vector<QuarantineEntry>& out,
                  std::string& why) {
  const std::string manifest = Join(QuarantineDirectory(root, label), kManifestName);
  std::string text;
  bool missing = false;
  if (!ReadWholeFile(manifest, text, missing)) {
    if (missing) {
      out.clear();
      return true;
    }
    why = ErrorText(manifest);
    return false;
  }
  std::vector<QuarantineEntry> entries;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    QuarantineEntry e;
    // A line cut short by a crash while it was appended is passed over: its
    // copy was never the only one of an erased file.
    if (!ParseManifestLine(line, e)) continue;
    entries.push_back(std::move(e));
  }
  out = std::move(entries);
  return true;
}

bool ReadQuarantinedCopy(const std::string& root, const QuarantineEntry& entry, std::string& bytes,
                         std::string& why) {
  const std::string path = Join(QuarantineDirectory(root, entry.label), entry.storedName);
  bool missing = false;
  std::string data;
  if (!ReadWholeFile(path, data, missing)) {
    why = ErrorText(path);
    return false;
  }
  if (data.size() != entry.size) {
    why = path + ": " + std::to_string(data.size()) + " bytes, the manifest says " + std::to_string(entry.size);
    return false;
  }
  bytes = std::move(data);
  return true;
}

}  // namespace znr
