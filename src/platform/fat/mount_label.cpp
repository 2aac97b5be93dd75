/*
 * Finds the volume label of the FAT medium mounted at a directory. MountedMediumLabel resolves the
 * path, looks it up in the mount table text, and passes the source device of a FAT mount to
 * DeviceLabel, which reads the label from the medium or, where built in, asks the blkid cache.
 * Failures come back as an empty string.
 */
#include "platform/fat/mount_label.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/fat/block_device.h"
#include "platform/fat/fat_volume.h"

#if ZNR_HAVE_BLKID
#include <blkid/blkid.h>
#endif

namespace znr::fat {
namespace {

// mountinfo writes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // "\040" becomes character 32, a blank; a backslash without three octal digits after it is
    // copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string oct = s.substr(i + 1, 3);
      if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
        out += char(std::strtol(oct.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool IsFatType(const std::string& t) { return t == "vfat" || t == "msdos" || t == "fat" || t == "umsdos"; }

}  // namespace

bool FindMount(const std::string& mountinfo, const std::string& directory, MountEntry& out) {
  std::istringstream in(mountinfo);
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // id parent major:minor root mount-point options [optional…] - type source super-options
    if (f.size() < 7) continue;
    // Optional fields start at index 6, so the dash is there when a line has none and at 7 when it
    // has one.
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 2 >= f.size()) continue;
    if (Unescape(f[4]) != directory) continue;
    out = {Unescape(f[4]), f[dash + 1], Unescape(f[dash + 2])};
    // The search goes on after a match, so the last line wins: a later mount on the same directory
    // covers the earlier one.
    found = true;
  }
  return found;
}

std::string DeviceLabel(const std::string& device) {
  std::unique_ptr<BlockDevice> medium;
  if (OpenHostMedium(device, true, medium) == dos::kOk) {
    Volume vol;
    std::string label;
    // Once the device opens, its answer is final: a volume that fails to load gives an empty label
    // without asking the cache.
    if (LoadVolume(*medium, vol) == dos::kOk && ReadVolumeLabel(vol, label) == dos::kOk) return label;
    return {};
  }
#if ZNR_HAVE_BLKID
  // The device cannot be opened by this user: the label may still be in
  // the blkid cache.
  blkid_cache cache = nullptr;
  std::string label;
  if (blkid_get_cache(&cache, nullptr) == 0) {
    if (char* v = blkid_get_tag_value(cache, "LABEL", device.c_str())) {
      label = std::string(v).substr(0, 11);
      std::free(v);
    }
    blkid_put_cache(cache);
  }
  return label;
#else
  return {};
#endif
}

std::string MountedMediumLabel(const std::string& directory, const std::string& mountTable) {
  char resolved[PATH_MAX];
  // The table is matched by exact text, so symbolic links, relative parts and a trailing slash
  // must be resolved first.
  if (!realpath(directory.c_str(), resolved)) return {};
  std::ifstream in(mountTable);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  MountEntry m;
  if (!FindMount(text.str(), resolved, m) || !IsFatType(m.fsType)) return {};
  return DeviceLabel(m.source);
}

}  // namespace znr::fat
