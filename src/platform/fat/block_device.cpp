/*
 * Gives the FAT code one way to read and write a medium by byte offset, whether the bytes lie in a
 * host file, a block device or a shared vector. Opening settles the size, the write protection
 * and, for a host path, the identity of what was found; later calls check against these and answer
 * with DOS status codes, not errno. Both open functions pass the new medium through the
 * process-wide wrapper, so a wrapper must be set before the media it is to see are opened.
 */
#include "platform/fat/block_device.h"

#include <linux/fs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos/dos_types.h"
#include "platform/hostio/host_io.h"

namespace znr::fat {
namespace {

MediumWrapper& Wrapper() {
  static MediumWrapper wrapper;
  return wrapper;
}

std::unique_ptr<BlockDevice> Wrapped(std::unique_ptr<BlockDevice> device) {
  // An empty std::function tests false, so with no wrapper set the device goes back unchanged.
  if (Wrapper()) return Wrapper()(std::move(device));
  return device;
}

class HostMedium : public BlockDevice {
 public:
  HostMedium(std::string path, hostio::Fd fd, bool readOnly, const struct stat& st, uint64_t size)
      : path_(std::move(path)), fd_(std::move(fd)), readOnly_(readOnly), dev_(st.st_dev), ino_(st.st_ino),
        rdev_(st.st_rdev), size_(size) {}

  uint64_t Size() const override { return size_; }
  bool ReadOnly() const override { return readOnly_; }

  uint16_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
    // Subtracting after the offset test keeps the sum from overflowing: with size 1000 and offset
    // 900, a count of 200 exceeds the 100 bytes left and is refused before any I/O.
    if (offset > size_ || count > size_ - offset) return dos::kSectorNotFound;
    size_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on from what has arrived; a return
    // of 0 means the medium ended before the size measured at opening.
    while (done < count) {
      ssize_t n = hostio::Calls().pread(fd_.get(), static_cast<char*>(buffer) + done, count - done, off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == ENOMEDIUM || errno == ENXIO ? dos::kNotReady : dos::kReadFault;
      if (n == 0) return dos::kSectorNotFound;
      done += size_t(n);
    }
    return dos::kOk;
  }

  uint16_t Flush() override {
    // Nothing can have been written through a read-only medium, so there is nothing to sync.
    if (readOnly_) return dos::kOk;
    return hostio::Calls().fdatasync(fd_.get()) == 0 ? dos::kOk : dos::kWriteFault;
  }

  // Looks the path up again, because the open descriptor keeps naming the old file even after
  // another one takes its path.
  bool StillInDrive() override {
    struct stat st {};
    if (hostio::Calls().stat(path_.c_str(), &st) != 0) return false;
    return st.st_dev == dev_ && st.st_ino == ino_ && st.st_rdev == rdev_;
  }

  uint16_t WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    if (readOnly_) return dos::kWriteProtected;
    if (offset > size_ || count > size_ - offset) return dos::kSectorNotFound;
    size_t done = 0;
    int err = hostio::PwriteAll(fd_.get(), buffer, count, offset, done, hostio::Calls().pwrite);
    if (err == 0) return dos::kOk;
    return err == EROFS || err == EPERM ? dos::kWriteProtected : dos::kWriteFault;
  }

 private:
  std::string path_;
  hostio::Fd fd_;
  bool readOnly_;
  dev_t dev_;
  ino_t ino_;
  dev_t rdev_;
  uint64_t size_;
};

// Shares the vector with its other holders, so writes are seen by all of them, and takes the
// bounds from its current size at each call. The pointer must not be null.
class MemoryMedium : public BlockDevice {
 public:
  MemoryMedium(std::shared_ptr<std::vector<uint8_t>> bytes, bool readOnly)
      : bytes_(std::move(bytes)), readOnly_(readOnly) {}
  uint64_t Size() const override { return bytes_->size(); }
  bool ReadOnly() const override { return readOnly_; }
  uint16_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
    if (offset > bytes_->size() || count > bytes_->size() - offset) return dos::kSectorNotFound;
    std::memcpy(buffer, bytes_->data() + offset, count);
    return dos::kOk;
  }
  uint16_t Flush() override { return dos::kOk; }
  bool StillInDrive() override { return true; }
  uint16_t WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    if (readOnly_) return dos::kWriteProtected;
    if (offset > bytes_->size() || count > bytes_->size() - offset) return dos::kSectorNotFound;
    std::memcpy(bytes_->data() + offset, buffer, count);
    return dos::kOk;
  }

 private:
  std::shared_ptr<std::vector<uint8_t>> bytes_;
  bool readOnly_;
};

}  // namespace

// Sets out only on success.
uint16_t OpenHostMedium(const std::string& path, bool readOnly, std::unique_ptr<BlockDevice>& out) {
  int fd = -1;
  bool ro = readOnly;
  struct stat before {};
  // Anything but an image file or a block device (a FIFO put in its place)
  // is no medium, and is not opened, so nothing waits on it.
  if (hostio::Calls().stat(path.c_str(), &before) != 0 || !(S_ISREG(before.st_mode) || S_ISBLK(before.st_mode)))
    return dos::kNotReady;
  // An image without its owner's write bit is a write-protected diskette,
  // for root too (who could open it for writing all the same).
  if (S_ISREG(before.st_mode) && !(before.st_mode & S_IWUSR)) ro = true;
  if (!ro) {
    // A block device that the host has mounted (or another writer holds) is
    // only read: writing under a mounted file system would damage it.
    int exclusive = S_ISBLK(before.st_mode) ? O_EXCL : 0;
    fd = hostio::Calls().open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | exclusive, 0);
    // These refusals lead to a second, read-only open below; after another error, such as ENOENT,
    // fd stays negative and errno still tells the reason.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == EBUSY)) ro = true;
  }
  if (ro) fd = hostio::Calls().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) return errno == EACCES || errno == EPERM ? dos::kAccessDenied : dos::kNotReady;
  hostio::Fd owned(fd);
  struct stat st {};
  // Checked again on the descriptor, since the path may have come to name something else between
  // stat and open.
  if (hostio::Calls().fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) return dos::kNotReady;
  // A block device the kernel reports read-only (a diskette with its
  // write-protect tab open, a read-only loop device) is write-protected.
  int kernelReadOnly = 0;
  if (S_ISBLK(st.st_mode) && hostio::Calls().ioctl(fd, BLKROGET, &kernelReadOnly) == 0 && kernelReadOnly) ro = true;
  // Seeking to the end also measures block devices, whose st_size is no use here; the moved
  // position does no harm, as reads pass their own offsets.
  off_t end = hostio::Calls().lseek(fd, 0, SEEK_END);
  if (end < 0) return dos::kNotReady;
  out = Wrapped(std::make_unique<HostMedium>(path, std::move(owned), ro, st, uint64_t(end)));
  return dos::kOk;
}

std::unique_ptr<BlockDevice> OpenMemoryMedium(std::shared_ptr<std::vector<uint8_t>> bytes, bool readOnly) {
  return Wrapped(std::make_unique<MemoryMedium>(std::move(bytes), readOnly));
}

bool HostMediumExists(const std::string& path) {
  struct stat st {};
  return hostio::Calls().stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

void SetMediumWrapper(MediumWrapper wrapper) { Wrapper() = std::move(wrapper); }

}  // namespace znr::fat
