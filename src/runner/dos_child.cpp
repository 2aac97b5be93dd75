#include "runner/dos_child.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "platform/dos/attrib_xattr.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_dir_drive.h"
#include "platform/runtime/host_settings.h"
#include "platform/terminal/console_device.h"
#include "platform/terminal/locale_text.h"
#include "runner/diskette_image.h"
#include "runner/host_child.h"

#ifndef ZNR_DOSRUN_DEFAULT
#define ZNR_DOSRUN_DEFAULT ""
#endif

namespace znr {
namespace {

// The DOS runner ends the run itself at the limit; this much later the
// host kills it, should it hang.
constexpr unsigned kKillGrace = 20;
constexpr int kAttempts = 3;
const char* const kAttributeName = dos::kAttribXattrName;

DosChildSettings settings;
DosChildOutcome outcome;

// One directory tree the program may reach, with what it held before:
// every file and subdirectory by its path below the top, in DOS form
// ("SUB\X.TXT") and as the host names it ("sub/x.txt").
struct JobDirectory {
  char drive = 'C';
  std::string dosPath;  // "\CATALOG", "\" for the root
  std::string hostPath;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> dirs;  // without the top itself
};

struct Job {
  std::string program;
  std::string tail;
  std::vector<std::string> environment;
  char currentDrive = 'C';
  std::string currentDirectory;
  char disketteDrive = 0;
  std::string disketteImage;      // or
  std::string disketteDirectory;  // with
  std::string disketteLabel;
  std::vector<JobDirectory> directories;
  std::string databasePath;  // the chosen database's DOS path, when known
  std::string screenFile;  // where the runner puts the last text screen
};

void Notice(const std::string& text) { platform::Console().HostNotice(text); }
// A notice whose text is DOS text (DOS names and paths): in the locale's
// character set, as every notice that names a DOS file.
void DosNotice(const std::string& text) { Notice(platform::NoticeText(text)); }

// A JSON string of DOS bytes: every byte one character (code point 0..255).
std::string JsonText(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string JobJson(const Job& job, unsigned timeout) {
  std::ostringstream j;
  j << "{\"timeoutSeconds\":" << timeout << ",\"program\":" << JsonText(job.program)
    << ",\"tail\":" << JsonText(job.tail) << ",\"environment\":[";
  for (size_t i = 0; i < job.environment.size(); ++i) j << (i ? "," : "") << JsonText(job.environment[i]);
  j << "],\"currentDrive\":" << JsonText(std::string(1, job.currentDrive))
    << ",\"currentDirectory\":" << JsonText(job.currentDirectory);
  if (job.disketteDrive) {
    j << ",\"diskette\":{\"drive\":" << JsonText(std::string(1, job.disketteDrive));
    if (!job.disketteImage.empty()) j << ",\"image\":" << JsonText(job.disketteImage);
    else j << ",\"directory\":" << JsonText(job.disketteDirectory) << ",\"label\":" << JsonText(job.disketteLabel);
    j << "}";
  }
  j << ",\"directories\":[";
  for (size_t i = 0; i < job.directories.size(); ++i) {
    const JobDirectory& d = job.directories[i];
    j << (i ? "," : "") << "{\"drive\":" << JsonText(std::string(1, d.drive)) << ",\"dosPath\":" << JsonText(d.dosPath)
      << ",\"hostPath\":" << JsonText(d.hostPath) << ",\"files\":[";
    size_t n = 0;
    for (const auto& [dosName, hostName] : d.files)
      j << (n++ ? "," : "") << "{\"dos\":" << JsonText(dosName) << ",\"host\":" << JsonText(hostName) << "}";
    j << "],\"dirs\":[";
    n = 0;
    for (const auto& [dosName, hostName] : d.dirs) j << (n++ ? "," : "") << JsonText(dosName);
    j << "]}";
  }
  j << "],\"screenFile\":" << JsonText(job.screenFile) << "}\n";
  return j.str();
}


// ZNR's own work files, which a child must neither see nor change: the
// selection, restart and swap files ("ZNR$$" names with the extension
// ".DSK") and the sort's work files ("STEMP" and a run number).
bool IsWorkFileName(std::string_view dosName) {
  std::string name = dos::AsciiUpper(dosName);
  if (name.rfind("ZNR$$", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".DSK") return true;
  if (name.rfind("STEMP", 0) != 0 || name.size() == 5) return false;
  return name.find_first_not_of("0123456789", 5) == std::string::npos;
}

// What may be given to the program: a file larger than DOS can address,
// and all files together beyond what the emulated PC can hold, cannot.
constexpr uint64_t kMaxFileBytes = 0x7FFFFFFFull;
constexpr uint64_t kMaxJobBytes = 1536ull << 20;
// DOS reaches no path longer than this (drive, colon and backslash
// included): deeper files are not given to the program.
constexpr size_t kMaxDosPath = 79;

std::string DosPathOf(const dos::Components& comps) {
  std::string p;
  for (const auto& c : comps) p.append(1, '\\').append(dos::AsciiUpper(c));
  return p.empty() ? "\\" : p;
}

// The DOS path of a path below a job directory's top ("" for the top).
std::string FullDosPath(const JobDirectory& dir, const std::string& rel) {
  std::string p = std::string(1, dir.drive) + ":" + dir.dosPath;
  if (rel.empty()) return p;
  return p + (dir.dosPath == "\\" ? "" : "\\") + rel;
}

struct TreeWalk {
  dos::Drive* drive = nullptr;
  JobDirectory* dir = nullptr;
  uint64_t* bytes = nullptr;
  std::string why;  // set when a file cannot be given to the program
};

// Records the files and subdirectories below comps (DOS path rel, host path
// hostRel below the top) into the job directory.
bool WalkTree(TreeWalk& w, const dos::Components& comps, const std::string& rel, const std::string& hostRel) {
  std::vector<dos::DirEntry> entries;
  if (w.drive->ListDirectory(comps, entries) != dos::kOk) {
    w.why = FullDosPath(*w.dir, rel) + " cannot be read";
    return false;
  }
  std::map<std::string, const dos::DirEntry*> names;
  for (const dos::DirEntry& e : entries) {
    if (e.attr & dos::kAttrVolume) continue;
    if (!dos::IsValidShortName(e.name) || e.name == "." || e.name == "..") continue;
    std::string dosName = dos::AsciiUpper(e.name);
    // Of two host names for one DOS name, the one already in DOS case.
    auto [at, fresh] = names.emplace(dosName, &e);
    if (!fresh && e.name == dosName) at->second = &e;
  }
  for (const auto& [dosName, e] : names) {
    dos::Components path = comps;
    path.push_back(e->name);
    std::string childRel = rel.empty() ? dosName : rel + "\\" + dosName;
    if (FullDosPath(*w.dir, childRel).size() > kMaxDosPath) continue;
    std::optional<std::string> host = w.drive->HostPath(path);
    if (!host) continue;
    std::string leaf = host->substr(host->find_last_of('/') + 1);
    std::string childHost = hostRel.empty() ? leaf : hostRel + "/" + leaf;
    if (e->attr & dos::kAttrDirectory) {
      w.dir->dirs[childRel] = childHost;
      if (!WalkTree(w, path, childRel, childHost)) return false;
      continue;
    }
    if (IsWorkFileName(dosName)) continue;
    struct stat st {};
    if (::stat(host->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::access(host->c_str(), R_OK) != 0) {
      w.why = FullDosPath(*w.dir, childRel) + " cannot be read (" + std::strerror(errno) + ")";
      return false;
    }
    if (uint64_t(st.st_size) > kMaxFileBytes) {
      w.why = FullDosPath(*w.dir, childRel) + " is larger than DOS can address";
      return false;
    }
    *w.bytes += uint64_t(st.st_size);
    if (*w.bytes > kMaxJobBytes) {
      w.why = "the files under " + FullDosPath(*w.dir, "") + " come to more than " +
              std::to_string(kMaxJobBytes >> 20) + " MB";
      return false;
    }
    w.dir->files[childRel] = childHost;
  }
  return true;
}

// The directory that holds a DOS path (of a file) or is named by it, with
// the whole tree below it, as a job directory. False when it is not on a
// directory drive; false with why set when its files cannot all be given
// to the program. A directory inside a tree already in the job adds
// nothing; a tree that holds ones already in the job takes their place.
bool AddDirectory(std::string_view dosPath, bool isFile, Job& job, uint64_t& bytes, std::string& why) {
  dos::ResolvedPath rp;
  if (dos::ResolvePath(dosPath, rp) != dos::kOk) return false;
  if (isFile) {
    if (rp.components.empty()) return false;
    rp.components.pop_back();
  }
  dos::Drive* drive = dos::DriveFor(rp.drive);
  if (!drive) return false;
  std::optional<std::string> host = drive->HostPath(rp.components);
  if (!host || !drive->IsDirectory(rp.components)) return false;
  const std::string dosDir = DosPathOf(rp.components);
  auto inside = [](const std::string& inner, const std::string& outer) {
    return outer == "\\" || inner == outer || inner.rfind(outer + "\\", 0) == 0;
  };
  for (const JobDirectory& d : job.directories)
    if (d.hostPath == *host || (d.drive == rp.drive && inside(dosDir, d.dosPath))) return true;
  JobDirectory dir;
  dir.drive = rp.drive;
  dir.dosPath = dosDir;
  dir.hostPath = *host;
  TreeWalk w{drive, &dir, &bytes, {}};
  if (!WalkTree(w, rp.components, "", "")) {
    why = w.why;
    return false;
  }
  // The trees it holds are part of it now (their files counted twice in
  // the budget, which errs on the safe side).
  std::vector<JobDirectory> kept;
  size_t firstHeld = job.directories.size();
  for (size_t i = 0; i < job.directories.size(); ++i) {
    JobDirectory& d = job.directories[i];
    if (d.drive == dir.drive && inside(d.dosPath, dir.dosPath)) {
      firstHeld = std::min(firstHeld, i);
      continue;
    }
    kept.push_back(std::move(d));
  }
  // The program's own tree stays first.
  kept.insert(kept.begin() + std::min(firstHeld, kept.size()), std::move(dir));
  job.directories = std::move(kept);
  return true;
}

bool WriteAll(int fd, const char* p, size_t left) {
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= size_t(n);
  }
  return true;
}

bool WriteWholeFile(const std::string& path, const void* bytes, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, static_cast<const char*>(bytes), size);
  ok = ::close(fd) == 0 && ok;
  return ok;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return !in.bad();
}

void RemoveTree(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string full = path + "/" + name;
      struct stat st {};
      if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveTree(full);
      else ::unlink(full.c_str());
    }
    closedir(d);
  }
  ::rmdir(path.c_str());
}

void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Copies the file at source to the end of fd; false when either side
// failed.
bool CopyFileInto(const std::string& source, int fd) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (!WriteAll(fd, buffer.data(), size_t(got))) {
      ok = false;
      break;
    }
  }
  ::close(in);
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
  bool existed = ::stat(target.c_str(), &old) == 0;
  std::string temp = dir + "/.ZNR-" + hostName + "-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = CopyFileInto(source, fd);
  mode_t mode = 0644;
  if (existed) {
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ok = ok && ::fchmod(fd, mode) == 0;
  char attr[16] = {};
  if (existed) {
    ssize_t n = ::getxattr(target.c_str(), kAttributeName, attr, sizeof attr - 1);
    uint8_t value = 0;
    if (n > 0 && dos::ParseAttribXattr(attr, size_t(n), value)) {
      const std::string text = dos::AttribXattrText(uint8_t(value | dos::kAttrArchive));
      ::fsetxattr(fd, kAttributeName, text.data(), text.size(), 0);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncDirectory(dir);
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

// Applies the changes the DOS runner reported, one a line: "mkdir <dir>
// PATH", "write <dir> <n> PATH" (the new contents in outDir/<dir>/<n>),
// "delete <dir> PATH", "rmdir <dir> PATH", each PATH below the top of job
// directory <dir>, and "lost DOSPATH" for what the program made outside
// every tree it was given. A file is only ever replaced or erased when it
// was given to the program; ZNR's work files are never touched.
void WriteBack(Job& job, const std::string& name, const std::vector<std::string>& lines, const std::string& outDir) {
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
      if (::mkdir(target.c_str(), 0777) == 0 || (errno == EEXIST && ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        SyncDirectory(*parent);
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
      if (::rmdir((dir.hostPath + "/" + known->second).c_str()) != 0 && errno != ENOENT) {
        refused.push_back(dosName);
        continue;
      }
      SyncDirectory(*parent);
      dir.dirs.erase(known);
      continue;
    }
    auto known = dir.files.find(rel);
    std::string hostName = known != dir.files.end() ? known->second.substr(known->second.find_last_of('/') + 1) : LeafOf(rel);
    std::string target = *parent + "/" + hostName;
    struct stat st {};
    bool exists = ::lstat(target.c_str(), &st) == 0;
    // A read-only file is never changed or erased, as on DOS; nor is
    // anything that is not a regular file, nor a file the program was not
    // given (it could not have seen what it would replace).
    if (exists && (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR) || known == dir.files.end())) {
      refused.push_back(dosName);
      continue;
    }
    if (what == "delete") {
      if (known == dir.files.end() || !exists) continue;
      if (::unlink(target.c_str()) == 0) {
        SyncDirectory(*parent);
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

// The DOS form of a resolved path, with its drive: "C:\CAT\DEMO.DTA".
std::string FullPathOf(const dos::ResolvedPath& rp) { return std::string(1, rp.drive) + ":" + DosPathOf(rp.components); }

// Builds the job. False with why set when the program cannot be run there:
// refused is then set when some file it may need cannot be given to it.
bool BuildJob(std::string_view dosPath, std::string_view tail, Job& job, std::string& why, bool& refused) {
  job.program = std::string(dosPath);
  job.tail = std::string(tail);
  // The program's full DOS path, so that it is found on its own drive.
  dos::ResolvedPath rp;
  if (dos::ResolvePath(dosPath, rp) != dos::kOk) {
    why = "its drive is not mapped";
    return false;
  }
  job.program = FullPathOf(rp);
  dos::ResolvedPath programDir = rp;
  if (!programDir.components.empty()) programDir.components.pop_back();
  uint64_t bytes = 0;
  auto add = [&](std::string_view path, bool isFile) {
    std::string failure;
    bool added = AddDirectory(path, isFile, job, bytes, failure);
    if (!failure.empty() && why.empty()) why = failure;
    return added;
  };
  if (!add(dosPath, true)) {
    refused = !why.empty();
    if (why.empty()) why = "it is not on a directory drive";
    return false;
  }
  std::optional<std::string> base = dos::GetEnv("ORBBASE");
  if (base && !base->empty()) add(*base, false);
  dos::ResolvedPath db;
  if (!settings.database.empty() && dos::ResolvePath(settings.database, db) == dos::kOk) job.databasePath = FullPathOf(db);
  // The search path: the program's own directory, then the host setting's
  // directories that the emulated PC can have (each once).
  std::vector<std::string> searchPath = {FullPathOf(programDir)};
  for (const std::string& entry : rt::HostSettingsInUse().dosPath) {
    dos::ResolvedPath d;
    if (dos::ResolvePath(entry, d) != dos::kOk || !add(entry, false)) continue;
    std::string full = FullPathOf(d);
    if (std::find(searchPath.begin(), searchPath.end(), full) == searchPath.end()) searchPath.push_back(full);
  }
  job.currentDrive = dos::CurrentDrive();
  job.currentDirectory = dos::CurrentDirectory(job.currentDrive);
  std::string cwd = std::string(1, job.currentDrive) + ":" + (job.currentDirectory.empty() ? "\\" : job.currentDirectory);
  if (!add(cwd, false)) {
    // A current directory the emulated PC cannot have: start in the
    // program's directory instead.
    job.currentDrive = programDir.drive;
    job.currentDirectory = DosPathOf(programDir.components);
  }
  if (!why.empty()) {
    refused = true;
    return false;
  }
  if (job.currentDirectory.empty()) job.currentDirectory = "\\";
  // DOS values only: the host's own PATH and shell mean nothing there.
  std::string pathValue;
  for (const std::string& p : searchPath) pathValue += (pathValue.empty() ? "" : ";") + p;
  job.environment.push_back("PATH=" + pathValue);
  job.environment.push_back("COMSPEC=Z:\\COMMAND.COM");
  for (const char* var : {"ORBBASE", "ORBINAX", "ORBPARM"})
    if (auto v = dos::GetEnv(var)) job.environment.push_back(std::string(var) + "=" + *v);
  return true;
}

// The diskette as the emulated PC is to see it: the medium's bytes as an
// image file in the job directory, or the directory with its label.
void AddDiskette(char letter, const std::string& jobDir, Job& job) {
  dos::Drive* drive = dos::DriveFor(letter);
  if (!drive) return;
  for (const JobDirectory& d : job.directories)
    if (d.drive == letter) return;  // already reachable as directories
  // A FAT drive's medium as it is; a directory drive as an image made from
  // what the DOS layer shows of it, so that the program sees the files'
  // dates and attributes; failing that, as the directory itself.
  std::vector<uint8_t> medium;
  std::string why;
  if (drive->ReadMedium(medium) == dos::kOk || BuildDisketteImage(*drive, medium, why)) {
    std::string image = jobDir + "/DISK.IMG";
    if (!WriteWholeFile(image, medium.data(), medium.size())) return;
    job.disketteDrive = letter;
    job.disketteImage = image;
    return;
  }
  std::optional<std::string> host = drive->HostPath({});
  if (!host) return;
  std::string label;
  if (drive->VolumeLabel(label) != dos::kOk) label.clear();
  job.disketteDrive = letter;
  job.disketteDirectory = *host;
  job.disketteLabel = label;
}

uint16_t Failed(const std::string& text) {
  outcome.kind = DosChildOutcome::Kind::kFailed;
  outcome.text = text;
  outcome.dosError = dos::kBadFormat;
  outcome.noticed = true;
  Notice(text);
  return dos::kBadFormat;
}

// The runner's words for why it ended a program, and where.
std::string AbnormalCause(const std::string& cause, const std::string& where) {
  static const std::map<std::string, std::string> kCauses = {
      {"divide", "divide overflow"},
      {"opcode", "invalid opcode"},
      {"reboot", "reboot (int 19h)"},
      {"keyboard", "waited for a key (int 16h) with none to come"},
      {"console", "waited for console input with none to come"},
      {"table", "ran into the interrupt table"},
      {"halted", "halted with interrupts off"},
  };
  auto known = kCauses.find(cause);
  std::string text = known != kCauses.end() ? known->second : "ended abnormally (" + cause + ")";
  if (!where.empty()) text += " at " + where;
  return text;
}

// Whether the file at a DOS path is a host executable: ELF or "#!".
bool IsHostExecutable(const char* header, uint32_t headerBytes) {
  if (headerBytes >= 2 && header[0] == '#' && header[1] == '!') return true;
  return headerBytes >= 4 && header[0] == '\x7f' && header[1] == 'E' && header[2] == 'L' && header[3] == 'F';
}

}  // namespace

void SetDosChildSettings(const DosChildSettings& s) { settings = s; }
const DosChildOutcome& LastDosChildOutcome() { return outcome; }
void ForgetDosChildOutcome() { outcome = DosChildOutcome{}; }

bool IsDosExecutable(std::string_view dosPath, const char* header, uint32_t headerBytes) {
  if (headerBytes >= 2 && ((header[0] == 'M' && header[1] == 'Z') || (header[0] == 'Z' && header[1] == 'M'))) return true;
  if (IsHostExecutable(header, headerBytes)) return false;
  if (dosPath.size() < 4) return false;
  std::string extension = dos::AsciiUpper(std::string(dosPath.substr(dosPath.size() - 4)));
  return extension == ".COM" || extension == ".EXE";
}

std::string DosRunnerPath() {
  const std::string& given = rt::HostSettingsInUse().dosRunner;
  if (!given.empty()) return given;
  // An installed znr finds the runner installed beside it (bin/../share/znr/dosrun),
  // a build tree the one of its sources.
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string exe(self, size_t(n));
    size_t slash = exe.rfind('/');
    if (slash != std::string::npos) {
      std::string installed = exe.substr(0, slash) + "/../share/znr/dosrun/dosrun.js";
      struct stat st;
      if (::stat(installed.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return installed;
    }
  }
  return ZNR_DOSRUN_DEFAULT;
}

unsigned DosChildTimeoutSeconds() { return rt::HostSettingsInUse().dosTimeoutSeconds; }

uint16_t RunDosChild(std::string_view dosPath, std::string_view tail) {
  outcome = DosChildOutcome{};
  std::string name(dosPath.substr(dosPath.find_last_of("\\/:") + 1));
  if (!settings.unattended) {
    outcome.kind = DosChildOutcome::Kind::kRefused;
    outcome.text = name + " not started: a DOS program that needs a user cannot be reached in the emulated PC";
    outcome.dosError = dos::kGeneralFailure;
    outcome.noticed = true;
    Notice(outcome.text);
    return dos::kGeneralFailure;
  }
  // An "MZ" file too short for its own header is no program (DOS refuses it
  // in the same way); the emulated PC would hang on it instead.
  uint16_t handle = 0;
  if (dos::Open(dosPath, dos::kReadOnly, handle) == dos::kOk) {
    uint8_t header[28] = {};
    uint32_t got = 0;
    uint16_t e = dos::Read(handle, header, sizeof header, got);
    uint32_t size = 0;
    dos::Seek(handle, 0, 2, size);
    dos::Close(handle);
    bool exe = got >= 2 && ((header[0] == 'M' && header[1] == 'Z') || (header[0] == 'Z' && header[1] == 'M'));
    uint32_t headerBytes = got >= 10 ? uint32_t(header[8] | header[9] << 8) * 16 : 0;
    if (e == dos::kOk && exe && (got < sizeof header || headerBytes < sizeof header || headerBytes > size)) {
      outcome.kind = DosChildOutcome::Kind::kNotStarted;
      outcome.dosError = dos::kBadFormat;
      return dos::kBadFormat;
    }
  }
  std::string runner = DosRunnerPath();
  struct stat runnerStat {};
  if (runner.empty() || ::stat(runner.c_str(), &runnerStat) != 0)
    return Failed(name + " is a DOS program, and the DOS runner " + runner + " is not there");
  if (::access(runner.c_str(), X_OK) != 0)
    return Failed(name + " is a DOS program, and the DOS runner " + runner + " cannot be run (" +
                  (S_ISREG(runnerStat.st_mode) ? "no execute permission" : "not a file") + ")");

  Job job;
  std::string why;
  bool refused = false;
  if (!BuildJob(dosPath, tail, job, why, refused)) {
    if (!refused) return Failed(name + " cannot run in the emulated PC: " + why);
    // Run without a file it may need, it could take the file for missing
    // and make a new one in its place: it is not started.
    outcome.kind = DosChildOutcome::Kind::kRefused;
    outcome.text = name + " not started: " + why;
    outcome.dosError = dos::kGeneralFailure;
    outcome.noticed = true;
    Notice(outcome.text);
    return dos::kGeneralFailure;
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string jobDir = std::string(tmp && *tmp ? tmp : "/tmp") + "/znr-dos-XXXXXX";
  if (!::mkdtemp(jobDir.data())) return Failed("No room for the DOS runner's job (" + std::string(std::strerror(errno)) + ")");
  if (settings.disketteDrive) AddDiskette(settings.disketteDrive, jobDir, job);
  job.screenFile = jobDir + "/screen.txt";
  unsigned timeout = DosChildTimeoutSeconds();
  std::string jobText = JobJson(job, timeout);
  std::string jobFile = jobDir + "/job.json", resultFile = jobDir + "/result.txt";
  if (!WriteWholeFile(jobFile, jobText.data(), jobText.size())) {
    RemoveTree(jobDir);
    return Failed("No room for the DOS runner's job");
  }

  host::ChildProgram child;
  child.path = runner;
  child.args = {jobFile, resultFile};
  for (const auto& [n, v] : dos::EnvironmentTable()) child.environment.push_back(n + "=" + v);
  child.workingDirectory = jobDir;
  // The emulator dies now and then without a result (a fault inside it).
  // Nothing of such a run has reached the host, so it is run again.
  std::string resultText;
  host::HelperRun run;
  bool haveResult = false;
  for (int attempt = 0; attempt < kAttempts && !haveResult; ++attempt) {
    ::unlink(resultFile.c_str());
    RemoveTree(jobDir + "/out");
    const auto t0 = std::chrono::steady_clock::now();
    run = host::RunHelper(child, jobDir + "/dosrun.log", timeout + kKillGrace);
    outcome.totalMs = unsigned(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    if (run.error != 0 || run.killed) break;
    haveResult = ReadWholeFile(resultFile, resultText);
  }
  std::vector<std::string> lines;
  if (haveResult) {
    std::istringstream in(resultText);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  uint16_t result = dos::kOk;
  std::string first = lines.empty() ? "" : lines.front();
  std::istringstream head(first);
  std::string kind;
  head >> kind;
  auto readTimesAndScreen = [&] {
    for (const std::string& line : lines) {
      std::istringstream t(line);
      std::string word;
      if (!(t >> word)) continue;
      if (word == "time") t >> outcome.startupMs >> outcome.programMs >> outcome.readBackMs;
      if (word == "screen") ReadWholeFile(job.screenFile, outcome.screen);
    }
  };
  if (run.killed || kind == "timeout") {
    outcome.kind = DosChildOutcome::Kind::kTimedOut;
    result = dos::kGeneralFailure;
    outcome.text = "stopped after " + std::to_string(timeout) + " s (ZNR_DOS_TIMEOUT)";
    outcome.noticed = true;
    DosNotice(name + " was stopped after " + std::to_string(timeout) + " s (ZNR_DOS_TIMEOUT); nothing was written back");
  } else if (kind == "abnormal") {
    // It ran: the EXEC came back, as under DOS once the program was ended.
    std::string cause, where;
    head >> cause >> where;
    outcome.kind = DosChildOutcome::Kind::kAbnormal;
    outcome.text = AbnormalCause(cause, where);
    outcome.noticed = true;
    readTimesAndScreen();
    Notice(name + " ended abnormally: " + outcome.text + "; nothing was written back");
  } else if (kind == "ran") {
    int code = 0, type = 0;
    head >> code >> type;
    outcome.kind = DosChildOutcome::Kind::kExited;
    outcome.exitCode = code;
    outcome.termination = DosChildOutcome::Termination(type & 3);
    // As DOS function 4Dh gives it: how it ended, then the exit code.
    host::SetChildReturnCode(uint16_t(((type & 0xFF) << 8) | (code & 0xFF)));
    readTimesAndScreen();
    WriteBack(job, name, std::vector<std::string>(lines.begin() + 1, lines.end()), jobDir + "/out");
  } else if (kind == "notstarted") {
    unsigned code = dos::kFileNotFound;
    head >> code;
    outcome.kind = DosChildOutcome::Kind::kNotStarted;
    result = uint16_t(code ? code : dos::kGeneralFailure);
  } else {
    std::string text = first.size() > 7 ? first.substr(7) : "it ended without a result";
    if (run.error != 0) text = "it could not be started";
    // What the runner said last, when it ended without a word of its own.
    std::string log;
    if (first.empty() && ReadWholeFile(jobDir + "/dosrun.log", log)) {
      while (!log.empty() && (log.back() == '\n' || log.back() == ' ')) log.pop_back();
      std::string last = log.substr(log.find_last_of('\n') + 1);
      if (!last.empty()) text += " (" + last.substr(0, 120) + ")";
    }
    RemoveTree(jobDir);
    return Failed("The DOS runner could not run " + name + ": " + text);
  }
  outcome.dosError = result;
  RemoveTree(jobDir);
  return result;
}

}  // namespace znr
