#include "platform/drives/backends.h"


#include "platform/dos/host_dir_drive.h"
#include "platform/fat/block_device.h"
#include "platform/fat/fat_drive.h"
#include "platform/fat/mount_label.h"
#include "platform/hostio/host_io.h"

namespace znr::drives {
namespace {

bool IsHostDirectory(const std::string& path) {
  struct stat st {};
  return hostio::Calls().stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Without a label of its own, a directory drive reads the label of the
// medium mounted there at every search: the diskette may be changed at a
// prompt.
std::unique_ptr<dos::Drive> OpenDirectory(const std::string& path, const rt::DriveSettings& setting) {
  return std::make_unique<dos::HostDirectoryDrive>(
      path, setting.label, [](const std::string& root) { return fat::MountedMediumLabel(root); });
}

std::unique_ptr<dos::Drive> OpenFat(const std::string& path, const rt::DriveSettings&) {
  return fat::OpenHostFatDrive(path);
}

}  // namespace

const std::vector<Backend>& Backends() {
  static const std::vector<Backend> backends = {
      {IsHostDirectory, OpenDirectory, false, true},
      {fat::HostMediumExists, OpenFat, true, false},  // an image file or a block device
  };
  return backends;
}

const Backend* BackendFor(const std::string& hostPath, bool forChanger) {
  for (const Backend& b : Backends())
    if ((b.changeable || !forChanger) && b.probe(hostPath)) return &b;
  return nullptr;
}

}  // namespace znr::drives
