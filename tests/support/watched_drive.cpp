/*
 * Puts a layer over a host-directory drive that records and can refuse operations before the host
 * sees them. Open, Create and Erase log the attempt, ask refuse, and then call the base class. A
 * file opened or created this way is wrapped in a WatchedFile, which asks the same refuse hook
 * again at each read and write. Status 0 means success throughout, so a nonzero answer from the
 * hook goes straight back to the caller.
 */
#include "watched_drive.h"

#include "platform/dos/dos.h"

namespace znr::test {
namespace {

// Holds the drive by reference and looks up refuse at each call, so a test may set or clear the
// hook while the file is open. The drive must therefore outlive its files. Seek, SetDateTime and
// Close pass through without asking.
class WatchedFile : public dos::OpenFile {
 public:
  WatchedFile(std::unique_ptr<dos::OpenFile> inner, std::string name, const WatchedDrive& drive)
      : inner_(std::move(inner)), name_(std::move(name)), drive_(drive) {}
  dos::Status Read(void* buffer, uint32_t count, uint32_t& got) override {
    if (drive_.refuse)
      if (dos::Status e = drive_.refuse("read", name_)) return e;
    return inner_->Read(buffer, count, got);
  }
  dos::Status Write(const void* buffer, uint32_t count, uint32_t& written) override {
    if (drive_.refuse)
      if (dos::Status e = drive_.refuse("write", name_)) return e;
    return inner_->Write(buffer, count, written);
  }
  dos::Status Seek(int64_t offset, int whence, uint32_t& position) override {
    return inner_->Seek(offset, whence, position);
  }
  dos::Status SetDateTime(uint16_t date, uint16_t time) override { return inner_->SetDateTime(date, time); }
  dos::Status Close() override { return inner_->Close(); }

 private:
  std::unique_ptr<dos::OpenFile> inner_;
  std::string name_;
  const WatchedDrive& drive_;
};

// An empty path has no last component and is logged with an empty name.
std::string LastName(const dos::Components& path) { return path.empty() ? std::string() : path.back(); }

}  // namespace

std::vector<std::string> WatchedDrive::Entries(const std::string& prefix) const {
  std::vector<std::string> out;
  // An entry shorter than the prefix does not match, and an empty prefix returns the whole log.
  for (const auto& e : log)
    if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
  return out;
}

dos::Status WatchedDrive::Refused(const std::string& operation, const std::string& name) const {
  return refuse ? refuse(operation, name) : 0;
}

void WatchedDrive::Wrap(const std::string& name, std::unique_ptr<dos::OpenFile>& file) {
  file = std::make_unique<WatchedFile>(std::move(file), name, *this);
}

dos::Status WatchedDrive::Open(const dos::Components& path, uint8_t access, std::unique_ptr<dos::OpenFile>& file) {
  std::string name = LastName(path);
  // Logged before the refusal check, so the log also holds attempts that were refused or failed.
  log.push_back("open " + name);
  if (dos::Status e = Refused("open", name)) return e;
  if (dos::Status e = HostDirectoryDrive::Open(path, access, file)) return e;
  Wrap(name, file);
  return dos::kOk;
}

dos::Status WatchedDrive::Create(const dos::Components& path, uint8_t attr, std::unique_ptr<dos::OpenFile>& file) {
  std::string name = LastName(path);
  log.push_back("create " + name);
  // Asked before the base class runs, so a refused create leaves the host directory untouched.
  if (dos::Status e = Refused("create", name)) return e;
  if (dos::Status e = HostDirectoryDrive::Create(path, attr, file)) return e;
  Wrap(name, file);
  return dos::kOk;
}

dos::Status WatchedDrive::Erase(const dos::Components& path) {
  std::string name = LastName(path);
  log.push_back("erase " + name);
  if (dos::Status e = Refused("erase", name)) return e;
  return HostDirectoryDrive::Erase(path);
}

dos::Status WatchedDrive::FreeSpace(dos::DiskFree& out) {
  // Tests whether a value is set, not its size: 0 reports a full disk. The count must fit in 32
  // bits; 1000 becomes 1000 clusters of one sector of one byte.
  if (!freeBytes) return HostDirectoryDrive::FreeSpace(out);
  dos::DiskFree f;
  f.bytesPerSector = 1;
  f.sectorsPerCluster = 1;
  f.availableClusters = uint32_t(*freeBytes);
  f.totalClusters = f.availableClusters;
  out = f;
  return dos::kOk;
}

WatchedDrive& MountWatched(char letter, const std::string& hostRoot) {
  auto drive = std::make_unique<WatchedDrive>(hostRoot, "");
  // Taken before the move, which hands over the pointer but leaves the object in place. The
  // reference is good only as long as the mounted drive exists.
  WatchedDrive& ref = *drive;
  dos::MountDrive(letter, std::move(drive));
  return ref;
}

}  // namespace znr::test
