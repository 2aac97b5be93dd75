// Drives served from a FAT file system: a disk image file or a block device.
//
// What the drive read of the medium (the volume, its directories, the walk
// of the tree for cross-links) is kept between operations only while the
// medium still holds the bytes it came from: every search, open and erase
// reads those bytes again and compares them (mount_cache.h), so a diskette
// changed at a prompt, or written by anything else, is seen at once.
//
// Files can be read, their attributes set and they can be erased; new files
// can be created in the root directory (fat_writer.h), while existing files
// are never written. An open file checks before every read that the same
// diskette is still in the drive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/drive.h"

namespace znr::fat {

// A FAT drive over the medium at a host path (an image file or a block
// device); the path is opened afresh for every operation.
std::unique_ptr<dos::Drive> OpenHostFatDrive(const std::string& path);
// A FAT drive over an image held in memory (tests and fuzzing).
std::unique_ptr<dos::Drive> OpenMemoryFatDrive(std::shared_ptr<std::vector<uint8_t>> image);

}  // namespace znr::fat
