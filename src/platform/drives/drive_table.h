// The drive table: which backend serves each drive letter, from the
// environment (the diskette changer itself is changer.h).
//
// ZNR_DRIVE_x names a host directory (a directory drive, labelled by
// ZNR_LABEL_x, or else by the FAT medium mounted there, read at every
// label search: the diskette may be changed at a prompt), a FAT image or block
// device, or several images separated by ',' (a value that names an
// existing file as a whole is one image): the diskette changer. A changer
// letter keeps a list of FAT drives, one per image, with one of them in the
// drive; ZNR_IMAGE_x=n puts the n-th in at the start (default 1). A change
// makes handles opened before it fail with "invalid disk change".
#pragma once

#include <string>
#include <vector>

#include "platform/runtime/host_settings.h"

namespace znr::drives {

constexpr char kImageSeparator = ',';

// Builds the drive table anew from the drive settings (ZNR_DRIVE_x,
// ZNR_LABEL_x, ZNR_IMAGE_x); the current drive and directory follow the host
// working directory. Returns a text for each drive that could not be set up
// as asked.
std::vector<std::string> ConfigureDrives(const rt::HostSettings& host, const std::string& hostWorkingDirectory);

// Whether a directory drive of the settings (a ZNR_DRIVE_x that names a
// host directory, or C: as the host root) holds the host directory, so that
// the DOS current directory is that directory.
bool DirectoryDriveHolds(const rt::HostSettings& host, const std::string& hostDirectory);

// Drops every drive and changer.
void ClearDrives();

}  // namespace znr::drives
