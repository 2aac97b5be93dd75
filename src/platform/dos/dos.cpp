/*
 * Emulates the file, directory, drive and handle calls of DOS over mounted Drive objects,
 * answering with DOS error codes. The calls share one State, which holds the drive table, a
 * current directory per drive, the handle table and the registered devices. A typical path call
 * goes through Begin, which may let a watcher fail it, then ResolvePath, then the Drive, and
 * Answer keeps any error text. Create and Open store the resulting file in the handle table, where
 * Read, Write, Seek and Close find it again. Drives must be mounted before paths on them can be
 * resolved.
 */
#include "platform/dos/dos.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/dos/names.h"

namespace znr::dos {
namespace {

// One slot of the handle table. Duplicated handles share the same file object, and Close relies on
// its reference count to tell when the last one goes.
struct HandleEntry {
  std::shared_ptr<OpenFile> file;
  std::shared_ptr<Device> device;  // set for device handles
};

struct State {
  std::string extendedError;  // function 59h's text for the last operation
  std::array<std::unique_ptr<Drive>, 26> drives;
  // One directory per drive, as components below the root; empty means the root. Each drive keeps
  // its own when the current drive changes.
  std::array<Components, 26> currentDirs;
  char currentDrive = 'C';
  std::map<uint16_t, HandleEntry> handles;
  std::map<std::string, std::shared_ptr<Device>> devices;
  OperationWatcher watcher = nullptr;
  // Kept after Begin returns because Write still needs its halfWrite flag.
  OperationAnswer answer;  // the watcher's answer to the operation under way
};

State& S() {
  // Built on first use. Nothing here locks it, so calls must come from one thread at a time.
  static State s;
  return s;
}

int Index(char letter) { return DriveIndex(letter); }

// Starts a file operation: clears the extended error and asks the watcher,
// when one is set; the error that fails the operation, else kOk.
uint16_t Begin(const char* kind, std::string_view what) {
  State& s = S();
  s.extendedError.clear();
  if (!s.watcher) return kOk;
  s.answer = s.watcher(kind, what);
  return s.answer.error;
}

// The code of a backend's answer; its text, when it has one, is kept as the
// operation's extended error.
uint16_t Answer(Status status) {
  if (*status.Detail()) S().extendedError = status.Detail();
  return status;
}
uint16_t Begin(const char* kind, uint16_t handle) {
  // Without a watcher nobody reads the text, so the number is not formatted; the call still clears
  // the extended error.
  if (!S().watcher) return Begin(kind, std::string_view());
  return Begin(kind, std::to_string(handle));
}

// Serves as the file behind a device handle: reads end at once with 0 bytes, writes claim the full
// count and discard the data, and the position stays 0.
class DeviceFile : public OpenFile {
 public:
  Status Read(void*, uint32_t, uint32_t& got) override { got = 0; return kOk; }
  Status Write(const void*, uint32_t count, uint32_t& written) override { written = count; return kOk; }
  Status Seek(int64_t, int, uint32_t& pos) override { pos = 0; return kOk; }
  Status Close() override { return kOk; }
};

// Only the last component counts, without its extension, so "C:\TMP\PRN.TXT" finds a device
// registered as "PRN".
std::shared_ptr<Device> DeviceNamed(const Components& comps) {
  if (comps.empty()) return nullptr;
  std::string base = AsciiUpper(comps.back());
  if (auto dot = base.find('.'); dot != std::string::npos) base.resize(dot);
  auto it = S().devices.find(base);
  return it == S().devices.end() ? nullptr : it->second;
}

// Takes the lowest free number, as DOS does. Numbers below 5, the standard handles in DOS, are
// never given out, and 254 is the last. On failure the handle is unchanged and the entry is
// dropped.
uint16_t NewHandle(HandleEntry entry, uint16_t& handle) {
  State& s = S();
  for (uint16_t h = 5; h < 255; ++h) {
    if (!s.handles.count(h)) {
      s.handles[h] = std::move(entry);
      handle = h;
      return kOk;
    }
  }
  return kTooManyOpenFiles;
}

HandleEntry* FindHandle(uint16_t handle) {
  auto it = S().handles.find(handle);
  return it == S().handles.end() ? nullptr : &it->second;
}

}  // namespace

// Handles go first, so files are released before the drives they came from. Devices and the
// watcher stay as they are.
void ClearDriveTable() {
  State& s = S();
  s.handles.clear();
  for (auto& d : s.drives) d.reset();
  for (auto& c : s.currentDirs) c.clear();
  s.currentDrive = 'C';
}

bool HostRootHolds(const std::string& root, const std::string& dir) {
  // The character after the root must be a slash, so "/home/a" holds "/home/a/b" but not
  // "/home/ab".
  return root == "/" || dir == root || (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 && dir[root.size()] == '/');
}

namespace {
// The drive whose host root holds the host path most closely, and the
// components of the path below that root; -1 when none holds it.
int HoldingDrive(const std::string& hostPath, Components& below) {
  State& s = S();
  size_t bestLen = 0;
  int best = -1;
  std::string bestRoot;
  for (int i = 0; i < 26; ++i) {
    if (!s.drives[i]) continue;
    std::optional<std::string> hostRoot = s.drives[i]->HostPath({});
    if (!hostRoot) continue;
    const std::string& root = *hostRoot;
    // A longer root wins, so a drive mounted inside another's tree is chosen; with equal roots the
    // lower letter stays.
    if (HostRootHolds(root, hostPath) && (best < 0 || root.size() > bestLen)) {
      best = i;
      bestLen = root.size();
      bestRoot = root;
    }
  }
  if (best < 0) return -1;
  std::string rest = hostPath.substr(bestRoot == "/" ? 0 : bestRoot.size());
  below.clear();
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t next = rest.find('/', pos);
    if (next == std::string::npos) next = rest.size();
    if (next > pos) below.push_back(rest.substr(pos, next - pos));
    pos = next + 1;
  }
  return best;
}
}  // namespace

void FollowHostDirectory(const std::string& cwd) {
  State& s = S();
  Components comps;
  int best = HoldingDrive(cwd, comps);
  if (best >= 0) {
    s.currentDrive = char('A' + best);
    s.currentDirs[best] = comps;
  } else {
    // No drive holds the directory: falls back to C when it is mounted, else to A, and leaves the
    // stored directories alone.
    s.currentDrive = s.drives[2] ? 'C' : 'A';
  }
}

std::optional<std::string> DosPathOfHost(const std::string& hostPath) {
  Components comps;
  int drive = HoldingDrive(hostPath, comps);
  if (drive < 0) return std::nullopt;
  std::string path = std::string(1, char('A' + drive)) + ":";
  for (const std::string& c : comps) {
    // A name that DOS could not express has no DOS path, so one such part rejects the whole path.
    if (c == "." || c == ".." || !IsValidShortName(c)) return std::nullopt;
    path += "\\" + AsciiUpper(c);
  }
  return comps.empty() ? path + "\\" : path;
}

void MountDrive(char letter, std::unique_ptr<Drive> drive) {
  int i = Index(letter);
  if (i < 0) return;
  // Replaces any drive already at the letter; its current directory returns to the root, since the
  // old one may not exist on the new drive.
  S().drives[i] = std::move(drive);
  S().currentDirs[i].clear();
}

Drive* DriveFor(char letter) {
  int i = Index(letter);
  return i < 0 ? nullptr : S().drives[i].get();
}

// Works on the text alone, apart from checking that the drive is mounted: it does not test whether
// the path exists. With the current directory of C at \A\B, "C:..\X" gives A and X, while "C:\X"
// gives just X. The result is set only on success.
uint16_t ResolvePath(std::string_view path, ResolvedPath& out) {
  State& s = S();
  ResolvedPath r;
  r.drive = s.currentDrive;
  if (path.size() >= 2 && path[1] == ':') {
    int i = Index(path[0]);
    if (i < 0) return kInvalidDrive;
    r.drive = char('A' + i);
    path.remove_prefix(2);
  }
  int di = r.drive - 'A';
  if (!s.drives[di]) return kInvalidDrive;
  if (path.empty()) {
    r.components = s.currentDirs[di];
    out = std::move(r);
    return kOk;
  }
  bool absolute = path.front() == '\\' || path.front() == '/';
  if (!absolute) r.components = s.currentDirs[di];
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find_first_of("\\/", pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view comp = path.substr(pos, next - pos);
    if (comp.empty() || comp == ".") {
    } else if (comp == "..") {
      if (!r.components.empty()) r.components.pop_back();  // a root has no parent
    } else {
      r.components.emplace_back(comp);
    }
    pos = next + 1;
  }
  out = std::move(r);
  return kOk;
}

char CurrentDrive() { return S().currentDrive; }

std::string CurrentDirectory(char drive) {
  int i = Index(drive);
  if (i < 0) return {};
  std::string out;
  // The root gives an empty string; deeper directories start with a backslash, as in "\A\B".
  for (auto& c : S().currentDirs[i]) out.append(1, '\\').append(AsciiUpper(c));
  return out;
}

uint16_t SetCurrentDrive(char drive) {
  int i = Index(drive);
  if (i < 0 || !S().drives[i]) return kInvalidDrive;
  S().currentDrive = char('A' + i);
  return kOk;
}

uint16_t ChangeDirectory(std::string_view dosPath) {
  ResolvedPath r;
  if (uint16_t e = ResolvePath(dosPath, r)) return e;
  Drive* d = DriveFor(r.drive);
  if (!d->IsDirectory(r.components)) return kPathNotFound;
  S().currentDirs[r.drive - 'A'] = r.components;
  return kOk;
}

uint16_t HostPathOf(std::string_view dosPath, std::string& hostPath) {
  ResolvedPath r;
  if (uint16_t e = ResolvePath(dosPath, r)) return e;
  auto p = DriveFor(r.drive)->HostPath(r.components);
  if (!p) return kPathNotFound;
  hostPath = *p;
  return kOk;
}

uint16_t FindFirst(std::string_view pattern, uint8_t attrMask, FindData& data) {
  if (uint16_t f = Begin("find-first", pattern)) return f;
  std::string_view dirPart, namePart = pattern;
  // The separator stays with the directory part, because "C:" and "C:\" differ: "C:*.TXT" searches
  // the current directory of C and "C:\*.TXT" its root.
  size_t sep = pattern.find_last_of("\\/:");
  if (sep != std::string_view::npos) {
    dirPart = pattern.substr(0, sep + 1);
    namePart = pattern.substr(sep + 1);
  }
  if (namePart.empty()) return kNoMoreFiles;
  ResolvedPath r;
  if (uint16_t e = ResolvePath(dirPart, r)) return e == kInvalidDrive ? kPathNotFound : e;
  Drive* drive = DriveFor(r.drive);
  std::string want = AsciiUpper(namePart);
  std::vector<DirEntry> found;
  if (attrMask & kAttrVolume) {
    std::string label;
    if (r.components.empty()) {
      uint16_t e = Answer(drive->VolumeLabel(label));
      // kNoMoreFiles here only means that the drive has no label, so the search goes on to the
      // files.
      if (e != kOk && e != kNoMoreFiles) return e;
      if (e == kOk) {
        DirEntry de;
        de.name = LabelSearchName(label);
        de.attr = kAttrVolume;
        if (MatchesPattern(AsciiUpper(de.name), want) || want == "*.*") found.push_back(de);
      }
    }
  }
  // A mask of the volume bit alone asks for the label and nothing else; with other bits the label
  // comes first.
  if (attrMask != kAttrVolume) {
    std::vector<DirEntry> entries;
    if (uint16_t e = Answer(drive->ListDirectory(r.components, entries))) return e;
    for (auto& e : entries) {
      if (e.attr & kAttrVolume) continue;
      if (!IsValidShortName(e.name)) continue;
      // Hidden, system and directory entries only when the mask asks for them.
      uint8_t special = e.attr & (kAttrHidden | kAttrSystem | kAttrDirectory);
      // Each special bit needs its match in the mask: a hidden directory is skipped when only
      // directories are asked for.
      if ((special & ~attrMask) != 0) continue;
      DirEntry shown = e;
      shown.name = AsciiUpper(e.name);
      if (!MatchesPattern(shown.name, want)) continue;
      found.push_back(std::move(shown));
    }
  }
  if (found.empty()) return kNoMoreFiles;
  FindData d;
  // The whole result is taken now, so FindNext only walks this list and later changes in the
  // directory do not show.
  d.pending = std::move(found);
  d.next = 0;
  const DirEntry& first = d.pending[d.next++];
  d.attr = first.attr;
  d.time = first.time;
  d.date = first.date;
  d.size = first.size;
  d.name = first.name;
  data = std::move(d);
  return kOk;
}

uint16_t FindNext(FindData& data) {
  if (uint16_t f = Begin("find-next", std::string_view(data.name))) return f;
  if (data.next >= data.pending.size()) return kNoMoreFiles;
  const DirEntry& e = data.pending[data.next++];
  data.attr = e.attr;
  data.time = e.time;
  data.date = e.date;
  data.size = e.size;
  data.name = e.name;
  return kOk;
}

uint16_t GetAttributes(std::string_view path, uint8_t& attr) {
  if (uint16_t f = Begin("get-attributes", path)) return f;
  ResolvedPath r;
  if (uint16_t e = ResolvePath(path, r)) return e;
  return Answer(DriveFor(r.drive)->GetAttributes(r.components, attr));
}

uint16_t SetAttributes(std::string_view path, uint8_t attr) {
  if (uint16_t f = Begin("set-attributes", path)) return f;
  ResolvedPath r;
  if (uint16_t e = ResolvePath(path, r)) return e;
  return Answer(DriveFor(r.drive)->SetAttributes(r.components, attr));
}

uint16_t Create(std::string_view path, uint8_t attr, uint16_t& handle) {
  if (uint16_t f = Begin("create", path)) return f;
  ResolvedPath r;
  if (uint16_t e = ResolvePath(path, r)) return e == kInvalidDrive ? kPathNotFound : e;
  // Devices are looked up before the drive is asked, so a device name never creates a file there.
  if (auto dev = DeviceNamed(r.components)) return NewHandle({std::make_shared<DeviceFile>(), dev}, handle);
  std::unique_ptr<OpenFile> file;
  if (uint16_t e = Answer(DriveFor(r.drive)->Create(r.components, attr, file))) return e;
  return NewHandle({std::shared_ptr<OpenFile>(std::move(file)), nullptr}, handle);
}

uint16_t Open(std::string_view path, uint8_t accessByte, uint16_t& handle) {
  if (uint16_t f = Begin("open", path)) return f;
  ResolvedPath r;
  if (uint16_t e = ResolvePath(path, r)) return e == kInvalidDrive ? kPathNotFound : e;
  if (auto dev = DeviceNamed(r.components)) return NewHandle({std::make_shared<DeviceFile>(), dev}, handle);
  std::unique_ptr<OpenFile> file;
  // Only the low three bits, the access mode, reach the drive; 0x42 is passed as 2.
  if (uint16_t e = Answer(DriveFor(r.drive)->Open(r.components, accessByte & 7, file))) return e;
  return NewHandle({std::shared_ptr<OpenFile>(std::move(file)), nullptr}, handle);
}

uint16_t Close(uint16_t handle) {
  if (uint16_t f = Begin("close", handle)) {
    // The handle is gone even when the close reports an error, as in DOS.
    S().handles.erase(handle);
    return f;
  }
  auto it = S().handles.find(handle);
  if (it == S().handles.end()) return kInvalidHandle;
  // This copy keeps the file alive past the erase. A count of 1 then means no duplicate is left,
  // so the backend is closed only with the last handle.
  std::shared_ptr<OpenFile> file = it->second.file;
  S().handles.erase(it);
  if (file.use_count() == 1) return Answer(file->Close());
  return kOk;
}

uint16_t Read(uint16_t handle, void* buffer, uint32_t count, uint32_t& got) {
  if (uint16_t f = Begin("read", handle)) return f;
  HandleEntry* h = FindHandle(handle);
  if (!h) return kInvalidHandle;
  return Answer(h->file->Read(buffer, count, got));
}

uint16_t Write(uint16_t handle, const void* buffer, uint32_t count, uint32_t& written) {
  if (uint16_t f = Begin("write", handle)) {
    // With halfWrite the error becomes a short write that succeeds: of 101 bytes 50 are written,
    // and the caller must notice through the count.
    if (!S().answer.halfWrite) return f;
    HandleEntry* h = FindHandle(handle);
    if (!h) return kInvalidHandle;
    uint32_t part = count / 2, w = 0;
    if (uint16_t e = Answer(h->file->Write(buffer, part, w))) return e;
    written = w;
    return kOk;
  }
  HandleEntry* h = FindHandle(handle);
  if (!h) return kInvalidHandle;
  return Answer(h->file->Write(buffer, count, written));
}

uint16_t Seek(uint16_t handle, int64_t offset, int whence, uint32_t& newPosition) {
  if (uint16_t f = Begin("seek", handle)) return f;
  HandleEntry* h = FindHandle(handle);
  if (!h) return kInvalidHandle;
  if (whence < 0 || whence > 2) return kInvalidFunction;
  return Answer(h->file->Seek(offset, whence, newPosition));
}

uint16_t SetFileDateTime(uint16_t handle, uint16_t date, uint16_t time) {
  if (uint16_t f = Begin("set-time", handle)) return f;
  HandleEntry* h = FindHandle(handle);
  if (!h) return kInvalidHandle;
  return Answer(h->file->SetDateTime(date, time));
}

uint16_t Duplicate(uint16_t handle, uint16_t& copy) {
  HandleEntry* h = FindHandle(handle);
  if (!h) return kInvalidHandle;
  // The copy shares the file object, so calls through either handle reach the same OpenFile.
  HandleEntry e = *h;
  return NewHandle(std::move(e), copy);
}

uint16_t Erase(std::string_view path) {
  if (uint16_t f = Begin("erase", path)) return f;
  ResolvedPath r;
  if (uint16_t e = ResolvePath(path, r)) return e == kInvalidDrive ? kPathNotFound : e;
  return Answer(DriveFor(r.drive)->Erase(r.components));
}

uint16_t Rename(std::string_view from, std::string_view to) {
  if (uint16_t f = Begin("rename", from)) return f;
  ResolvedPath a, b;
  if (uint16_t e = ResolvePath(from, a)) return e == kInvalidDrive ? kPathNotFound : e;
  if (uint16_t e = ResolvePath(to, b)) return e == kInvalidDrive ? kPathNotFound : e;
  if (a.drive != b.drive) return kNotSameDevice;
  return Answer(DriveFor(a.drive)->Rename(a.components, b.components));
}

size_t OpenHandles() { return S().handles.size(); }

uint16_t GetFreeSpace(uint8_t drive, DiskFree& out) {
  // The cast picks the handle overload of Begin, so the watcher gets the drive number as text.
  if (uint16_t f = Begin("free-space", uint16_t(drive))) return f;
  // 0 is the current drive and 1 is A, so 3 gives C.
  char letter = drive == 0 ? S().currentDrive : char('A' + drive - 1);
  Drive* d = DriveFor(letter);
  if (!d) return kInvalidDrive;
  return Answer(d->FreeSpace(out));
}

uint16_t GetDriveParameters(uint8_t drive, DriveParameters& out) {
  char letter = drive == 0 ? S().currentDrive : char('A' + drive - 1);
  Drive* d = DriveFor(letter);
  if (!d) return kInvalidDrive;
  DriveParameters p;
  if (uint16_t e = Answer(d->ParameterBlock(p))) return e;
  // Numbered from 0 here, while the argument counts from 1: asking for 3 gives 2.
  p.driveNumber = uint8_t(letter - 'A');
  out = p;
  return kOk;
}

// Registering a name again replaces the device for later opens; handles already open keep the old
// one.
void RegisterDevice(const Device& device) { S().devices[AsciiUpper(device.name)] = std::make_shared<Device>(device); }
void UnregisterDevice(const std::string& name) { S().devices.erase(AsciiUpper(name)); }

uint16_t IoctlGetDeviceInfo(uint16_t handle, uint16_t& info) {
  HandleEntry* h = FindHandle(handle);
  if (!h) return kInvalidHandle;
  info = h->device ? h->device->deviceInfo : uint16_t(CurrentDrive() - 'A');
  return kOk;
}

uint16_t IoctlOutputStatus(uint16_t handle, uint8_t& status) {
  HandleEntry* h = FindHandle(handle);
  if (!h) return kInvalidHandle;
  status = h->device ? h->device->outputStatus : 0xFF;
  return kOk;
}

uint16_t IoctlHandleIsRemote(uint16_t handle, uint16_t& flags) {
  HandleEntry* h = FindHandle(handle);
  if (!h) return kInvalidHandle;
  flags = 0;
  return kOk;
}

void SetOperationWatcher(OperationWatcher watcher) { S().watcher = watcher; }
// Returns the live string, which the next Begin clears; copy it to keep it.
const std::string& ExtendedErrorText() { return S().extendedError; }

}  // namespace znr::dos
