#include "platform/fat/fat_volume.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/names.h"

#include "platform/dos/dos.h"

namespace znr::fat {
namespace {

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// A cluster chain that loops, leaves the disk or runs into a free, reserved
// or bad cluster: the entry it belongs to is damaged, which the DOS error
// code alone does not tell the user.
dos::Status DamagedChain() { return {kBadFileSystem, "damaged entry"}; }

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Bytes of a FAT that hold the entries of clusters 0 .. highest.
uint64_t FatBytesNeeded(FatType type, uint32_t clusterCount) {
  uint64_t entries = uint64_t(clusterCount) + 2;
  return type == FatType::kFat12 ? (entries * 3 + 1) / 2 : entries * 2;
}

// The check byte that ties long-name entries to their short entry.
uint8_t ShortNameChecksum(const uint8_t* name) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

bool NameMatches(const RawEntry& e, const std::string& want) {
  return dos::AsciiUpper(e.RawName()) == want;
}

}  // namespace

dos::Status ParseBootSector(const uint8_t* s, size_t size, uint64_t mediumBytes, Geometry& out) {
  if (size < 512) return kBadFileSystem;
  Geometry g;
  g.bytesPerSector = Le16(s + boot::kBytesPerSector);
  g.sectorsPerCluster = s[boot::kSectorsPerCluster];
  g.reservedSectors = Le16(s + boot::kReservedSectors);
  g.fatCount = s[boot::kFatCount];
  g.rootEntries = Le16(s + boot::kRootEntries);
  uint32_t total16 = Le16(s + boot::kTotalSectors16);
  g.mediaDescriptor = s[boot::kMediaDescriptor];
  g.fatSectors = Le16(s + boot::kFatSectors);
  uint32_t total32 = Le32(s + boot::kTotalSectors32);
  g.totalSectors = total16 != 0 ? total16 : total32;
  if (s[boot::kExtendedSignature] == 0x29 || s[boot::kExtendedSignature] == 0x28)
    g.serial = Le32(s + boot::kVolumeSerial);

  if (g.bytesPerSector < 512 || g.bytesPerSector > 4096 || !IsPowerOfTwo(g.bytesPerSector)) return kBadFileSystem;
  if (!IsPowerOfTwo(g.sectorsPerCluster) || g.sectorsPerCluster > 128) return kBadFileSystem;
  if (g.reservedSectors == 0 || g.fatCount == 0 || g.fatCount > 4) return kBadFileSystem;
  // FAT32 keeps no FAT size here and no fixed root directory.
  if (g.rootEntries == 0 || g.fatSectors == 0 || g.totalSectors == 0) return kBadFileSystem;
  if (g.mediaDescriptor != 0xF0 && g.mediaDescriptor < 0xF8) return kBadFileSystem;

  uint64_t rootSectors = (uint64_t(g.rootEntries) * entry::kSize + g.bytesPerSector - 1) / g.bytesPerSector;
  uint64_t rootSector = uint64_t(g.reservedSectors) + uint64_t(g.fatCount) * g.fatSectors;
  uint64_t firstData = rootSector + rootSectors;
  if (firstData >= g.totalSectors) return kBadFileSystem;
  uint64_t clusters = (g.totalSectors - firstData) / g.sectorsPerCluster;
  if (clusters == 0) return kBadFileSystem;
  if (clusters < 4085) g.type = FatType::kFat12;
  else if (clusters < 65525) g.type = FatType::kFat16;
  else return kBadFileSystem;
  if (uint64_t(g.fatSectors) * g.bytesPerSector < FatBytesNeeded(g.type, uint32_t(clusters))) return kBadFileSystem;
  if (mediumBytes < firstData * g.bytesPerSector) return kBadFileSystem;

  g.rootSector = uint32_t(rootSector);
  g.rootSectors = uint32_t(rootSectors);
  g.firstDataSector = uint32_t(firstData);
  g.clusterCount = uint32_t(clusters);
  out = g;
  return dos::kOk;
}

dos::Status LoadVolume(BlockDevice& device, Volume& out) {
  uint8_t boot[512];
  if (device.Size() < sizeof boot) return kBadFileSystem;
  if (dos::Status e = device.ReadAt(0, boot, sizeof boot)) return e;
  Volume v;
  if (dos::Status e = ParseBootSector(boot, sizeof boot, device.Size(), v.geo)) return e;
  const Geometry& g = v.geo;
  uint64_t need = FatBytesNeeded(g.type, g.clusterCount);
  uint64_t sectors = (need + g.bytesPerSector - 1) / g.bytesPerSector;
  v.fat.resize(size_t(sectors * g.bytesPerSector));
  if (dos::Status e = device.ReadAt(g.FatOffset(0), v.fat.data(), v.fat.size())) return e;
  v.device = &device;
  out = std::move(v);
  return dos::kOk;
}

uint32_t FatEntry(const std::vector<uint8_t>& fat, FatType type, uint32_t cluster) {
  if (type == FatType::kFat12) {
    size_t off = size_t(cluster) + cluster / 2;
    if (off + 1 >= fat.size()) return 0xFF7;  // beyond the table: a bad cluster
    uint32_t v = uint32_t(fat[off]) | uint32_t(fat[off + 1]) << 8;
    return cluster & 1 ? v >> 4 : v & 0xFFF;
  }
  size_t off = size_t(cluster) * 2;
  if (off + 1 >= fat.size()) return 0xFFF7;
  return uint32_t(fat[off]) | uint32_t(fat[off + 1]) << 8;
}

void SetFatEntry(std::vector<uint8_t>& fat, FatType type, uint32_t cluster, uint32_t value) {
  if (type == FatType::kFat12) {
    size_t off = size_t(cluster) + cluster / 2;
    if (off + 1 >= fat.size()) return;
    value &= 0xFFF;
    if (cluster & 1) {
      fat[off] = uint8_t((fat[off] & 0x0F) | (value << 4));
      fat[off + 1] = uint8_t(value >> 4);
    } else {
      fat[off] = uint8_t(value);
      fat[off + 1] = uint8_t((fat[off + 1] & 0xF0) | (value >> 8));
    }
    return;
  }
  size_t off = size_t(cluster) * 2;
  if (off + 1 >= fat.size()) return;
  fat[off] = uint8_t(value);
  fat[off + 1] = uint8_t(value >> 8);
}

bool IsEndOfChain(FatType type, uint32_t value) {
  return type == FatType::kFat12 ? value >= 0xFF8 : value >= 0xFFF8;
}

dos::Status ReadChain(const Volume& vol, uint32_t first, uint32_t limit, std::vector<uint32_t>& out) {
  const uint32_t highest = vol.geo.HighestCluster();
  if (first < 2 || first > highest) return DamagedChain();
  std::vector<bool> seen(size_t(highest) + 1, false);
  std::vector<uint32_t> chain;
  uint32_t c = first;
  for (;;) {
    if (seen[c]) return DamagedChain();  // the chain loops
    seen[c] = true;
    chain.push_back(c);
    if (limit != 0 && chain.size() == limit) break;
    uint32_t next = FatEntry(vol.fat, vol.geo.type, c);
    if (IsEndOfChain(vol.geo.type, next)) break;
    // Free, reserved and bad marks, and numbers beyond the disk, break the chain.
    if (next < 2 || next > highest) return DamagedChain();
    c = next;
  }
  out = std::move(chain);
  return dos::kOk;
}

std::string RawEntry::RawName() const {
  std::string name(reinterpret_cast<const char*>(bytes.data() + entry::kName), dos::kLabelLength);
  if (uint8_t(name[0]) == entry::kE5Stands) name[0] = char(entry::kFreeMark);
  return name;
}

std::string RawEntry::DosName() const { return dos::AsciiUpper(dos::FromDirectoryForm(RawName())); }

namespace {
using Extents = std::vector<std::pair<uint64_t, uint32_t>>;  // offset, bytes

// The entries kept in the extents of one directory, up to the end mark.
dos::Status ParseDirectory(const Volume& vol, const Extents& extents, std::vector<RawEntry>& out) {
  std::vector<RawEntry> entries;
  std::vector<uint8_t> buf;
  std::vector<uint64_t> longName;  // long-name entries seen just before
  uint8_t longNameSum = 0;
  for (auto [offset, bytes] : extents) {
    buf.resize(bytes);
    if (dos::Status e = vol.device->ReadAt(offset, buf.data(), bytes)) return e;
    for (uint32_t at = 0; at + entry::kSize <= bytes; at += entry::kSize) {
      uint8_t first = buf[at];
      if (first == entry::kEndMark) {  // the end mark: nothing follows
        out = std::move(entries);
        return dos::kOk;
      }
      RawEntry r;
      std::memcpy(r.bytes.data(), buf.data() + at, entry::kSize);
      r.offset = offset + at;
      if (first == entry::kFreeMark) {
        longName.clear();
        continue;
      }
      if (r.IsLongNamePart()) {
        if (!longName.empty() && r.LongNameCheck() != longNameSum) longName.clear();
        longNameSum = r.LongNameCheck();
        longName.push_back(r.offset);
        continue;
      }
      if (!longName.empty() && longNameSum == ShortNameChecksum(r.bytes.data())) r.longNameParts = longName;
      longName.clear();
      entries.push_back(std::move(r));
    }
  }
  out = std::move(entries);
  return dos::kOk;
}

Extents RootExtents(const Geometry& g) { return {{uint64_t(g.rootSector) * g.bytesPerSector, g.rootEntries * uint32_t(entry::kSize)}}; }
}  // namespace

namespace {
// The entries of a directory: those kept in the volume's memo, or else read
// into storage (and kept in the memo when there is one).
dos::Status DirectoryEntries(const Volume& vol, uint32_t dirCluster, std::vector<RawEntry>& storage,
                          const std::vector<RawEntry>*& entries) {
  if (vol.directories) {
    if (auto kept = vol.directories->find(dirCluster); kept != vol.directories->end()) {
      entries = &kept->second;
      return dos::kOk;
    }
  }
  const Geometry& g = vol.geo;
  Extents extents;
  if (dirCluster == 0) {
    extents = RootExtents(g);
  } else {
    std::vector<uint32_t> chain;
    if (dos::Status e = ReadChain(vol, dirCluster, 0, chain)) return e;
    for (uint32_t c : chain) extents.emplace_back(g.ClusterOffset(c), g.ClusterBytes());
  }
  if (dos::Status e = ParseDirectory(vol, extents, storage)) return e;
  entries = &storage;
  if (vol.directories) entries = &((*vol.directories)[dirCluster] = std::move(storage));
  return dos::kOk;
}
}  // namespace

dos::Status ReadDirectory(const Volume& vol, uint32_t dirCluster, std::vector<RawEntry>& out) {
  std::vector<RawEntry> storage;
  const std::vector<RawEntry>* entries = nullptr;
  if (dos::Status e = DirectoryEntries(vol, dirCluster, storage, entries)) return e;
  if (entries == &storage) out = std::move(storage);
  else out = *entries;
  return dos::kOk;
}

dos::Status CheckEntryAndChain(const Volume& vol, const RawEntry& entry, std::vector<uint32_t>& chain) {
  const uint8_t attr = entry.Attr();
  // A label, a long-name part, or both the label and the directory bit
  // (neither a file nor a directory) is no entry to change.
  if (entry.IsLongNamePart() || (attr & dos::kAttrVolume)) return DamagedChain();
  const uint32_t first = entry.FirstCluster();
  std::vector<uint32_t> found;
  if (entry.IsDirectory()) {
    if (first == 0) return DamagedChain();  // a subdirectory always has a cluster
    if (dos::Status e = ReadChain(vol, first, 0, found)) return e;
  } else {
    const uint64_t need = (uint64_t(entry.Size()) + vol.geo.ClusterBytes() - 1) / vol.geo.ClusterBytes();
    if (first == 0) {
      if (need != 0) return DamagedChain();  // data with nowhere to be
    } else {
      if (dos::Status e = ReadChain(vol, first, 0, found)) return e;
      if (found.size() != need) return DamagedChain();  // the chain and the size disagree
    }
  }
  chain = std::move(found);
  return dos::kOk;
}

namespace {
// Walks the directory tree and every chain in it without judging them: a
// chain is followed while it stays on the disk and does not come back on
// itself, so damaged chains are walked as far as they reach. Every
// directory is looked into once, even one that holds another of its own
// entries.
class TreeWalk {
 public:
  TreeWalk(const Volume& vol, MediumMap& map)
      : vol_(vol), map_(map), stamp_(size_t(vol.geo.HighestCluster()) + 1, 0), dirSeen_(stamp_.size(), false) {
    map_.owner.assign(stamp_.size(), 0);
    map_.shared.assign(stamp_.size(), false);
    map_.entries.clear();
  }

  dos::Status Run() {
    std::vector<Extents> pending = {RootExtents(vol_.geo)};
    while (!pending.empty()) {
      Extents dir = std::move(pending.back());
      pending.pop_back();
      std::vector<RawEntry> entries;
      if (dos::Status e = ParseDirectory(vol_, dir, entries)) return e;
      for (RawEntry& r : entries) {
        if (r.IsVolumeLabel() || r.bytes[entry::kName] == '.') continue;  // "." and ".." are the directories themselves
        std::vector<uint32_t> reach;
        Follow(r.FirstCluster(), reach);
        // An entry met twice (its directory reached twice) shares nothing
        // with itself.
        for (uint32_t c : reach) {
          if (map_.owner[c] == 0) map_.owner[c] = r.offset + 1;
          else if (map_.owner[c] != r.offset + 1) map_.shared[c] = true;
        }
        if (r.IsDirectory() && !reach.empty() && !dirSeen_[reach.front()]) {
          dirSeen_[reach.front()] = true;
          Extents sub;
          for (uint32_t c : reach) sub.emplace_back(vol_.geo.ClusterOffset(c), vol_.geo.ClusterBytes());
          pending.push_back(std::move(sub));
        }
        map_.entries.push_back(std::move(r));
      }
    }
    return dos::kOk;
  }

 private:
  void Follow(uint32_t c, std::vector<uint32_t>& out) {
    const uint32_t highest = vol_.geo.HighestCluster(), mark = ++mark_;
    while (c >= 2 && c <= highest && stamp_[c] != mark) {
      stamp_[c] = mark;
      out.push_back(c);
      uint32_t next = FatEntry(vol_.fat, vol_.geo.type, c);
      if (IsEndOfChain(vol_.geo.type, next)) break;
      c = next;
    }
  }

  const Volume& vol_;
  MediumMap& map_;
  std::vector<uint32_t> stamp_;  // which walk saw a cluster last
  uint32_t mark_ = 0;
  std::vector<bool> dirSeen_;
};

dos::Status CrossLinked() { return {kBadFileSystem, "cross-linked with another file"}; }
}  // namespace

dos::Status MapMedium(const Volume& vol, MediumMap& out) {
  MediumMap map;
  if (dos::Status e = TreeWalk(vol, map).Run()) return e;
  out = std::move(map);
  return dos::kOk;
}

dos::Status CheckNotCrossLinked(const MediumMap& map, const std::vector<uint32_t>& chain) {
  for (uint32_t c : chain)
    if (c < map.shared.size() && map.shared[c]) return CrossLinked();
  return dos::kOk;
}

dos::Status CheckMediumForWrite(const Volume& vol, const MediumMap& map) {
  // Every copy of the FAT must say the same: a cluster free in the first
  // copy but used in another may hold a file that the other copy knows.
  for (uint32_t copy = 1; copy < vol.geo.fatCount; ++copy) {
    std::vector<uint8_t> table;
    if (dos::Status e = ReadFatCopy(vol, copy, table)) return e;
    if (table != vol.fat) return {kBadFileSystem, "damaged FAT"};
  }
  // Every entry of the tree is sound and shares no cluster: a chain that
  // runs into a free cluster means that cluster is in use.
  for (const RawEntry& r : map.entries) {
    std::vector<uint32_t> chain;
    if (dos::Status e = CheckEntryAndChain(vol, r, chain)) return e;
    if (dos::Status e = CheckNotCrossLinked(map, chain)) return e;
  }
  return dos::kOk;
}

dos::Status LookUp(const Volume& vol, const dos::Components& path, RawEntry& out) {
  if (path.empty()) return dos::kPathNotFound;
  uint32_t dir = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    bool last = i + 1 == path.size();
    uint16_t missing = last ? dos::kFileNotFound : dos::kPathNotFound;
    std::string want;
    if (!dos::ToDirectoryForm(path[i], want)) return missing;
    std::vector<RawEntry> storage;
    const std::vector<RawEntry>* entries = nullptr;
    if (dos::Status e = DirectoryEntries(vol, dir, storage, entries)) return e;
    auto it = std::find_if(entries->begin(), entries->end(),
                           [&](const RawEntry& r) { return !r.IsVolumeLabel() && NameMatches(r, want); });
    if (it == entries->end()) return missing;
    if (last) {
      out = *it;
      return dos::kOk;
    }
    if (!it->IsDirectory()) return dos::kPathNotFound;
    dir = it->FirstCluster();
    if (dir == 0) return kBadFileSystem;  // a subdirectory always has a cluster
  }
  return dos::kPathNotFound;
}

dos::Status ReadVolumeLabel(const Volume& vol, std::string& label) {
  std::vector<RawEntry> storage;
  const std::vector<RawEntry>* entries = nullptr;
  if (dos::Status e = DirectoryEntries(vol, 0, storage, entries)) return e;
  for (const RawEntry& r : *entries) {
    if (r.IsVolumeLabel()) {
      label = r.RawName();
      return dos::kOk;
    }
  }
  return dos::kNoMoreFiles;
}

dos::Status ReadFatCopy(const Volume& vol, uint32_t copy, std::vector<uint8_t>& table) {
  if (copy == 0) {
    table = vol.fat;
    return dos::kOk;
  }
  table.resize(vol.fat.size());
  return vol.device->ReadAt(vol.geo.FatOffset(copy), table.data(), table.size());
}

uint32_t FreeClusterCount(const Volume& vol) {
  uint32_t n = 0;
  for (uint32_t c = 2; c <= vol.geo.HighestCluster(); ++c)
    if (FatEntry(vol.fat, vol.geo.type, c) == 0) ++n;
  return n;
}

}  // namespace znr::fat
