// Drives served from a FAT file system: a disk image file or a block device.
#pragma once

#include <memory>
#include <string>

#include "platform/dos/drive.h"

namespace znr::fat {

// Opens the FAT drive that a ZNR_DRIVE_x value names (an image, a block
// device, or a list of images for the diskette changer). Null with a text
// in error when it cannot be set up.
std::unique_ptr<dos::Drive> OpenFatDrive(char letter, const std::string& value, std::string& error);

// The label of a FAT medium mounted at a host directory, when the host can
// tell it; empty otherwise.
std::string MountedMediumLabel(const std::string& directory);

}  // namespace znr::fat
