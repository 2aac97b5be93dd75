#include "platform/fat/fat_drive.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/fat/block_device.h"
#include "platform/fat/fat_volume.h"
#include "platform/fat/fat_writer.h"
#include "platform/fat/mount_cache.h"

namespace znr::fat {
namespace {

using dos::Components;
using dos::kOk;

// Where the medium of a drive is: a host image or block device, or an
// image in memory.
struct MediumSlot {
  std::string path;
  std::shared_ptr<std::vector<uint8_t>> memory;
};

dos::Status OpenSlot(const MediumSlot& slot, bool forWriting, std::unique_ptr<BlockDevice>& out) {
  if (slot.memory) {
    out = OpenMemoryMedium(slot.memory, !forWriting);
    return kOk;
  }
  return OpenHostMedium(slot.path, !forWriting, out);
}

// A file opened for reading. It keeps its medium open and checks, before
// every read, that the same diskette is still in the drive.
class FatFile : public dos::OpenFile {
 public:
  FatFile(std::unique_ptr<BlockDevice> device, const Geometry& geo, std::vector<uint32_t> chain, uint32_t size,
          std::vector<uint8_t> bootSector)
      : device_(std::move(device)), geo_(geo), chain_(std::move(chain)), size_(size),
        bootSector_(std::move(bootSector)) {}

  dos::Status Read(void* buffer, uint32_t count, uint32_t& got) override {
    if (!device_) return dos::kInvalidHandle;
    if (dos::Status e = CheckMedium()) return e;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    const uint32_t clusterBytes = geo_.ClusterBytes();
    while (total < count && position_ < size_) {
      uint32_t index = position_ / clusterBytes, within = position_ % clusterBytes;
      uint32_t n = std::min({count - total, clusterBytes - within, size_ - position_});
      if (index >= chain_.size()) return dos::kReadFault;
      if (dos::Status e = device_->ReadAt(geo_.ClusterOffset(chain_[index]) + within, out + total, n)) return e;
      total += n;
      position_ += n;
    }
    got = total;
    return kOk;
  }

  // Writing file contents is not offered on FAT drives.
  dos::Status Write(const void*, uint32_t, uint32_t&) override {
    return device_ ? dos::kAccessDenied : dos::kInvalidHandle;
  }

  dos::Status Seek(int64_t offset, int whence, uint32_t& newPosition) override {
    if (!device_) return dos::kInvalidHandle;
    int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(position_) : int64_t(size_);
    int64_t target = base + offset;
    if (target < 0 || target > int64_t(UINT32_MAX)) return dos::kSeekError;
    position_ = uint32_t(target);
    newPosition = position_;
    return kOk;
  }

  dos::Status Close() override {
    if (!device_) return dos::kInvalidHandle;
    device_.reset();
    return kOk;
  }

 private:
  dos::Status CheckMedium() {
    if (!device_->StillInDrive()) return kInvalidDiskChange;
    std::vector<uint8_t> now(bootSector_.size());
    if (dos::Status e = device_->ReadAt(0, now.data(), now.size())) return e;
    return now == bootSector_ ? kOk : kInvalidDiskChange;
  }

  std::unique_ptr<BlockDevice> device_;
  Geometry geo_;
  std::vector<uint32_t> chain_;
  uint32_t size_;
  uint32_t position_ = 0;
  std::vector<uint8_t> bootSector_;
};

class FatDrive : public dos::Drive {
 public:
  explicit FatDrive(MediumSlot slot) : slot_(std::move(slot)) {}

  dos::Status ListDirectory(const Components& dir, std::vector<dos::DirEntry>& out) override {
    Mounted m(cache_);
    if (dos::Status e = Mount(m)) return e;
    uint32_t cluster = 0;
    if (!dir.empty()) {
      RawEntry d;
      if (dos::Status e = LookUp(*m.vol, dir, d)) return e == dos::kFileNotFound ? dos::Status(dos::kPathNotFound, e.Detail()) : e;
      if (!d.IsDirectory()) return dos::kPathNotFound;
      cluster = d.FirstCluster();
      if (cluster == 0) return kBadFileSystem;
    }
    std::vector<RawEntry> raw;
    if (dos::Status e = ReadDirectory(*m.vol, cluster, raw)) return e;
    std::vector<dos::DirEntry> entries;
    entries.reserve(raw.size());
    for (const RawEntry& r : raw) {
      dos::DirEntry de;
      de.name = r.DosName();
      de.attr = r.Attr() & entry::kDosAttrMask;
      de.time = r.Time();
      de.date = r.Date();
      de.size = r.IsDirectory() || r.IsVolumeLabel() ? 0 : r.Size();
      entries.push_back(std::move(de));
    }
    out = std::move(entries);
    return kOk;
  }

  dos::Status VolumeLabel(std::string& label) override {
    Mounted m(cache_);
    if (dos::Status e = Mount(m)) return e;
    return ReadVolumeLabel(*m.vol, label);
  }

  dos::Status GetAttributes(const Components& path, uint8_t& attr) override {
    if (path.empty()) return dos::kPathNotFound;
    Mounted m(cache_);
    if (dos::Status e = Mount(m)) return e;
    RawEntry r;
    if (dos::Status e = LookUp(*m.vol, path, r)) return e;
    attr = r.Attr() & entry::kDosAttrMask;
    return kOk;
  }

  dos::Status SetAttributes(const Components& path, uint8_t attr) override {
    if (path.empty()) return dos::kPathNotFound;
    if (attr & (dos::kAttrVolume | dos::kAttrDirectory)) return dos::kAccessDenied;
    Mounted m(cache_);
    if (dos::Status e = Mount(m, true)) return e;
    RawEntry r;
    if (dos::Status e = LookUp(*m.vol, path, r)) return e;
    // A damaged entry is left as it is: the erase that usually follows would
    // refuse it, and the attributes must not have changed by then.
    if (dos::Status e = CheckBeforeChange(m, r)) return e;
    // The directory bit and the reserved bits stay as they are.
    constexpr uint8_t kSettable = dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive;
    uint8_t now = uint8_t((r.Attr() & (entry::kReservedAttr | dos::kAttrDirectory)) | (attr & kSettable));
    if (now == r.Attr()) return kOk;
    r.SetAttr(now);
    return WriteEntry(*m.vol, r);
  }

  dos::Status Open(const Components& path, uint8_t access, std::unique_ptr<dos::OpenFile>& file) override {
    if (path.empty()) return dos::kAccessDenied;
    uint8_t mode = access & 7;
    if (mode > dos::kReadWrite) return dos::kInvalidAccess;
    Mounted m(cache_);
    if (dos::Status e = Mount(m)) return e;
    RawEntry r;
    if (dos::Status e = LookUp(*m.vol, path, r)) return e;
    if (r.IsDirectory()) return dos::kAccessDenied;
    if (mode != dos::kReadOnly && (r.Attr() & dos::kAttrReadOnly)) return dos::kAccessDenied;
    uint32_t size = r.Size();
    uint32_t clusters = uint32_t((uint64_t(size) + m.vol->geo.ClusterBytes() - 1) / m.vol->geo.ClusterBytes());
    std::vector<uint32_t> chain;
    if (clusters > 0) {
      if (dos::Status e = ReadChain(*m.vol, r.FirstCluster(), clusters, chain)) return e;
      if (chain.size() != clusters) return {kBadFileSystem, "damaged entry"};  // the chain ends before the file does
    }
    std::vector<uint8_t> boot(m.vol->geo.bytesPerSector);
    if (dos::Status e = m.device->ReadAt(0, boot.data(), boot.size())) return e;
    file = std::make_unique<FatFile>(std::move(m.device), m.vol->geo, std::move(chain), size, std::move(boot));
    return kOk;
  }

  dos::Status Create(const Components& path, uint8_t attr, std::unique_ptr<dos::OpenFile>& file) override {
    MediumSlot slot = slot_;
    return CreateRootFile([slot](std::unique_ptr<BlockDevice>& device) { return OpenSlot(slot, true, device); },
                          path, attr, file);
  }

  dos::Status Erase(const Components& path) override {
    if (path.empty()) return dos::kFileNotFound;
    Mounted m(cache_);
    if (dos::Status e = Mount(m, true)) return e;
    RawEntry r;
    if (dos::Status e = LookUp(*m.vol, path, r)) return e;
    if (r.IsDirectory()) return dos::kAccessDenied;
    // A read-only file on a write-protected diskette: the tab is what
    // stops the erase, and clearing the attribute would not help.
    if (r.Attr() & dos::kAttrReadOnly) return m.device->ReadOnly() ? dos::kWriteProtected : dos::kAccessDenied;
    // The entry, its whole chain and every other chain of the medium are
    // checked before anything is written: a damaged file system is left as
    // it is, and no cluster of another file is ever freed.
    std::vector<uint32_t> chain;
    if (dos::Status e = CheckBeforeChange(m, r, &chain)) return e;
    if (dos::Status e = DeleteEntry(*m.vol, r, chain)) return e;
    m.cache.Erased(r, chain);
    return kOk;
  }

  dos::Status FreeSpace(dos::DiskFree& out) override {
    Mounted m(cache_);
    if (dos::Status e = Mount(m)) return e;
    dos::DiskFree f;
    f.sectorsPerCluster = m.vol->geo.sectorsPerCluster;
    f.bytesPerSector = m.vol->geo.bytesPerSector;
    f.totalClusters = m.vol->geo.clusterCount;
    f.availableClusters = FreeClusterCount(*m.vol);
    out = f;
    return kOk;
  }

  dos::Status ParameterBlock(dos::DriveParameters& out) override {
    Mounted m(cache_);
    if (dos::Status e = Mount(m)) return e;
    const Geometry& g = m.vol->geo;
    dos::DriveParameters p;
    p.bytesPerSector = uint16_t(g.bytesPerSector);
    p.sectorsPerCluster = uint8_t(g.sectorsPerCluster);
    p.fatCount = uint8_t(g.fatCount);
    p.highestCluster = uint16_t(g.HighestCluster());
    p.fatSectors = uint16_t(g.fatSectors);
    p.mediaDescriptor = g.mediaDescriptor;
    out = p;
    return kOk;
  }

  std::optional<uint32_t> VolumeSerial() override {
    Mounted m(cache_);
    if (Mount(m) != kOk) return std::nullopt;
    return m.vol->geo.serial;
  }

  bool IsDirectory(const Components& path) override {
    Mounted m(cache_);
    if (Mount(m) != kOk) return false;
    if (path.empty()) return true;
    RawEntry r;
    return LookUp(*m.vol, path, r) == kOk && r.IsDirectory();
  }

  dos::Status ReadMedium(std::vector<uint8_t>& out) override {
    std::unique_ptr<BlockDevice> device;
    if (dos::Status e = OpenSlot(slot_, false, device)) return e;
    std::vector<uint8_t> bytes(size_t(device->Size()));
    if (dos::Status e = device->ReadAt(0, bytes.data(), bytes.size())) return e;
    out = std::move(bytes);
    return kOk;
  }

 private:
  // The medium of one operation and its volume, kept by the drive's cache
  // while the medium holds the same bytes.
  struct Mounted {
    explicit Mounted(MountCache& cache) : cache(cache) {}
    ~Mounted() { cache.End(); }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    MountCache& cache;
    std::unique_ptr<BlockDevice> device;
    Volume* vol = nullptr;
  };

  // The entry and its chain are sound and share no cluster with another
  // entry; the chain when asked for.
  static dos::Status CheckBeforeChange(Mounted& m, const RawEntry& r, std::vector<uint32_t>* chainOut = nullptr) {
    std::vector<uint32_t> chain;
    if (dos::Status e = CheckEntryAndChain(*m.vol, r, chain)) return e;
    if (!chain.empty()) {
      const MediumMap* map = nullptr;
      if (dos::Status e = m.cache.Map(map)) return e;
      if (dos::Status e = CheckNotCrossLinked(*map, chain)) return e;
    }
    if (chainOut) *chainOut = std::move(chain);
    return kOk;
  }

  // The medium now in the drive, opened for writing only by the calls that
  // write; its volume as the cache has it, or read afresh.
  dos::Status Mount(Mounted& m, bool forWriting = false) {
    if (dos::Status e = OpenSlot(slot_, forWriting, m.device)) return e;
    return m.cache.Begin(m.device, m.vol);
  }

  MountCache cache_;
  MediumSlot slot_;
};

}  // namespace

std::unique_ptr<dos::Drive> OpenHostFatDrive(const std::string& path) {
  return std::make_unique<FatDrive>(MediumSlot{path, nullptr});
}

std::unique_ptr<dos::Drive> OpenMemoryFatDrive(std::shared_ptr<std::vector<uint8_t>> image) {
  return std::make_unique<FatDrive>(MediumSlot{"", std::move(image)});
}

}  // namespace znr::fat
