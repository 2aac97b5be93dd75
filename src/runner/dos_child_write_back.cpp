#include "runner/dos_child_write_back.h"

#include <cerrno>
#include <optional>
#include <sstream>

#include "platform/dos/attrib_xattr.h"
#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "platform/hostio/host_io.h"
#include "runner/dos_child_host.h"

namespace znr::dos_child {
namespace {

const char* const kAttributeName = dos::kAttribXattrName;

// Copies the file at source to the end of fd; false when either side
// failed.
bool CopyFileInto(const std::string& source, int fd) {
  int in = hostio::Calls().open(source.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (in < 0) return false;
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    ssize_t got = hostio::Calls().read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (hostio::WriteAll(fd, buffer.data(), size_t(got)) != 0) {
      ok = false;
      break;
    }
  }
  hostio::Calls().close(in);
  return ok;
}

// Puts new contents in place of (or beside) the files of a directory in
// one step: a new file in the same directory, then a rename over the old
// name. A replaced file keeps its permission bits and DOS attributes (with
// the archive bit set, as DOS sets it on a write). False when the host
// refused; the old file is then as it was. The new contents are copied
// from the file at source a piece at a time, whatever its size.
bool ReplaceFile(const std::string& dir, const std::string& hostName, const std::string& source) {
  std::string target = dir + "/" + hostName;
  struct stat old {};
  bool existed = hostio::Calls().stat(target.c_str(), &old) == 0;
  std::string temp = dir + "/.ZNR-" + hostName + "-XXXXXX";
  int fd = hostio::Calls().mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = CopyFileInto(source, fd);
  mode_t mode = 0644;
  if (existed) {
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = hostio::Calls().umask(0);
    hostio::Calls().umask(mask);
    mode = 0666 & ~mask;
  }
  ok = ok && hostio::Calls().fchmod(fd, mode) == 0;
  char attr[16] = {};
  if (existed) {
    ssize_t n = hostio::Calls().getxattr(target.c_str(), kAttributeName, attr, sizeof attr - 1);
    uint8_t value = 0;
    if (n > 0 && dos::ParseAttribXattr(attr, size_t(n), value)) {
      const std::string text = dos::AttribXattrText(uint8_t(value | dos::kAttrArchive));
      hostio::Calls().fsetxattr(fd, kAttributeName, text.data(), text.size(), 0);
    }
  }
  ok = ok && hostio::Calls().fsync(fd) == 0;
  ok = hostio::Calls().close(fd) == 0 && ok;
  if (ok) ok = hostio::Calls().rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    hostio::Calls().unlink(temp.c_str());
    return false;
  }
  hostio::SyncDirectory(dir);
  return true;
}

// A path below a job directory's top as the runner reports it: plain DOS
// names in upper case joined by backslashes, never a way out of the tree.
bool IsTreePath(const std::string& rel) {
  if (rel.empty() || rel.size() > kMaxDosPath) return false;
  size_t start = 0;
  for (;;) {
    size_t end = rel.find('\\', start);
    std::string name = rel.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dos::IsValidShortName(name) || name == "." || name == ".." || name != dos::AsciiUpper(name)) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// The host directory for the parent of rel, when it is one the tree holds.
std::optional<std::string> HostParent(const JobDirectory& dir, const std::string& rel) {
  size_t cut = rel.find_last_of('\\');
  if (cut == std::string::npos) return dir.hostPath;
  auto known = dir.dirs.find(rel.substr(0, cut));
  if (known == dir.dirs.end()) return std::nullopt;
  return dir.hostPath + "/" + known->second;
}

std::string LeafOf(const std::string& rel) { return rel.substr(rel.find_last_of('\\') + 1); }

}  // namespace

void WriteBack(Job& job, const std::string& name, const std::vector<std::string>& lines, const std::string& outDir,
               DosChildOutcome& outcome) {
  std::vector<std::string> refused, workFiles, lost;
  bool databaseDeleted = false;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string what;
    in >> what;
    if (what == "lost") {
      std::string path;
      std::getline(in >> std::ws, path);
      if (!path.empty()) lost.push_back(path);
      continue;
    }
    if (what != "write" && what != "delete" && what != "mkdir" && what != "rmdir") continue;
    size_t index = 0, piece = 0;
    std::string rel;
    if (!(in >> index) || index >= job.directories.size()) continue;
    if (what == "write" && !(in >> piece)) continue;
    if (!(in >> rel) || !IsTreePath(rel)) continue;
    JobDirectory& dir = job.directories[index];
    const std::string dosName = FullDosPath(dir, rel);
    if (IsWorkFileName(LeafOf(rel))) {
      workFiles.push_back(dosName);
      continue;
    }
    std::optional<std::string> parent = HostParent(dir, rel);
    if (!parent) {
      refused.push_back(dosName);
      continue;
    }
    if (what == "mkdir") {
      std::string target = *parent + "/" + LeafOf(rel);
      struct stat st {};
      if (hostio::Calls().mkdir(target.c_str(), 0777) == 0 || (errno == EEXIST && hostio::Calls().stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        hostio::SyncDirectory(*parent);
        dir.dirs[rel] = target.substr(dir.hostPath.size() + 1);
      } else {
        refused.push_back(dosName);
      }
      continue;
    }
    if (what == "rmdir") {
      auto known = dir.dirs.find(rel);
      if (known == dir.dirs.end()) continue;
      // A directory that still holds what the program was not given stays.
      if (hostio::Calls().rmdir((dir.hostPath + "/" + known->second).c_str()) != 0 && errno != ENOENT) {
        refused.push_back(dosName);
        continue;
      }
      hostio::SyncDirectory(*parent);
      dir.dirs.erase(known);
      continue;
    }
    auto known = dir.files.find(rel);
    std::string hostName = known != dir.files.end() ? known->second.substr(known->second.find_last_of('/') + 1) : LeafOf(rel);
    std::string target = *parent + "/" + hostName;
    struct stat st {};
    bool exists = hostio::Calls().lstat(target.c_str(), &st) == 0;
    // A read-only file is never changed or erased, as on DOS; nor is
    // anything that is not a regular file, nor a file the program was not
    // given (it could not have seen what it would replace).
    if (exists && (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR) || known == dir.files.end())) {
      refused.push_back(dosName);
      continue;
    }
    if (what == "delete") {
      if (known == dir.files.end() || !exists) continue;
      if (hostio::Calls().unlink(target.c_str()) == 0) {
        hostio::SyncDirectory(*parent);
        ++outcome.filesDeleted;
        if (dosName == job.databasePath) databaseDeleted = true;
      } else {
        refused.push_back(dosName);
      }
      continue;
    }
    if (!ReplaceFile(*parent, hostName, outDir + "/" + std::to_string(index) + "/" + std::to_string(piece))) {
      refused.push_back(dosName);
      continue;
    }
    ++outcome.filesWritten;
  }
  auto joined = [](const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& p : paths) text += (text.empty() ? "" : " ") + p;
    return text;
  };
  std::string& note = outcome.writeBackNote;
  auto addNote = [&note](const std::string& text) { note += (note.empty() ? "" : "; ") + text; };
  if (!refused.empty()) {
    DosNotice("The DOS program's changes to " + joined(refused) + " could not be written back");
    addNote("not written back: " + joined(refused));
  }
  if (!workFiles.empty()) {
    DosNotice(name + " tried to change ZNR's work files " + joined(workFiles) + "; they were left as they were");
    addNote("work files left alone: " + joined(workFiles));
  }
  if (!lost.empty()) {
    DosNotice(name + " wrote " + joined(lost) + " outside the directories it was given; that did not come back");
    addNote("outside the mapped directories: " + joined(lost));
  }
  if (databaseDeleted) {
    DosNotice(name + " deleted the database " + job.databasePath);
    addNote("database deleted: " + job.databasePath);
  }
}

}  // namespace znr::dos_child
