// The label of a FAT medium mounted on the host, for directory drives: the
// mount is found in /proc/self/mountinfo and its device's root directory
// label entry is read (through libblkid when the device cannot be read).
#pragma once

#include <string>

namespace znr::fat {

struct MountEntry {
  std::string mountPoint;
  std::string fsType;
  std::string source;
};

// The mount of mountinfo text whose mount point is the directory; of
// several, the last (it hides the others). The directory must be absolute
// and free of symbolic links.
bool FindMount(const std::string& mountinfo, const std::string& directory, MountEntry& out);
// The raw label entry of the FAT medium on a host device or image, read
// only; empty when there is none or it cannot be read.
std::string DeviceLabel(const std::string& device);
// The label of a FAT medium mounted at a host directory, when the host can
// tell it; empty otherwise. mountTable: the host's table of mounts in the
// form of /proc/self/mountinfo.
std::string MountedMediumLabel(const std::string& directory,
                               const std::string& mountTable = "/proc/self/mountinfo");

}  // namespace znr::fat
