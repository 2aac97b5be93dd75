#include "platform/fat/fat_drive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/fat/block_device.h"
#include "platform/fat/fat_volume.h"
#include "platform/terminal/console_device.h"
#include "platform/terminal/keyboard.h"

namespace znr::fat {
namespace {

using dos::Components;
using dos::kOk;

struct MediumSlot {
  std::string path;                              // a host image or block device
  std::shared_ptr<std::vector<uint8_t>> memory;  // or an image in memory
  std::string name;                              // as the changer's notice shows it
};

// The images that can be in one drive, and which one is in it now.
struct Changer {
  char letter = 'A';
  std::vector<MediumSlot> slots;
  size_t current = 0;
  uint64_t changes = 0;  // counts image changes; handles opened before one fail
};

bool changerKeyTaken = false;

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint16_t OpenSlot(const MediumSlot& slot, bool forWriting, std::unique_ptr<BlockDevice>& out) {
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
          std::shared_ptr<Changer> changer, std::vector<uint8_t> bootSector)
      : device_(std::move(device)), geo_(geo), chain_(std::move(chain)), size_(size),
        changer_(std::move(changer)), changesAtOpen_(changer_->changes), bootSector_(std::move(bootSector)) {}

  uint16_t Read(void* buffer, uint32_t count, uint32_t& got) override {
    if (!device_) return dos::kInvalidHandle;
    if (uint16_t e = CheckMedium()) return e;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    const uint32_t clusterBytes = geo_.ClusterBytes();
    while (total < count && position_ < size_) {
      uint32_t index = position_ / clusterBytes, within = position_ % clusterBytes;
      uint32_t n = std::min({count - total, clusterBytes - within, size_ - position_});
      if (index >= chain_.size()) return dos::kReadFault;
      if (uint16_t e = device_->ReadAt(geo_.ClusterOffset(chain_[index]) + within, out + total, n)) return e;
      total += n;
      position_ += n;
    }
    got = total;
    return kOk;
  }

  // Writing file contents is not offered on FAT drives.
  uint16_t Write(const void*, uint32_t, uint32_t&) override {
    return device_ ? dos::kAccessDenied : dos::kInvalidHandle;
  }

  uint16_t Seek(int64_t offset, int whence, uint32_t& newPosition) override {
    if (!device_) return dos::kInvalidHandle;
    int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(position_) : int64_t(size_);
    int64_t target = base + offset;
    if (target < 0 || target > int64_t(UINT32_MAX)) return dos::kSeekError;
    position_ = uint32_t(target);
    newPosition = position_;
    return kOk;
  }

  uint16_t Close() override {
    if (!device_) return dos::kInvalidHandle;
    device_.reset();
    return kOk;
  }

 private:
  uint16_t CheckMedium() {
    if (changer_->changes != changesAtOpen_ || !device_->StillInDrive()) return kInvalidDiskChange;
    std::vector<uint8_t> now(bootSector_.size());
    if (uint16_t e = device_->ReadAt(0, now.data(), now.size())) return e;
    return now == bootSector_ ? kOk : kInvalidDiskChange;
  }

  std::unique_ptr<BlockDevice> device_;
  Geometry geo_;
  std::vector<uint32_t> chain_;
  uint32_t size_;
  uint32_t position_ = 0;
  std::shared_ptr<Changer> changer_;
  uint64_t changesAtOpen_;
  std::vector<uint8_t> bootSector_;
};

class FatDrive : public dos::Drive {
 public:
  explicit FatDrive(std::shared_ptr<Changer> changer) : changer_(std::move(changer)) {}

  uint16_t ListDirectory(const Components& dir, std::vector<dos::DirEntry>& out) override {
    Mounted m;
    if (uint16_t e = Mount(m)) return e;
    uint32_t cluster = 0;
    if (!dir.empty()) {
      RawEntry d;
      if (uint16_t e = LookUp(m.vol, dir, d)) return e == dos::kFileNotFound ? dos::kPathNotFound : e;
      if (!d.IsDirectory()) return dos::kPathNotFound;
      cluster = d.FirstCluster();
      if (cluster == 0) return kBadFileSystem;
    }
    std::vector<RawEntry> raw;
    if (uint16_t e = ReadDirectory(m.vol, cluster, raw)) return e;
    std::vector<dos::DirEntry> entries;
    entries.reserve(raw.size());
    for (const RawEntry& r : raw) {
      dos::DirEntry de;
      de.name = r.DosName();
      de.attr = r.Attr() & 0x3F;
      de.time = r.Time();
      de.date = r.Date();
      de.size = r.IsDirectory() || r.IsVolumeLabel() ? 0 : r.Size();
      entries.push_back(std::move(de));
    }
    out = std::move(entries);
    return kOk;
  }

  uint16_t VolumeLabel(std::string& label) override {
    Mounted m;
    if (uint16_t e = Mount(m)) return e;
    return ReadVolumeLabel(m.vol, label);
  }

  uint16_t GetAttributes(const Components& path, uint8_t& attr) override {
    if (path.empty()) return dos::kPathNotFound;
    Mounted m;
    if (uint16_t e = Mount(m)) return e;
    RawEntry r;
    if (uint16_t e = LookUp(m.vol, path, r)) return e;
    attr = r.Attr() & 0x3F;
    return kOk;
  }

  uint16_t SetAttributes(const Components& path, uint8_t attr) override {
    if (path.empty()) return dos::kPathNotFound;
    if (attr & (dos::kAttrVolume | dos::kAttrDirectory)) return dos::kAccessDenied;
    Mounted m;
    if (uint16_t e = Mount(m, true)) return e;
    RawEntry r;
    if (uint16_t e = LookUp(m.vol, path, r)) return e;
    // The directory bit and the reserved bits stay as they are.
    uint8_t now = uint8_t((r.Attr() & 0xD0) | (attr & 0x27));
    if (now == r.Attr()) return kOk;
    r.bytes[11] = now;
    return WriteEntry(m.vol, r);
  }

  uint16_t Open(const Components& path, uint8_t access, std::unique_ptr<dos::OpenFile>& file) override {
    if (path.empty()) return dos::kAccessDenied;
    uint8_t mode = access & 7;
    if (mode > dos::kReadWrite) return dos::kInvalidAccess;
    Mounted m;
    if (uint16_t e = Mount(m)) return e;
    RawEntry r;
    if (uint16_t e = LookUp(m.vol, path, r)) return e;
    if (r.IsDirectory()) return dos::kAccessDenied;
    if (mode != dos::kReadOnly && (r.Attr() & dos::kAttrReadOnly)) return dos::kAccessDenied;
    uint32_t size = r.Size();
    uint32_t clusters = uint32_t((uint64_t(size) + m.vol.geo.ClusterBytes() - 1) / m.vol.geo.ClusterBytes());
    std::vector<uint32_t> chain;
    if (clusters > 0) {
      if (uint16_t e = ReadChain(m.vol, r.FirstCluster(), clusters, chain)) return e;
      if (chain.size() != clusters) {  // the chain ends before the file does
        dos::SetExtendedErrorText("damaged entry");
        return kBadFileSystem;
      }
    }
    std::vector<uint8_t> boot(m.vol.geo.bytesPerSector);
    if (uint16_t e = m.device->ReadAt(0, boot.data(), boot.size())) return e;
    file = std::make_unique<FatFile>(std::move(m.device), m.vol.geo, std::move(chain), size, changer_,
                                     std::move(boot));
    return kOk;
  }

  uint16_t Create(const Components&, uint8_t, std::unique_ptr<dos::OpenFile>&) override { return dos::kAccessDenied; }

  uint16_t Erase(const Components& path) override {
    if (path.empty()) return dos::kFileNotFound;
    Mounted m;
    if (uint16_t e = Mount(m, true)) return e;
    RawEntry r;
    if (uint16_t e = LookUp(m.vol, path, r)) return e;
    if (r.IsDirectory() || (r.Attr() & dos::kAttrReadOnly)) return dos::kAccessDenied;
    // The whole chain is checked before anything is written: a damaged
    // file system is left as it is.
    std::vector<uint32_t> chain;
    if (r.FirstCluster() != 0)
      if (uint16_t e = ReadChain(m.vol, r.FirstCluster(), 0, chain)) return e;
    return DeleteEntry(m.vol, r, chain);
  }

  uint16_t FreeSpace(dos::DiskFree& out) override {
    Mounted m;
    if (uint16_t e = Mount(m)) return e;
    dos::DiskFree f;
    f.sectorsPerCluster = m.vol.geo.sectorsPerCluster;
    f.bytesPerSector = m.vol.geo.bytesPerSector;
    f.totalClusters = m.vol.geo.clusterCount;
    f.availableClusters = FreeClusterCount(m.vol);
    out = f;
    return kOk;
  }

  uint16_t ParameterBlock(dos::DriveParameters& out) override {
    Mounted m;
    if (uint16_t e = Mount(m)) return e;
    const Geometry& g = m.vol.geo;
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

  bool IsDirectory(const Components& path) override {
    Mounted m;
    if (Mount(m) != kOk) return false;
    if (path.empty()) return true;
    RawEntry r;
    return LookUp(m.vol, path, r) == kOk && r.IsDirectory();
  }

  std::string Description() const override {
    const MediumSlot& s = changer_->slots[changer_->current];
    return s.memory ? s.name : s.path;
  }

 private:
  struct Mounted {
    std::unique_ptr<BlockDevice> device;
    Volume vol;
  };

  // The medium now in the drive, read afresh; opened for writing only by
  // the calls that write.
  uint16_t Mount(Mounted& m, bool forWriting = false) {
    if (uint16_t e = OpenSlot(changer_->slots[changer_->current], forWriting, m.device)) return e;
    return LoadVolume(*m.device, m.vol);
  }

  std::shared_ptr<Changer> changer_;
};

// firstImage: which image of the list is in the drive at start (from 1);
// the first when there is no such image.
std::unique_ptr<dos::Drive> MakeDrive(char letter, std::vector<MediumSlot> slots, uint32_t firstImage) {
  auto changer = std::make_shared<Changer>();
  changer->letter = char(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
  changer->slots = std::move(slots);
  if (firstImage >= 1 && firstImage <= changer->slots.size()) changer->current = firstImage - 1;
  if (changer->slots.size() > 1 && !changerKeyTaken) {
    changerKeyTaken = true;
    std::weak_ptr<Changer> weak = changer;
    platform::RegisterHostKey(kChangerScan, [weak] {
      auto c = weak.lock();
      if (!c) return;  // the drive has been replaced
      c->current = (c->current + 1) % c->slots.size();
      ++c->changes;
      // Child programs (the catalog program) configure their drives from
      // this environment: they find the same image in the drive.
      dos::Environment env = dos::EnvironmentTable();
      env[std::string("ZNR_IMAGE_") + c->letter] = std::to_string(c->current + 1);
      dos::SetEnvironment(env);
      platform::Console().HostNotice(std::string(1, c->letter) + ": now holds " + c->slots[c->current].name + " (" +
                                     std::to_string(c->current + 1) + " of " + std::to_string(c->slots.size()) +
                                     ")");
    });
  }
  return std::make_unique<FatDrive>(std::move(changer));
}

std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

uint64_t EnvNumber(const dos::Environment& env, const char* name) {
  auto it = env.find(name);
  if (it == env.end() || it->second.empty()) return 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(it->second.c_str(), &end, 10);
  return end && *end == '\0' ? uint64_t(v) : 0;
}

}  // namespace

void ResetForConfiguration(const dos::Environment& env) {
  platform::ClearHostKeys();
  changerKeyTaken = false;
  BlockFaultPlan plan;
  plan.failWriteAt = EnvNumber(env, "ZNR_FAULT_BLOCK_WRITE");
  plan.stopAfterWrite = EnvNumber(env, "ZNR_FAULT_BLOCK_STOP");
  SetBlockFaultPlan(plan);
}

std::unique_ptr<dos::Drive> OpenFatDrive(char letter, const std::string& value, uint32_t firstImage,
                                         std::string& problem) {
  std::vector<MediumSlot> slots;
  std::vector<std::string> paths;
  if (HostMediumExists(value)) {
    paths.push_back(value);
  } else {
    size_t pos = 0;
    while (pos <= value.size()) {
      size_t next = value.find(kImageSeparator, pos);
      if (next == std::string::npos) next = value.size();
      std::string item = TrimBlanks(value.substr(pos, next - pos));
      if (!item.empty()) paths.push_back(item);
      pos = next + 1;
    }
  }
  if (paths.empty()) {
    problem = "no disk image or block device named";
    return nullptr;
  }
  for (const std::string& p : paths) {
    if (!HostMediumExists(p)) {
      problem = p + ": not a directory, disk image or block device";
      return nullptr;
    }
    slots.push_back({p, nullptr, BaseName(p)});
  }
  if (firstImage > slots.size()) {
    std::string x(1, char(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter));
    problem = "ZNR_IMAGE_" + x + "=" + std::to_string(firstImage) + ": drive " + x + ": has " +
              std::to_string(slots.size()) + (slots.size() == 1 ? " image" : " images") + "; 1 is used";
  }
  return MakeDrive(letter, std::move(slots), firstImage);
}

std::unique_ptr<dos::Drive> OpenMemoryFatDrive(char letter, std::vector<std::shared_ptr<std::vector<uint8_t>>> images) {
  std::vector<MediumSlot> slots;
  for (size_t i = 0; i < images.size(); ++i)
    slots.push_back({"", std::move(images[i]), "IMAGE" + std::to_string(i + 1)});
  if (slots.empty()) return nullptr;
  return MakeDrive(letter, std::move(slots), 1);
}

}  // namespace znr::fat
