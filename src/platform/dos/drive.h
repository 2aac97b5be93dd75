// A drive backend: one drive letter's file system, as the DOS layer sees it.
//
// Paths reach a backend as components below the drive's root, already split
// and free of "." and ".."; each component is in the case the caller gave.
// Backends resolve names without regard to case (exact case first) and
// report errors as a Status: a DOS error code, with a text where they
// know more.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/dos_types.h"

namespace znr::dos {

using Components = std::vector<std::string>;

// What a call of a backend gives back: a DOS error code (kOk on success)
// and, where the backend knows more about a failure than its code says (a
// name that stands for two host files, a damaged directory entry), a short
// text of its own, which the DOS services keep for the caller that reports
// the failure in words (ExtendedErrorText). It stands wherever an error code
// does; a code taken out of it leaves the text behind.
class Status {
 public:
  constexpr Status(uint16_t code = kOk) : code_(code) {}
  constexpr Status(uint16_t code, const char* detail) : code_(code), detail_(detail) {}
  constexpr operator uint16_t() const { return code_; }
  // The text, empty when there is none.
  constexpr const char* Detail() const { return detail_ ? detail_ : ""; }

 private:
  uint16_t code_;
  const char* detail_ = nullptr;  // a string literal
};

class OpenFile {
 public:
  virtual ~OpenFile() = default;
  virtual Status Read(void* buffer, uint32_t count, uint32_t& got) = 0;
  virtual Status Write(const void* buffer, uint32_t count, uint32_t& written) = 0;
  // whence: 0 from start, 1 from current, 2 from end (function 42h).
  virtual Status Seek(int64_t offset, int whence, uint32_t& newPosition) = 0;
  virtual Status Close() = 0;
  // The date and time the file keeps once it is closed (function 5701h).
  virtual Status SetDateTime(uint16_t date, uint16_t time) {
    (void)date;
    (void)time;
    return kInvalidFunction;
  }
};

class Drive {
 public:
  virtual ~Drive() = default;

  // The entries of a directory, in the order the file system keeps them.
  // Subdirectories of the root include "." and ".." as DOS shows them.
  virtual Status ListDirectory(const Components& dir, std::vector<DirEntry>& out) = 0;
  // The volume label as the root's label entry has it (up to 11 characters,
  // blanks inside kept); kNoMoreFiles when the drive has none.
  virtual Status VolumeLabel(std::string& label) = 0;
  virtual Status GetAttributes(const Components& path, uint8_t& attr) = 0;
  virtual Status SetAttributes(const Components& path, uint8_t attr) = 0;
  virtual Status Open(const Components& path, uint8_t access, std::unique_ptr<OpenFile>& file) = 0;
  virtual Status Create(const Components& path, uint8_t attr, std::unique_ptr<OpenFile>& file) = 0;
  virtual Status Erase(const Components& path) = 0;
  virtual Status FreeSpace(DiskFree& out) = 0;
  virtual Status ParameterBlock(DriveParameters& out) = 0;
  // The host path of a file or directory on this drive, when it has one
  // (directory drives), for starting programs and for the working directory;
  // the empty path gives the drive's root.
  virtual std::optional<std::string> HostPath(const Components& path) { (void)path; return std::nullopt; }
  // Gives a file another name in the same directory or another one of the
  // drive, replacing a file of the new name at once (where the drive can do
  // that in one step; otherwise it refuses).
  virtual Status Rename(const Components& from, const Components& to) {
    (void)from;
    (void)to;
    return kAccessDenied;
  }
  // Every byte of the medium now in the drive (FAT drives: the image that is
  // in, or what the block device holds), for a program that needs the whole
  // disk; kAccessDenied where the drive has no medium of its own.
  virtual Status ReadMedium(std::vector<uint8_t>& out) {
    (void)out;
    return kAccessDenied;
  }
  // The serial number in the boot sector of the medium now in the drive,
  // where it has one (a FAT medium with an extended parameter block); none
  // for drives without a boot sector and for media that cannot be read.
  virtual std::optional<uint32_t> VolumeSerial() { return std::nullopt; }
  // Whether the components name an existing directory.
  virtual bool IsDirectory(const Components& path) = 0;
};

}  // namespace znr::dos
