// Values of the DOS services: error codes, attributes, directory entries.
#pragma once

#include <cstdint>
#include <string>

namespace znr::dos {

// DOS error codes as interrupt 21h returns them.
constexpr uint16_t kOk = 0;
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kNotEnoughMemory = 8;
constexpr uint16_t kBadEnvironment = 10;
constexpr uint16_t kBadFormat = 11;
constexpr uint16_t kInvalidAccess = 12;
constexpr uint16_t kInvalidData = 13;
constexpr uint16_t kInvalidDrive = 15;
constexpr uint16_t kNotSameDevice = 17;
constexpr uint16_t kNoMoreFiles = 18;
constexpr uint16_t kWriteProtected = 19;
constexpr uint16_t kNotReady = 21;
constexpr uint16_t kCrcError = 23;
constexpr uint16_t kSeekError = 25;
constexpr uint16_t kSectorNotFound = 27;
constexpr uint16_t kWriteFault = 29;
constexpr uint16_t kReadFault = 30;
constexpr uint16_t kGeneralFailure = 31;
constexpr uint16_t kSharingViolation = 32;
// The diskette under an open handle has been taken out of the drive.
constexpr uint16_t kInvalidDiskChange = 34;
constexpr uint16_t kDiskFull = 39;

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

// Open access modes (low three bits of the access byte).
constexpr uint8_t kReadOnly = 0, kWriteOnly = 1, kReadWrite = 2;

// One directory entry as a drive backend reports it. The name is the DOS
// name ("NAME.EXT", upper case) or, for a directory drive, the host name;
// the DOS layer decides which entries a search may show.
struct DirEntry {
  std::string name;
  uint8_t attr = 0;
  uint16_t time = 0;  // DOS packed time
  uint16_t date = 0;  // DOS packed date
  uint32_t size = 0;
};

// Free space as function 36h reports it.
struct DiskFree {
  uint32_t sectorsPerCluster = 0;
  uint32_t availableClusters = 0;
  uint32_t bytesPerSector = 0;
  uint32_t totalClusters = 0;
  int64_t FreeBytes() const {
    return int64_t(availableClusters) * sectorsPerCluster * bytesPerSector;
  }
};

// The fields of a drive parameter block that the system looks at.
struct DriveParameters {
  uint8_t driveNumber = 0;   // 0 = A:
  uint16_t bytesPerSector = 512;
  uint8_t sectorsPerCluster = 1;
  uint8_t fatCount = 2;
  uint16_t highestCluster = 0;  // number of clusters + 1
  uint16_t fatSectors = 0;
  uint8_t mediaDescriptor = 0xF8;
};

}  // namespace znr::dos
