#include "platform/fat/fat_writer.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/dos/date_time.h"
#include "platform/dos/names.h"

namespace znr::fat {
namespace {

using dos::kOk;

void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The DOS date and time of now, in local time.
void DosNow(uint16_t& date, uint16_t& time) {
  dos::HostTimeToDos(long(std::time(nullptr)), date, time);
}

// Puts the 32 bytes of an entry at its offset: the sector that holds it is
// read, changed and written whole; then it is made to reach the medium.
dos::Status PutEntry(Volume& vol, uint64_t offset, const uint8_t* bytes) {
  const uint32_t bps = vol.geo.bytesPerSector;
  const uint64_t sectorStart = offset / bps * bps;
  std::vector<uint8_t> sector(bps);
  if (dos::Status e = vol.device->ReadAt(sectorStart, sector.data(), bps)) return e;
  std::memcpy(sector.data() + (offset - sectorStart), bytes, entry::kSize);
  if (dos::Status e = vol.device->WriteAt(sectorStart, sector.data(), bps)) return e;
  return vol.device->Flush();
}

// Marks the entries at the offsets free, one sector at a time, in the
// order given; then makes them reach the medium.
dos::Status MarkEntriesFree(Volume& vol, const std::vector<uint64_t>& offsets) {
  const uint32_t bps = vol.geo.bytesPerSector;
  std::vector<uint8_t> sector(bps);
  size_t i = 0;
  while (i < offsets.size()) {
    uint64_t start = offsets[i] / bps * bps;
    if (dos::Status e = vol.device->ReadAt(start, sector.data(), bps)) return e;
    for (; i < offsets.size() && offsets[i] / bps * bps == start; ++i) sector[offsets[i] - start] = entry::kFreeMark;
    if (dos::Status e = vol.device->WriteAt(start, sector.data(), bps)) return e;
  }
  return vol.device->Flush();
}

// Once the directory entry is gone, a FAT write that fails would leave the
// chain allocated to no file, so it is tried again: a passing fault of the
// medium then leaves a consistent disk, and only one that persists loses
// the clusters.
constexpr int kFatWriteTries = 3;

dos::Status RetriedWrite(Volume& vol, uint64_t offset, const uint8_t* data, size_t size) {
  dos::Status e = 0;
  for (int i = 0; i < kFatWriteTries; ++i)
    if ((e = vol.device->WriteAt(offset, data, size)) == 0) return 0;
  return e;
}

dos::Status RetriedFlush(Volume& vol) {
  dos::Status e = 0;
  for (int i = 0; i < kFatWriteTries; ++i)
    if ((e = vol.device->Flush()) == 0) return 0;
  return e;
}

// Where a new entry of the root directory goes: the first free slot (a
// deleted entry or the end mark). kAccessDenied when a file or directory of
// the name is there already, or when no slot is free. The label entry is
// no file: a file may have the label's 11 bytes as its name.
dos::Status FindRootSlot(const Volume& vol, const std::string& name11, uint64_t& slot) {
  const Geometry& g = vol.geo;
  std::vector<uint8_t> root(size_t(g.rootEntries) * entry::kSize);
  const uint64_t start = uint64_t(g.rootSector) * g.bytesPerSector;
  if (dos::Status e = vol.device->ReadAt(start, root.data(), root.size())) return e;
  bool found = false;
  for (uint32_t i = 0; i < g.rootEntries; ++i) {
    const uint8_t* e = root.data() + size_t(i) * entry::kSize;
    if (e[entry::kName] == entry::kEndMark || e[entry::kName] == entry::kFreeMark) {
      if (!found) {
        slot = start + uint64_t(i) * entry::kSize;
        found = true;
      }
      if (e[entry::kName] == entry::kEndMark) break;  // nothing follows the end mark
      continue;
    }
    if ((e[entry::kAttr] & entry::kDosAttrMask) == entry::kLongNameAttr) continue;  // a part of a long name
    if ((e[entry::kAttr] & (dos::kAttrVolume | dos::kAttrDirectory)) == dos::kAttrVolume) continue;  // the label
    std::string name(reinterpret_cast<const char*>(e + entry::kName), 11);
    if (uint8_t(name[0]) == entry::kE5Stands) name[0] = char(entry::kFreeMark);
    if (dos::AsciiUpper(name) == name11) return dos::kAccessDenied;
  }
  return found ? kOk : dos::kAccessDenied;
}

// Free clusters for count clusters of data, lowest numbers first, so that
// every link of the chain points to a higher cluster.
bool AllocateClusters(const Volume& vol, uint32_t count, std::vector<uint32_t>& out) {
  std::vector<uint32_t> chain;
  for (uint32_t c = 2; c <= vol.geo.HighestCluster() && chain.size() < count; ++c)
    if (FatEntry(vol.fat, vol.geo.type, c) == 0) chain.push_back(c);
  if (chain.size() < count) return false;
  out = std::move(chain);
  return true;
}

dos::Status WriteData(Volume& vol, const std::vector<uint32_t>& chain, const std::vector<uint8_t>& bytes) {
  const Geometry& g = vol.geo;
  const size_t clusterBytes = g.ClusterBytes();
  std::vector<uint8_t> run;
  size_t i = 0;
  while (i < chain.size()) {
    // Clusters that follow each other on the disk go out in one write.
    size_t end = i + 1;
    while (end < chain.size() && chain[end] == chain[end - 1] + 1) ++end;
    run.assign((end - i) * clusterBytes, 0);
    size_t from = i * clusterBytes;
    size_t n = std::min(run.size(), bytes.size() - from);
    std::memcpy(run.data(), bytes.data() + from, n);
    if (dos::Status e = vol.device->WriteAt(g.ClusterOffset(chain[i]), run.data(), run.size())) return e;
    i = end;
  }
  return vol.device->Flush();
}

// Links the chain in one FAT copy. The sectors go out from the last to the
// first: the links of an ascending chain point into the same or a later
// sector, so a link only ever reaches the medium after the entry it points
// to. A FAT12 entry that straddles two sectors has both go out in one write.
dos::Status LinkChain(Volume& vol, uint32_t copy, const std::vector<uint32_t>& chain) {
  const Geometry& g = vol.geo;
  const uint32_t bps = g.bytesPerSector;
  const size_t sectors = vol.fat.size() / bps;
  std::vector<uint8_t> table;
  if (dos::Status e = ReadFatCopy(vol, copy, table)) return e;
  std::vector<uint8_t> linked = table;
  std::vector<bool> joinNext(sectors, false);
  const uint32_t endMark = g.type == FatType::kFat12 ? 0xFFF : 0xFFFF;
  for (size_t i = 0; i < chain.size(); ++i) {
    uint32_t c = chain[i];
    SetFatEntry(linked, g.type, c, i + 1 < chain.size() ? chain[i + 1] : endMark);
    if (g.type == FatType::kFat12) {
      size_t off = size_t(c) + c / 2;
      if (off % bps == bps - 1) joinNext[off / bps] = true;
    }
  }
  auto changed = [&](size_t s) { return std::memcmp(table.data() + s * bps, linked.data() + s * bps, bps) != 0; };
  for (size_t s = sectors; s-- > 0;) {
    if (!changed(s)) continue;
    size_t first = s;
    while (first > 0 && joinNext[first - 1]) --first;
    if (dos::Status e = vol.device->WriteAt(g.FatOffset(copy) + uint64_t(first) * bps, linked.data() + first * bps,
                                         (s - first + 1) * bps))
      return e;
    s = first;
  }
  if (dos::Status e = vol.device->Flush()) return e;
  if (copy == 0) vol.fat = linked;
  return kOk;
}

dos::Status WriteDirectoryEntry(Volume& vol, uint64_t slot, const NewRootFile& file, uint32_t firstCluster) {
  uint8_t e[entry::kSize] = {};
  std::memcpy(e + entry::kName, file.directoryName.data(), 11);
  // E5h as a first byte marks a free entry; a name that begins with it is stored as 05h.
  if (e[entry::kName] == entry::kFreeMark) e[entry::kName] = entry::kE5Stands;
  e[entry::kAttr] = uint8_t(file.attr & (dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive));
  PutLe16(e + entry::kTime, file.time);
  PutLe16(e + entry::kDate, file.date);
  PutLe16(e + entry::kFirstCluster, firstCluster);
  uint32_t size = uint32_t(file.bytes.size());
  PutLe16(e + entry::kFileSize, size & 0xFFFF);
  PutLe16(e + entry::kFileSize + 2, size >> 16);
  return PutEntry(vol, slot, e);
}

// A new file of the root directory while it is open: its contents are kept
// here until the close writes them.
class NewFatFile : public dos::OpenFile {
 public:
  NewFatFile(WritableMedium medium, std::string name11, uint8_t attr, uint64_t capacity, std::vector<uint8_t> boot)
      : medium_(std::move(medium)), capacity_(capacity), boot_(std::move(boot)) {
    file_.directoryName = std::move(name11);
    file_.attr = attr;
    DosNow(file_.date, file_.time);
  }

  dos::Status Read(void* buffer, uint32_t count, uint32_t& got) override {
    if (closed_) return dos::kInvalidHandle;
    const std::vector<uint8_t>& bytes = file_.bytes;
    uint32_t n = position_ >= bytes.size() ? 0 : uint32_t(std::min<size_t>(count, bytes.size() - position_));
    if (n) std::memcpy(buffer, bytes.data() + position_, n);
    position_ += n;
    got = n;
    return kOk;
  }

  dos::Status Write(const void* buffer, uint32_t count, uint32_t& written) override {
    if (closed_) return dos::kInvalidHandle;
    std::vector<uint8_t>& bytes = file_.bytes;
    if (count == 0) {  // as in DOS, writing no bytes cuts the file here
      bytes.resize(position_);
      written = 0;
      return kOk;
    }
    uint64_t room = position_ < capacity_ ? capacity_ - position_ : 0;
    uint32_t n = uint32_t(std::min<uint64_t>(count, room));
    // The disk is full: DOS reports fewer bytes; the file will not be kept.
    if (n < count) full_ = true;
    if (n) {
      if (bytes.size() < size_t(position_) + n) bytes.resize(size_t(position_) + n);
      std::memcpy(bytes.data() + position_, buffer, n);
      position_ += n;
    }
    written = n;
    return kOk;
  }

  dos::Status Seek(int64_t offset, int whence, uint32_t& newPosition) override {
    if (closed_) return dos::kInvalidHandle;
    int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(position_) : int64_t(file_.bytes.size());
    int64_t target = base + offset;
    if (target < 0 || target > int64_t(UINT32_MAX)) return dos::kSeekError;
    position_ = uint32_t(target);
    newPosition = position_;
    return kOk;
  }

  dos::Status SetDateTime(uint16_t date, uint16_t time) override {
    if (closed_) return dos::kInvalidHandle;
    file_.date = date;
    file_.time = time;
    return kOk;
  }

  dos::Status Close() override {
    if (closed_) return dos::kInvalidHandle;
    closed_ = true;
    if (full_) return dos::kDiskFull;
    std::unique_ptr<BlockDevice> device;
    if (dos::Status e = medium_(device)) return e;
    if (device->ReadOnly()) return dos::kWriteProtected;
    // The diskette the file was created on must still be in the drive.
    std::vector<uint8_t> boot(boot_.size());
    if (dos::Status e = device->ReadAt(0, boot.data(), boot.size())) return e;
    if (boot != boot_) return kInvalidDiskChange;
    Volume vol;
    if (dos::Status e = LoadVolume(*device, vol)) return e;
    return WriteRootFile(vol, file_);
  }

 private:
  WritableMedium medium_;
  NewRootFile file_;
  uint64_t capacity_;
  std::vector<uint8_t> boot_;
  uint32_t position_ = 0;
  bool full_ = false;
  bool closed_ = false;
};

// The medium checks that come before the first write of a new file, as
// before an erase: a damaged medium is refused and left as it is.
dos::Status CheckBeforeWriting(const Volume& vol) {
  MediumMap map;
  if (dos::Status e = MapMedium(vol, map)) return e;
  return CheckMediumForWrite(vol, map);
}

}  // namespace

dos::Status WriteEntry(Volume& vol, const RawEntry& entry) { return PutEntry(vol, entry.offset, entry.bytes.data()); }

dos::Status DeleteEntry(Volume& vol, const RawEntry& entry, const std::vector<uint32_t>& chain) {
  if (vol.device->ReadOnly()) return dos::kWriteProtected;
  // First the entry: once it is gone from the medium, the chain belongs to
  // no file, and any crash while it is being freed only loses clusters.
  // The long-name entries go just before, so that a crash in between
  // leaves the file whole under its short name.
  std::vector<uint64_t> entries = entry.longNameParts;
  entries.push_back(entry.offset);
  if (dos::Status e = MarkEntriesFree(vol, entries)) return e;
  if (chain.empty()) return dos::kOk;

  const Geometry& g = vol.geo;
  const uint32_t bps = g.bytesPerSector;
  const size_t sectors = vol.fat.size() / bps;
  for (uint32_t copy = 0; copy < g.fatCount; ++copy) {
    std::vector<uint8_t> table;
    if (dos::Status e = ReadFatCopy(vol, copy, table)) return e;
    std::vector<uint8_t> freed = table;
    // A FAT12 entry can straddle two sectors; its two sectors then go to
    // the medium in one write, so that no half-changed link can point into
    // another file.
    std::vector<bool> joinNext(sectors, false);
    for (uint32_t c : chain) {
      SetFatEntry(freed, g.type, c, 0);
      if (g.type == FatType::kFat12) {
        size_t off = size_t(c) + c / 2;
        if (off % bps == bps - 1) joinNext[off / bps] = true;
      }
    }
    auto changed = [&](size_t s) {
      return std::memcmp(table.data() + s * bps, freed.data() + s * bps, bps) != 0;
    };
    for (size_t s = 0; s < sectors; ++s) {
      if (!changed(s)) continue;
      size_t end = s + 1;
      while (end < sectors && joinNext[end - 1] && changed(end)) ++end;
      if (dos::Status e = RetriedWrite(vol, g.FatOffset(copy) + uint64_t(s) * bps, freed.data() + s * bps,
                                    (end - s) * bps))
        return e;
      s = end - 1;
    }
    if (dos::Status e = RetriedFlush(vol)) return e;
    if (copy == 0) vol.fat = freed;
  }
  return dos::kOk;
}

dos::Status WriteRootFile(Volume& vol, const NewRootFile& file) {
  if (vol.device->ReadOnly()) return dos::kWriteProtected;
  if (file.directoryName.size() != 11) return dos::kAccessDenied;
  if (dos::Status e = CheckBeforeWriting(vol)) return e;
  uint64_t slot = 0;
  if (dos::Status e = FindRootSlot(vol, file.directoryName, slot)) return e;
  const uint64_t clusterBytes = vol.geo.ClusterBytes();
  const uint32_t clusters = uint32_t((file.bytes.size() + clusterBytes - 1) / clusterBytes);
  std::vector<uint32_t> chain;
  if (!AllocateClusters(vol, clusters, chain)) return dos::kDiskFull;
  if (!chain.empty()) {
    if (dos::Status e = WriteData(vol, chain, file.bytes)) return e;
    for (uint32_t copy = 0; copy < vol.geo.fatCount; ++copy)
      if (dos::Status e = LinkChain(vol, copy, chain)) return e;
  }
  return WriteDirectoryEntry(vol, slot, file, chain.empty() ? 0 : chain.front());
}

dos::Status CreateRootFile(const WritableMedium& medium, const dos::Components& path, uint8_t attr,
                        std::unique_ptr<dos::OpenFile>& file) {
  // Files are made only in the root directory, and never over another.
  if (path.size() != 1) return dos::kAccessDenied;
  if (attr & (dos::kAttrVolume | dos::kAttrDirectory)) return dos::kAccessDenied;
  std::string name11;
  if (!dos::ToDirectoryForm(path[0], name11)) return dos::kPathNotFound;
  std::unique_ptr<BlockDevice> device;
  if (dos::Status e = medium(device)) return e;
  if (device->ReadOnly()) return dos::kWriteProtected;
  Volume vol;
  if (dos::Status e = LoadVolume(*device, vol)) return e;
  // Refused at once, so that nothing is written for it; the close checks again.
  if (dos::Status e = CheckBeforeWriting(vol)) return e;
  uint64_t slot = 0;
  if (dos::Status e = FindRootSlot(vol, name11, slot)) return e;
  std::vector<uint8_t> boot(vol.geo.bytesPerSector);
  if (dos::Status e = device->ReadAt(0, boot.data(), boot.size())) return e;
  uint64_t capacity = uint64_t(FreeClusterCount(vol)) * vol.geo.ClusterBytes();
  // A DOS file is at most 4 GB less one byte.
  capacity = std::min<uint64_t>(capacity, UINT32_MAX);
  file = std::make_unique<NewFatFile>(medium, std::move(name11), attr, capacity,
                                      std::move(boot));
  return kOk;
}

}  // namespace znr::fat
