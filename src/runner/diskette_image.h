// A diskette image made from a drive as the DOS layer shows it: every file
// and directory with its DOS name, attributes, date and time, and the
// volume label, in a FAT12 file system of the smallest standard diskette
// format that holds them (360 KB, 720 KB, 1.2 MB, 1.44 MB or 2.88 MB).
//
// The DOS runner's emulated PC gets a directory diskette drive this way, so
// that a catalog program sees the files' own dates and attributes (the
// emulator's directory drives show neither).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/drive.h"

namespace znr {

// False (with the reason) when the drive cannot be read or its files do
// not fit on the largest format.
bool BuildDisketteImage(dos::Drive& drive, std::vector<uint8_t>& image, std::string& why);

}  // namespace znr
