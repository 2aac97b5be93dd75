#include "platform/drives/drive_table.h"

#include <glob.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "platform/dos/host_dir_drive.h"
#include "platform/dos/names.h"
#include "platform/fat/block_device.h"
#include "platform/fat/fat_drive.h"
#include "platform/fat/mount_label.h"
#include "platform/hostio/host_io.h"

namespace znr::drives {
namespace {

using dos::Components;

// The media of one changer letter and which one is in the drive.
struct Changer {
  char letter = 'A';
  std::vector<Medium> media;
  size_t current = 0;
  uint64_t changes = 0;  // handles opened before a change fail
  bool labelsRead = false;  // ReadChangerLabels has read every medium's label
};

struct TableState {
  // Every changer mounted; one whose drive has been replaced in the DOS
  // table is gone.
  std::vector<std::weak_ptr<Changer>> changers;
  LabelForHost labelForHost;
};

TableState& S() {
  static TableState s;
  return s;
}

// A file opened on a changer's medium: once another medium is put in, it
// fails as DOS fails a handle of a diskette that has been taken out.
class ChangerFile : public dos::OpenFile {
 public:
  ChangerFile(std::shared_ptr<Changer> changer, std::unique_ptr<dos::OpenFile> file)
      : changer_(std::move(changer)), changesAtOpen_(changer_->changes), file_(std::move(file)) {}
  uint16_t Read(void* buffer, uint32_t count, uint32_t& got) override {
    if (changer_->changes != changesAtOpen_) return dos::kInvalidDiskChange;
    return file_->Read(buffer, count, got);
  }
  uint16_t Write(const void* buffer, uint32_t count, uint32_t& written) override {
    if (changer_->changes != changesAtOpen_) return dos::kInvalidDiskChange;
    return file_->Write(buffer, count, written);
  }
  uint16_t Seek(int64_t offset, int whence, uint32_t& newPosition) override {
    return file_->Seek(offset, whence, newPosition);
  }
  uint16_t SetDateTime(uint16_t date, uint16_t time) override {
    if (changer_->changes != changesAtOpen_) return dos::kInvalidDiskChange;
    return file_->SetDateTime(date, time);
  }
  uint16_t Close() override { return file_->Close(); }

 private:
  std::shared_ptr<Changer> changer_;
  uint64_t changesAtOpen_;
  std::unique_ptr<dos::OpenFile> file_;
};

// The drive of a changer letter: every call goes to the medium now in.
class ChangerDrive : public dos::Drive {
 public:
  explicit ChangerDrive(std::shared_ptr<Changer> changer) : changer_(std::move(changer)) {}

  uint16_t ListDirectory(const Components& dir, std::vector<dos::DirEntry>& out) override {
    return In().ListDirectory(dir, out);
  }
  uint16_t VolumeLabel(std::string& label) override { return In().VolumeLabel(label); }
  uint16_t GetAttributes(const Components& path, uint8_t& attr) override { return In().GetAttributes(path, attr); }
  uint16_t SetAttributes(const Components& path, uint8_t attr) override { return In().SetAttributes(path, attr); }
  uint16_t Open(const Components& path, uint8_t access, std::unique_ptr<dos::OpenFile>& file) override {
    std::unique_ptr<dos::OpenFile> opened;
    if (uint16_t e = In().Open(path, access, opened)) return e;
    file = std::make_unique<ChangerFile>(changer_, std::move(opened));
    return dos::kOk;
  }
  uint16_t Create(const Components& path, uint8_t attr, std::unique_ptr<dos::OpenFile>& file) override {
    std::unique_ptr<dos::OpenFile> created;
    if (uint16_t e = In().Create(path, attr, created)) return e;
    file = std::make_unique<ChangerFile>(changer_, std::move(created));
    return dos::kOk;
  }
  uint16_t Erase(const Components& path) override { return In().Erase(path); }
  uint16_t FreeSpace(dos::DiskFree& out) override { return In().FreeSpace(out); }
  uint16_t ParameterBlock(dos::DriveParameters& out) override { return In().ParameterBlock(out); }
  std::optional<std::string> HostPath(const Components& path) override { return In().HostPath(path); }
  uint16_t Rename(const Components& from, const Components& to) override { return In().Rename(from, to); }
  bool IsDirectory(const Components& path) override { return In().IsDirectory(path); }
  std::optional<uint32_t> VolumeSerial() override { return In().VolumeSerial(); }
  uint16_t ReadMedium(std::vector<uint8_t>& out) override { return In().ReadMedium(out); }

 private:
  dos::Drive& In() { return *changer_->media[changer_->current].drive; }

  std::shared_ptr<Changer> changer_;
};

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Whether a list entry is a pattern for the host to expand.
bool IsPattern(const std::string& entry) { return entry.find_first_of("*?[") != std::string::npos; }

// Why a listed path is no medium: "does not exist", "a directory", …;
// empty when it is an image file or a block device.
std::string NotAMedium(const std::string& path) {
  struct stat st {};
  if (hostio::Calls().stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? "does not exist" : std::strerror(errno);
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return "";
  if (S_ISDIR(st.st_mode)) return "a directory, not a disk image (a changer lists image files)";
  return "not a disk image or block device";
}

// The entries of a list file: one image path a line, blank lines left
// out; a relative path is taken from the list file's directory.
bool ReadListFile(const std::string& listPath, std::vector<std::string>& entries, std::string& why) {
  std::ifstream in(listPath, std::ios::binary);
  if (!in) {
    why = NotAMedium(listPath) == "does not exist" ? "does not exist" : "cannot be read";
    return false;
  }
  size_t slash = listPath.find_last_of('/');
  std::string base = slash == std::string::npos ? "" : listPath.substr(0, slash + 1);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = TrimBlanks(line);
    if (line.empty()) continue;
    entries.push_back(line[0] == '/' ? line : base + line);
  }
  if (in.bad()) {
    why = "cannot be read";
    return false;
  }
  return true;
}

// The paths a pattern matches, in byte order.
std::vector<std::string> Expand(const std::string& pattern) {
  std::vector<std::string> paths;
  glob_t g{};
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) paths.emplace_back(g.gl_pathv[i]);
  globfree(&g);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The images of a ZNR_DRIVE_x value that is not a directory, and a text
// for each entry that names none: a value that names a medium as a whole,
// "@FILE" (a list file), or entries separated by ',' each an image path or
// a pattern ("DISKS/*.IMG").
struct ImageList {
  std::vector<std::string> paths;
  std::vector<std::string> bad;  // "ENTRY: why"
};

ImageList ListImages(const std::string& value) {
  ImageList list;
  if (fat::HostMediumExists(value)) {
    list.paths.push_back(value);
    return list;
  }
  std::vector<std::string> entries;
  if (!value.empty() && value[0] == '@') {
    std::string why;
    if (!ReadListFile(value.substr(1), entries, why)) list.bad.push_back(value + ": " + why);
  } else {
    size_t pos = 0;
    while (pos <= value.size()) {
      size_t next = value.find(kImageSeparator, pos);
      if (next == std::string::npos) next = value.size();
      std::string item = TrimBlanks(value.substr(pos, next - pos));
      if (!item.empty()) entries.push_back(item);
      pos = next + 1;
    }
  }
  for (const std::string& entry : entries) {
    std::string why = NotAMedium(entry);
    if (why.empty()) {
      list.paths.push_back(entry);
    } else if (IsPattern(entry) && why == "does not exist") {
      std::vector<std::string> matched = Expand(entry);
      if (matched.empty()) list.bad.push_back(entry + ": matches no file");
      for (const std::string& m : matched) {
        std::string whyNot = NotAMedium(m);
        if (whyNot.empty()) list.paths.push_back(m);
        else list.bad.push_back(m + ": " + whyNot);
      }
    } else {
      list.bad.push_back(entry + ": " + why);
    }
  }
  return list;
}

// Sets up the FAT drive (or changer) a value names, with image firstImage
// of the usable list in (from 1); an entry that names no medium is left
// out, with a text. mounted: whether any image was left to mount.
std::vector<std::string> MountFat(char letter, const std::string& value, uint32_t firstImage, bool& mounted) {
  const std::string x(1, letter);
  ImageList list = ListImages(value);
  std::vector<std::string> problems;
  mounted = !list.paths.empty();
  for (const std::string& bad : list.bad)
    problems.push_back(x + ": " + bad + (mounted ? "; left out of drive " + x + ":" : ""));
  if (!mounted) {
    if (list.bad.empty()) problems.push_back(x + ": no disk image or block device named");
    return problems;
  }
  const std::vector<std::string>& paths = list.paths;
  size_t current = 0;
  if (firstImage > paths.size()) {
    problems.push_back("ZNR_IMAGE_" + x + "=" + std::to_string(firstImage) + ": drive " + x + ": has " +
                       std::to_string(paths.size()) + (paths.size() == 1 ? " image" : " images") + "; 1 is used");
  } else if (firstImage >= 1) {
    current = firstImage - 1;
  }
  // One entry is a plain FAT drive; a list that named several, or a list
  // file or pattern, is a changer even when one image of it is left.
  if (paths.size() == 1 && list.bad.empty() && value[0] != '@' && !IsPattern(value)) {
    dos::MountDrive(letter, fat::OpenHostFatDrive(paths[0]));
    return problems;
  }
  std::vector<Medium> media;
  for (const std::string& p : paths) media.push_back({fat::OpenHostFatDrive(p), BaseName(p), {}});
  MountChanger(letter, std::move(media), current);
  return problems;
}

}  // namespace

std::vector<std::string> ConfigureDrives(const rt::HostSettings& host, const std::string& hostWorkingDirectory) {
  std::vector<std::string> problems;
  ClearDrives();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const rt::DriveSettings& setting = host.Drive(letter);
    const std::string& value = setting.medium;
    if (value.empty()) continue;
    struct stat st {};
    // Anything but a directory is a FAT medium, or a list of images for the changer.
    if (hostio::Calls().stat(value.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // Without a label of its own, the drive reads the label of the medium
      // mounted there at every search: the diskette may be changed at a prompt.
      dos::MountDrive(letter, std::make_unique<dos::HostDirectoryDrive>(value, setting.label, [](const std::string& root) {
                        return fat::MountedMediumLabel(root);
                      }));
      continue;
    }
    bool mounted = false;
    for (auto& p : MountFat(letter, value, setting.image, mounted)) problems.push_back(std::move(p));
  }
  dos::FollowHostDirectory(hostWorkingDirectory);
  return problems;
}

bool DirectoryDriveHolds(const rt::HostSettings& host, const std::string& hostDirectory) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string root = host.Drive(letter).medium;
    struct stat st {};
    if (root.empty() || hostio::Calls().stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // The root as the directory drive keeps it.
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (dos::HostRootHolds(root, hostDirectory)) return true;
  }
  return false;
}

void ClearDrives() {
  dos::ClearDriveTable();
  S().changers.clear();
}

void MountChanger(char letter, std::vector<Medium> media, size_t current) {
  if (media.empty()) return;
  auto changer = std::make_shared<Changer>();
  changer->letter = dos::AsciiUpper(letter);
  changer->media = std::move(media);
  changer->current = current < changer->media.size() ? current : 0;
  S().changers.push_back(changer);
  char at = changer->letter;
  dos::MountDrive(at, std::make_unique<ChangerDrive>(std::move(changer)));
}

bool HasChanger() {
  for (auto& weak : S().changers)
    if (!weak.expired()) return true;
  return false;
}

namespace {
// The changer of the lowest letter: the one the changer key drives.
std::shared_ptr<Changer> KeyedChanger() {
  std::shared_ptr<Changer> c;
  for (auto& weak : S().changers)
    if (auto alive = weak.lock(); alive && (!c || alive->letter < c->letter)) c = alive;
  return c;
}
}  // namespace

std::string ChangerStatus() {
  std::shared_ptr<Changer> c = KeyedChanger();
  if (!c) return {};
  const Medium& in = c->media[c->current];
  // The label as the medium has it now (it is read, not remembered: the
  // catalog program or another host program may have changed the image).
  std::string label;
  uint16_t e = in.drive->VolumeLabel(label);
  label = TrimBlanks(label);
  if (e == dos::kNoMoreFiles || e == dos::kFileNotFound || (e == dos::kOk && label.empty())) label = "no label";
  else if (e != dos::kOk) label = "unreadable";
  else if (S().labelForHost) label = S().labelForHost(label);
  return std::string(1, c->letter) + ": " + label + " (" + std::to_string(c->current + 1) + " of " +
         std::to_string(c->media.size()) + ", " + in.name + ")";
}

void SetStatusLabelText(LabelForHost shown) { S().labelForHost = std::move(shown); }

std::string ChangeDiskette() {
  std::shared_ptr<Changer> c = KeyedChanger();
  if (!c) return {};
  c->current = (c->current + 1) % c->media.size();
  ++c->changes;
  return ChangerStatus();
}

namespace {
// The label as a volume-label search shows it, in the compared form: what
// the mount check compares with the label asked for.
std::string ComparedLabelOf(dos::Drive& drive) {
  std::string raw;
  if (drive.VolumeLabel(raw) != dos::kOk) return {};
  return dos::LabelComparedForm(dos::LabelFromSearchName(dos::LabelSearchName(raw)));
}
}  // namespace

void ReadChangerLabels() {
  for (auto& weak : S().changers) {
    auto c = weak.lock();
    if (!c) continue;
    for (Medium& m : c->media) m.comparedLabel = ComparedLabelOf(*m.drive);
    c->labelsRead = true;
  }
}

Insertion InsertLabelled(char letter, const std::string& comparedLabel) {
  Insertion r;
  std::shared_ptr<Changer> c;
  for (auto& weak : S().changers)
    if (auto alive = weak.lock(); alive && alive->letter == dos::AsciiUpper(letter)) c = alive;
  if (!c || !c->labelsRead) return r;
  size_t found = 0;
  for (size_t i = 0; i < c->media.size(); ++i)
    if (!c->media[i].comparedLabel.empty() && c->media[i].comparedLabel == comparedLabel && r.holders++ == 0) found = i;
  if (r.holders == 0) {
    r.outcome = Insertion::kNone;
  } else if (r.holders > 1) {
    r.outcome = Insertion::kSeveral;
  } else if (found == c->current) {
    r.outcome = Insertion::kAlreadyIn;
  } else {
    c->current = found;
    ++c->changes;
    r.outcome = Insertion::kPutIn;
  }
  r.status = ChangerStatus();
  return r;
}

dos::Environment WithChangerState(dos::Environment env) {
  for (auto& weak : S().changers)
    if (auto c = weak.lock()) env[std::string("ZNR_IMAGE_") + c->letter] = std::to_string(c->current + 1);
  return env;
}

}  // namespace znr::drives
