#include "platform/drives/drive_table.h"

#include <glob.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/dos/dos.h"
#include "platform/drives/backends.h"
#include "platform/drives/changer.h"
#include "platform/hostio/host_io.h"

namespace znr::drives {
namespace {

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
// empty when a backend that a changer can hold takes it (an image file or a
// block device).
std::string NotAMedium(const std::string& path) {
  if (BackendFor(path, true)) return "";
  struct stat st {};
  if (hostio::Calls().stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? "does not exist" : std::strerror(errno);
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
  if (BackendFor(value, true)) {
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

// The drive of a medium a changer can hold, through its backend.
std::unique_ptr<dos::Drive> OpenImage(const std::string& path, const rt::DriveSettings& setting) {
  return BackendFor(path, true)->open(path, setting);
}

// Sets up the image drive (or changer) a value names, with image firstImage
// of the usable list in (from 1); an entry that names no medium is left
// out, with a text. mounted: whether any image was left to mount.
std::vector<std::string> MountImages(char letter, const rt::DriveSettings& setting, bool& mounted) {
  const std::string& value = setting.medium;
  const uint32_t firstImage = setting.image;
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
  // One entry is a plain drive; a list that named several, or a list file
  // or pattern, is a changer even when one image of it is left.
  if (paths.size() == 1 && list.bad.empty() && value[0] != '@' && !IsPattern(value)) {
    dos::MountDrive(letter, OpenImage(paths[0], setting));
    return problems;
  }
  std::vector<Medium> media;
  for (const std::string& p : paths) media.push_back({OpenImage(p, setting), BaseName(p), {}});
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
    // A medium no changer holds (a host directory) is the drive as it
    // stands; anything else is an image, or a list of images for the changer.
    if (const Backend* b = BackendFor(value); b && !b->changeable) {
      dos::MountDrive(letter, b->open(value, setting));
      continue;
    }
    bool mounted = false;
    for (auto& p : MountImages(letter, setting, mounted)) problems.push_back(std::move(p));
  }
  dos::FollowHostDirectory(hostWorkingDirectory);
  return problems;
}

bool DirectoryDriveHolds(const rt::HostSettings& host, const std::string& hostDirectory) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string root = host.Drive(letter).medium;
    const Backend* b = root.empty() ? nullptr : BackendFor(root);
    if (!b || !b->hostDirectory) continue;
    // The root as the directory drive keeps it.
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (dos::HostRootHolds(root, hostDirectory)) return true;
  }
  return false;
}

void ClearDrives() {
  dos::ClearDriveTable();
  ClearChangers();
}

}  // namespace znr::drives
