// The DOS services (interrupt 21h) over host drives.
//
// Drive letters map to backends that the drive configurator mounts.
// Paths are DOS paths: an optional drive prefix, "\" or "/" separators,
// "." and "..", no way above a drive's root. Every call returns a DOS error
// code (kOk on success); out-parameters change only on success. The
// program's environment and command line (environment.h) and the matching
// of names against search patterns (pattern.h) come with it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_types.h"
#include "platform/dos/drive.h"
#include "platform/dos/environment.h"
#include "platform/dos/pattern.h"

namespace znr::dos {

// Drops every drive, open handle and current directory.
void ClearDriveTable();
// The current drive becomes the one whose host root (Drive::HostPath of its
// root) holds the host directory most closely, its current directory the
// rest of the path; without one, C: when it is mapped, else A:.
void FollowHostDirectory(const std::string& hostDirectory);
// The DOS path ("C:\CATALOG") of a host path inside a drive: the drive
// whose host root holds it most closely, the rest in 8.3 names upper-cased;
// none when no drive holds it or a part is no 8.3 name.
std::optional<std::string> DosPathOfHost(const std::string& hostPath);
// Whether a drive's host root holds the host directory (is it, or one of
// the directories above it).
bool HostRootHolds(const std::string& hostRoot, const std::string& hostDirectory);
// Installs a backend for a letter, replacing any other.
void MountDrive(char letter, std::unique_ptr<Drive> drive);
Drive* DriveFor(char letter);  // null when the letter is not mapped

// --- paths ---------------------------------------------------------------
struct ResolvedPath {
  char drive = 'C';  // upper case
  Components components;  // below the drive's root, "." and ".." applied
};
// kInvalidDrive for an unmapped letter, kPathNotFound for an empty name.
uint16_t ResolvePath(std::string_view dosPath, ResolvedPath& out);
char CurrentDrive();  // 'A'..'Z'
// Current directory of a drive, as "\DIR\SUB" (empty string at the root).
std::string CurrentDirectory(char drive);
uint16_t SetCurrentDrive(char drive);
uint16_t ChangeDirectory(std::string_view dosPath);
// Host path of a DOS path (directory drives only): kPathNotFound otherwise.
uint16_t HostPathOf(std::string_view dosPath, std::string& hostPath);

// --- find first / find next (functions 4Eh, 4Fh) ----------------------------
struct FindData {
  uint8_t attr = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t size = 0;
  std::string name;  // "NAME.EXT"
  // search state
  std::vector<DirEntry> pending;
  size_t next = 0;
};
uint16_t FindFirst(std::string_view pattern, uint8_t attrMask, FindData& data);
uint16_t FindNext(FindData& data);

// --- attributes (function 43h) ------------------------------------------------
uint16_t GetAttributes(std::string_view path, uint8_t& attr);
uint16_t SetAttributes(std::string_view path, uint8_t attr);

// --- handles (functions 3Ch, 3Dh, 3Eh, 3Fh, 40h, 42h, 41h) ----------------------
uint16_t Create(std::string_view path, uint8_t attr, uint16_t& handle);
uint16_t Open(std::string_view path, uint8_t accessByte, uint16_t& handle);
uint16_t Close(uint16_t handle);
uint16_t Read(uint16_t handle, void* buffer, uint32_t count, uint32_t& got);
uint16_t Write(uint16_t handle, const void* buffer, uint32_t count, uint32_t& written);
uint16_t Seek(uint16_t handle, int64_t offset, int whence, uint32_t& newPosition);
uint16_t Duplicate(uint16_t handle, uint16_t& copy);
// Function 5701h: the date and time (DOS packed) the file keeps after its close.
uint16_t SetFileDateTime(uint16_t handle, uint16_t date, uint16_t time);
uint16_t Erase(std::string_view path);
// Function 56h, except that a file of the new name is replaced in one step
// (MS-DOS refuses it); both names on the same drive.
uint16_t Rename(std::string_view from, std::string_view to);
size_t OpenHandles();

// --- disks (functions 36h, 32h) -------------------------------------------------
// drive: 0 = current, 1 = A:, …
uint16_t GetFreeSpace(uint8_t drive, DiskFree& out);
uint16_t GetDriveParameters(uint8_t drive, DriveParameters& out);

// --- devices and IOCTL (function 44h) -----------------------------------------
// A character device that can be opened by its name from any directory.
struct Device {
  std::string name;  // e.g. "EMMXXXX0"
  uint16_t deviceInfo = 0x80;  // bit 7: device
  uint8_t outputStatus = 0xFF;
};
void RegisterDevice(const Device& device);
void UnregisterDevice(const std::string& name);
uint16_t IoctlGetDeviceInfo(uint16_t handle, uint16_t& info);
uint16_t IoctlOutputStatus(uint16_t handle, uint8_t& status);
uint16_t IoctlHandleIsRemote(uint16_t handle, uint16_t& flags);

// --- version -------------------------------------------------------------------
// DOS version reported to the program (major, minor).
constexpr uint8_t kVersionMajor = 6, kVersionMinor = 22;

// --- extended error (function 59h) -------------------------------------------
// Where a drive knows more about a failure than its error code says (a name
// that stands for two host files, a damaged directory entry), its answer
// carries a short text (Status), kept here for the caller that reports the
// failure in words. Every file operation clears it first, so it belongs to
// the last one.
const std::string& ExtendedErrorText();

// --- watching file operations -----------------------------------------------
// Every file operation (create, open, read, write, seek, close, erase,
// rename, attributes, date and time, find first/next, free space) is first
// shown to the watcher, when one is set, with its kind and its path or
// handle. A non-zero error in the answer fails the operation with it; for a
// write, halfWrite instead stores half its bytes and reports them, as on a
// full disk. None is set by default (the tests set one).
struct OperationAnswer {
  uint16_t error = kOk;
  bool halfWrite = false;
};
using OperationWatcher = OperationAnswer (*)(const char* kind, std::string_view what);
void SetOperationWatcher(OperationWatcher watcher);

}  // namespace znr::dos
