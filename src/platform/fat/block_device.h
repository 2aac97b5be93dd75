// Sector I/O on the medium of a FAT drive: a host image file or block
// device (a diskette in a USB drive), or an image held in memory (tests and
// fuzzing). Every host system call of the FAT backend is in block_device.cpp.
//
// A medium is opened for one operation and closed after it; what a drive
// keeps of a diskette between operations is compared with the medium at
// each of them (mount_cache.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace znr::fat {

class BlockDevice {
 public:
  virtual ~BlockDevice() = default;
  // Bytes the medium holds.
  virtual uint64_t Size() const = 0;
  // Exactly count bytes at offset; kSectorNotFound beyond the end.
  virtual uint16_t ReadAt(uint64_t offset, void* buffer, size_t count) = 0;
  // Exactly count bytes written at offset: kWriteProtected when the medium
  // is read-only, kSectorNotFound beyond the end.
  virtual uint16_t WriteAt(uint64_t offset, const void* buffer, size_t count) = 0;
  // Makes every write so far reach the medium.
  virtual uint16_t Flush() = 0;
  virtual bool ReadOnly() const = 0;
  // False once the medium this device was opened on has left the drive
  // (another image at the path, or another diskette in the block device).
  virtual bool StillInDrive() = 0;
};

// A medium that hands every call on to another one: the base of wrappers
// that change or watch some calls (the tests' fault plans and recorders).
class ForwardingMedium : public BlockDevice {
 public:
  explicit ForwardingMedium(std::unique_ptr<BlockDevice> inner) : inner_(std::move(inner)) {}
  uint64_t Size() const override { return inner_->Size(); }
  uint16_t ReadAt(uint64_t offset, void* buffer, size_t count) override { return inner_->ReadAt(offset, buffer, count); }
  uint16_t WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    return inner_->WriteAt(offset, buffer, count);
  }
  uint16_t Flush() override { return inner_->Flush(); }
  bool ReadOnly() const override { return inner_->ReadOnly(); }
  bool StillInDrive() override { return inner_->StillInDrive(); }

 protected:
  BlockDevice& Inner() { return *inner_; }

 private:
  std::unique_ptr<BlockDevice> inner_;
};

// Opens the medium at a host path: read and write when the host allows it
// (a block device only when nobody else has it mounted or open for
// writing), else read only (writes then give kWriteProtected). kNotReady
// when there is nothing there (no image, no diskette).
uint16_t OpenHostMedium(const std::string& path, bool readOnly, std::unique_ptr<BlockDevice>& out);
// A medium over bytes in memory; writes change them.
std::unique_ptr<BlockDevice> OpenMemoryMedium(std::shared_ptr<std::vector<uint8_t>> bytes, bool readOnly = false);
// Whether a host path names something a FAT drive can be opened on.
bool HostMediumExists(const std::string& path);

// Every medium opened (host or memory) is handed to the wrapper, when one
// is set, and the device it returns is used in its place: the tests wrap
// media to fail or record their block writes. None is set by default.
using MediumWrapper = std::function<std::unique_ptr<BlockDevice>(std::unique_ptr<BlockDevice>)>;
void SetMediumWrapper(MediumWrapper wrapper);

}  // namespace znr::fat
