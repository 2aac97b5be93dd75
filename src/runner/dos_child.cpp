#include "runner/dos_child.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/host_dir_drive.h"
#include "platform/runtime/host_settings.h"
#include "platform/terminal/console_device.h"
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
const char* const kAttributeName = "user.DOSATTRIB";

DosChildSettings settings;
DosChildOutcome outcome;

// One directory the program may reach, and the files it held before.
struct JobDirectory {
  char drive = 'C';
  std::string dosPath;  // "\CATALOG", "\" for the root
  std::string hostPath;
  std::map<std::string, std::string> files;  // DOS name -> host name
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
  std::string screenFile;  // where the runner puts the last text screen
};

void Notice(const std::string& text) { platform::Console().HostNotice(text); }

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
    j << "]}";
  }
  j << "],\"screenFile\":" << JsonText(job.screenFile) << "}\n";
  return j.str();
}

std::string DosPathOf(const dos::Components& comps) {
  std::string p;
  for (const auto& c : comps) p.append(1, '\\').append(dos::AsciiUpper(c));
  return p.empty() ? "\\" : p;
}

// The directory that holds a DOS path (of a file) or is named by it, as a
// job directory with the files it holds; false when it is not on a
// directory drive.
bool AddDirectory(std::string_view dosPath, bool isFile, Job& job) {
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
  for (const JobDirectory& d : job.directories)
    if (d.hostPath == *host || (d.drive == rp.drive && d.dosPath == DosPathOf(rp.components))) return true;
  JobDirectory dir;
  dir.drive = rp.drive;
  dir.dosPath = DosPathOf(rp.components);
  dir.hostPath = *host;
  std::vector<dos::DirEntry> entries;
  if (drive->ListDirectory(rp.components, entries) != dos::kOk) return false;
  for (const dos::DirEntry& e : entries) {
    if (e.attr & (dos::kAttrDirectory | dos::kAttrVolume)) continue;
    if (!dos::IsValidShortName(e.name) || e.name == "." || e.name == "..") continue;
    std::string dosName = dos::AsciiUpper(e.name);
    // Of two host names for one DOS name, the one already in DOS case.
    if (dir.files.count(dosName) && e.name != dosName) continue;
    dos::Components path = rp.components;
    path.push_back(e.name);
    std::optional<std::string> fileHost = drive->HostPath(path);
    if (!fileHost) continue;
    dir.files[dosName] = fileHost->substr(fileHost->find_last_of('/') + 1);
  }
  job.directories.push_back(std::move(dir));
  return true;
}

bool WriteWholeFile(const std::string& path, const void* bytes, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char* p = static_cast<const char*>(bytes);
  size_t left = size;
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= size_t(n);
  }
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

// Puts new contents in place of (or beside) the files of a directory in
// one step: a new file in the same directory, then a rename over the old
// name. A replaced file keeps its permission bits and DOS attributes (with
// the archive bit set, as DOS sets it on a write). False when the host
// refused; the old file is then as it was.
bool ReplaceFile(const std::string& dir, const std::string& hostName, const std::string& bytes) {
  std::string target = dir + "/" + hostName;
  struct stat old {};
  bool existed = ::stat(target.c_str(), &old) == 0;
  std::string temp = dir + "/.ZNR-" + hostName + "-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += size_t(n);
  }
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
    if (n > 0) {
      unsigned value = unsigned(std::strtoul(attr, nullptr, 0)) | dos::kAttrArchive;
      std::snprintf(attr, sizeof attr, "0x%02X", value & 0xFF);
      ::fsetxattr(fd, kAttributeName, attr, std::strlen(attr), 0);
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

// Applies the changes the DOS runner reported, as lines "write <dir> NAME"
// and "delete <dir> NAME"; the new contents wait in outDir/<dir>/NAME.
void WriteBack(const Job& job, const std::vector<std::string>& lines, const std::string& outDir) {
  std::vector<std::string> refused;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string what, name;
    size_t index = 0;
    if (!(in >> what >> index >> name) || index >= job.directories.size()) continue;
    if (what != "write" && what != "delete") continue;
    // Only a plain DOS name in that directory, never a way out of it.
    if (!dos::IsValidShortName(name) || name == "." || name == ".." || name != dos::AsciiUpper(name)) continue;
    const JobDirectory& dir = job.directories[index];
    auto known = dir.files.find(name);
    std::string hostName = known != dir.files.end() ? known->second : name;
    std::string target = dir.hostPath + "/" + hostName;
    struct stat st {};
    bool exists = ::lstat(target.c_str(), &st) == 0;
    // A read-only file is never changed or erased, as on DOS; nor is
    // anything that is not a regular file.
    if (exists && (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR))) {
      refused.push_back(std::string(1, dir.drive) + ":" + dir.dosPath + (dir.dosPath == "\\" ? "" : "\\") + name);
      continue;
    }
    if (what == "delete") {
      if (known == dir.files.end() || !exists) continue;
      if (::unlink(target.c_str()) == 0) {
        SyncDirectory(dir.hostPath);
        ++outcome.filesDeleted;
      } else {
        refused.push_back(target);
      }
      continue;
    }
    std::string bytes;
    if (!ReadWholeFile(outDir + "/" + std::to_string(index) + "/" + name, bytes) ||
        !ReplaceFile(dir.hostPath, hostName, bytes)) {
      refused.push_back(target);
      continue;
    }
    ++outcome.filesWritten;
  }
  if (!refused.empty()) {
    std::string text = "The DOS program's changes to";
    for (const auto& r : refused) text += " " + r;
    Notice(text + " could not be written back");
  }
}

bool BuildJob(std::string_view dosPath, std::string_view tail, Job& job, std::string& why) {
  job.program = std::string(dosPath);
  job.tail = std::string(tail);
  for (const char* name : {"ORBBASE", "ORBINAX", "ORBPARM", "COMSPEC", "PATH"})
    if (auto v = dos::GetEnv(name)) job.environment.push_back(std::string(name) + "=" + *v);
  // The program's full DOS path, so that it is found on its own drive.
  dos::ResolvedPath rp;
  if (dos::ResolvePath(dosPath, rp) != dos::kOk) {
    why = "its drive is not mapped";
    return false;
  }
  job.program = std::string(1, rp.drive) + ":" + DosPathOf(rp.components);
  if (!AddDirectory(dosPath, true, job)) {
    why = "it is not on a directory drive";
    return false;
  }
  if (auto base = dos::GetEnv("ORBBASE"); base && !base->empty()) AddDirectory(*base, false, job);
  job.currentDrive = dos::CurrentDrive();
  job.currentDirectory = dos::CurrentDirectory(job.currentDrive);
  std::string cwd = std::string(1, job.currentDrive) + ":" + (job.currentDirectory.empty() ? "\\" : job.currentDirectory);
  if (!AddDirectory(cwd, false, job)) {
    // A current directory the emulated PC cannot have: start in the
    // program's directory instead.
    job.currentDrive = job.directories.front().drive;
    job.currentDirectory = job.directories.front().dosPath;
  }
  if (job.currentDirectory.empty()) job.currentDirectory = "\\";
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
const DosChildSettings& DosChildSettingsNow() { return settings; }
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
  if (!BuildJob(dosPath, tail, job, why)) return Failed(name + " cannot run in the emulated PC: " + why);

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
    Notice(name + " was stopped after " + std::to_string(timeout) + " s (ZNR_DOS_TIMEOUT); nothing was written back");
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
    WriteBack(job, std::vector<std::string>(lines.begin() + 1, lines.end()), jobDir + "/out");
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
