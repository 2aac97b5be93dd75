#include "platform/fat/fat_drive.h"

namespace znr::fat {

std::unique_ptr<dos::Drive> OpenFatDrive(char letter, const std::string& value, std::string& error) {
  (void)letter;
  error = "FAT images are not supported: " + value;
  return nullptr;
}

std::string MountedMediumLabel(const std::string& directory) {
  (void)directory;
  return {};
}

}  // namespace znr::fat
