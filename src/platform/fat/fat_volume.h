// The FAT12/FAT16 file system of one medium: boot sector, allocation
// tables, directories. A Volume is read from the medium (or kept while the
// medium holds the same bytes, mount_cache.h) and checked before anything
// trusts it: a boot sector with an impossible geometry, a chain that loops,
// runs into a free or bad cluster or points outside the disk all give DOS
// error codes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/drive.h"
#include "platform/fat/block_device.h"

namespace znr::fat {

// The medium holds no valid FAT12 or FAT16 file system, or a structure on
// it is damaged (a broken chain, a directory that loops).
constexpr uint16_t kBadFileSystem = dos::kGeneralFailure;
constexpr uint16_t kInvalidDiskChange = dos::kInvalidDiskChange;

enum class FatType { kFat12, kFat16 };

// Byte offsets of the boot sector's parameter block.
namespace boot {
constexpr size_t kBytesPerSector = 11;    // 2 bytes
constexpr size_t kSectorsPerCluster = 13;  // 1
constexpr size_t kReservedSectors = 14;   // 2
constexpr size_t kFatCount = 16;          // 1
constexpr size_t kRootEntries = 17;       // 2
constexpr size_t kTotalSectors16 = 19;    // 2; 0 when the 32-bit count is used
constexpr size_t kMediaDescriptor = 21;   // 1
constexpr size_t kFatSectors = 22;        // 2, of one copy
constexpr size_t kTotalSectors32 = 32;    // 4
// The extended parameter block of FAT12/FAT16 media formatted by DOS 4 and
// later: a signature byte, then the volume serial number.
constexpr size_t kExtendedSignature = 38;  // 1: 29h (or 28h, serial only)
constexpr size_t kVolumeSerial = 39;       // 4
}  // namespace boot

// A directory entry: 32 bytes, and the byte offsets of its fields.
namespace entry {
constexpr size_t kSize = 32;
constexpr size_t kName = 0;           // 11 bytes, 8 + 3, blank-padded
constexpr size_t kAttr = 11;          // 1
constexpr size_t kLongNameCheck = 13;  // 1, in a long-name entry: the short name's checksum
constexpr size_t kTime = 22;          // 2
constexpr size_t kDate = 24;          // 2
constexpr size_t kFirstCluster = 26;  // 2
constexpr size_t kFileSize = 28;      // 4
// Marks in the first name byte.
constexpr uint8_t kEndMark = 0x00;    // this entry and all after it are unused
constexpr uint8_t kFreeMark = 0xE5;   // a deleted entry
constexpr uint8_t kE5Stands = 0x05;   // a name whose first byte is E5h
// Attribute bits beyond the DOS ones: a long-name part has all four low bits.
constexpr uint8_t kLongNameAttr = 0x0F;
constexpr uint8_t kDosAttrMask = 0x3F;   // the bits a DOS program sees
constexpr uint8_t kReservedAttr = 0xC0;  // bits no DOS call changes
}  // namespace entry

struct Geometry {
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t reservedSectors = 0;
  uint32_t fatCount = 0;
  uint32_t rootEntries = 0;
  uint32_t totalSectors = 0;
  uint32_t fatSectors = 0;  // of one copy
  uint8_t mediaDescriptor = 0;
  std::optional<uint32_t> serial;  // none without an extended parameter block
  // derived
  uint32_t rootSector = 0;  // first sector of the root directory
  uint32_t rootSectors = 0;
  uint32_t firstDataSector = 0;
  uint32_t clusterCount = 0;  // data clusters: numbers 2 .. clusterCount + 1
  FatType type = FatType::kFat12;

  uint32_t ClusterBytes() const { return bytesPerSector * sectorsPerCluster; }
  uint32_t HighestCluster() const { return clusterCount + 1; }
  uint64_t ClusterOffset(uint32_t cluster) const {
    return (uint64_t(firstDataSector) + uint64_t(cluster - 2) * sectorsPerCluster) * bytesPerSector;
  }
  uint64_t FatOffset(uint32_t copy) const {
    return (uint64_t(reservedSectors) + uint64_t(copy) * fatSectors) * bytesPerSector;
  }
};

// Checks and decodes the boot sector's parameter block (at least 512 bytes
// of sector 0). mediumBytes: the size of the medium, which must hold at
// least everything up to the first data sector.
dos::Status ParseBootSector(const uint8_t* sector, size_t size, uint64_t mediumBytes, Geometry& out);

struct RawEntry;
// Directories already read, by first cluster (0: the root).
using DirectoryMemo = std::map<uint32_t, std::vector<RawEntry>>;

struct Volume {
  BlockDevice* device = nullptr;
  Geometry geo;
  std::vector<uint8_t> fat;  // the first copy, which MS-DOS reads
  // When set, ReadDirectory reads each directory once and keeps it there:
  // for a volume whose medium does not change meanwhile (mount_cache.h).
  DirectoryMemo* directories = nullptr;
};

// Reads and checks the boot sector and the first FAT copy.
dos::Status LoadVolume(BlockDevice& device, Volume& out);

uint32_t FatEntry(const std::vector<uint8_t>& fat, FatType type, uint32_t cluster);
void SetFatEntry(std::vector<uint8_t>& fat, FatType type, uint32_t cluster, uint32_t value);
bool IsEndOfChain(FatType type, uint32_t value);
// FAT copy number copy as it is on the medium (copy 0: the one loaded with the volume).
dos::Status ReadFatCopy(const Volume& vol, uint32_t copy, std::vector<uint8_t>& table);

// The clusters of a chain from its first cluster, checked link by link.
// limit: stop after that many clusters (0: follow to the end mark).
dos::Status ReadChain(const Volume& vol, uint32_t first, uint32_t limit, std::vector<uint32_t>& out);

// One 32-byte directory entry and where it lies on the medium.
struct RawEntry {
  std::array<uint8_t, entry::kSize> bytes{};
  uint64_t offset = 0;
  // The long-name entries that belong to it (another system's long name),
  // which go with it when it is deleted.
  std::vector<uint64_t> longNameParts;

  uint8_t Attr() const { return bytes[entry::kAttr]; }
  void SetAttr(uint8_t attr) { bytes[entry::kAttr] = attr; }
  uint32_t FirstCluster() const { return Le16(entry::kFirstCluster); }
  uint32_t Size() const { return Le16(entry::kFileSize) | Le16(entry::kFileSize + 2) << 16; }
  dos::Status Time() const { return uint16_t(Le16(entry::kTime)); }
  dos::Status Date() const { return uint16_t(Le16(entry::kDate)); }
  uint8_t LongNameCheck() const { return bytes[entry::kLongNameCheck]; }
  bool IsLongNamePart() const { return (Attr() & entry::kDosAttrMask) == entry::kLongNameAttr; }
  bool IsVolumeLabel() const {
    return !IsLongNamePart() && (Attr() & (dos::kAttrVolume | dos::kAttrDirectory)) == dos::kAttrVolume;
  }
  bool IsDirectory() const {
    return !IsLongNamePart() && (Attr() & (dos::kAttrVolume | dos::kAttrDirectory)) == dos::kAttrDirectory;
  }
  // The 11 name bytes as stored (a first byte 05h stands for E5h).
  std::string RawName() const;
  // "NAME.EXT" in upper case, trailing blanks of both parts dropped.
  std::string DosName() const;

 private:
  uint32_t Le16(size_t at) const { return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8; }
};

// The entries of a directory in the order they are kept, up to the end
// mark; free (deleted) and long-name entries are left out. Cluster 0 is the
// root directory.
dos::Status ReadDirectory(const Volume& vol, uint32_t dirCluster, std::vector<RawEntry>& out);
// The entry a path names (files and directories, never labels). The root
// itself has no entry: kPathNotFound.
dos::Status LookUp(const Volume& vol, const dos::Components& path, RawEntry& out);
// The root's label entry, raw (11 characters); kNoMoreFiles when none.
dos::Status ReadVolumeLabel(const Volume& vol, std::string& label);

// The checks that come before any change of a file's entry or chain, so
// that a damaged medium is refused before anything is written.
//
// CheckEntryAndChain: the entry is a file or a directory (never both bits,
// never a label or a long-name part), and its whole chain is sound (see
// ReadChain). A file's chain holds exactly the clusters its size needs (none
// for an empty file); a directory's chain starts at a cluster. Gives the
// chain (empty for an empty file), or kBadFileSystem.
dos::Status CheckEntryAndChain(const Volume& vol, const RawEntry& entry, std::vector<uint32_t>& chain);
// What one walk of the whole directory tree found: every entry (files and
// directories; labels and "." and ".." left out) and, for each cluster, the
// entry that reaches it and whether another entry reaches it too. Damaged
// chains are walked as far as they reach (on the disk, without coming back
// on themselves), so what they touch counts.
struct MediumMap {
  std::vector<RawEntry> entries;
  std::vector<uint64_t> owner;  // per cluster: offset + 1 of the first entry that reaches it; 0: none
  std::vector<bool> shared;     // per cluster: two entries reach it
};
dos::Status MapMedium(const Volume& vol, MediumMap& out);
// CheckNotCrossLinked: no other entry anywhere in the directory tree (files
// and directories, and what their chains reach even where those are
// damaged) uses a cluster of the chain; kBadFileSystem when one does.
dos::Status CheckNotCrossLinked(const MediumMap& map, const std::vector<uint32_t>& chain);
// The checks before a new file is written: every FAT copy agrees with the
// first (so a free cluster is free in every copy), and every entry of the
// tree passes CheckEntryAndChain and shares no cluster with another.
// kBadFileSystem with the reason otherwise.
dos::Status CheckMediumForWrite(const Volume& vol, const MediumMap& map);

uint32_t FreeClusterCount(const Volume& vol);

}  // namespace znr::fat
