#include "runner/dos_child_job.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>

#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "platform/hostio/host_io.h"
#include "runner/diskette_image.h"
#include "runner/dos_child.h"
#include "runner/dos_child_host.h"

namespace znr::dos_child {
namespace {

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

// What may be given to the program: a file larger than DOS can address,
// and all files together beyond what the emulated PC can hold, cannot.
constexpr uint64_t kMaxFileBytes = 0x7FFFFFFFull;
constexpr uint64_t kMaxJobBytes = 1536ull << 20;

std::string DosPathOf(const dos::Components& comps) {
  std::string p;
  for (const auto& c : comps) p.append(1, '\\').append(dos::AsciiUpper(c));
  return p.empty() ? "\\" : p;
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
    if (hostio::Calls().stat(host->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (hostio::Calls().access(host->c_str(), hostio::kMayRead) != 0) {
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

// The DOS form of a resolved path, with its drive: "C:\CAT\DEMO.DTA".
std::string FullPathOf(const dos::ResolvedPath& rp) { return std::string(1, rp.drive) + ":" + DosPathOf(rp.components); }

}  // namespace

// ZNR's own work files, which a child must neither see nor change: the
// selection, restart and swap files ("ZNR$$" names with the extension
// ".DSK") and the sort's work files ("STEMP" and a run number).
bool IsWorkFileName(std::string_view dosName) {
  std::string name = dos::AsciiUpper(dosName);
  if (name.rfind("ZNR$$", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".DSK") return true;
  if (name.rfind("STEMP", 0) != 0 || name.size() == 5) return false;
  return name.find_first_not_of("0123456789", 5) == std::string::npos;
}

// The DOS path of a path below a job directory's top ("" for the top).
std::string FullDosPath(const JobDirectory& dir, const std::string& rel) {
  std::string p = std::string(1, dir.drive) + ":" + dir.dosPath;
  if (rel.empty()) return p;
  return p + (dir.dosPath == "\\" ? "" : "\\") + rel;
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

bool BuildJob(std::string_view dosPath, std::string_view tail, const std::string& database, Job& job,
              std::string& why, bool& refused) {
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
  if (!database.empty() && dos::ResolvePath(database, db) == dos::kOk) job.databasePath = FullPathOf(db);
  // The search path: the program's own directory, then the host setting's
  // directories that the emulated PC can have (each once).
  std::vector<std::string> searchPath = {FullPathOf(programDir)};
  for (const std::string& entry : DosChildHostSettingsInUse().dosPath) {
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

}  // namespace znr::dos_child
