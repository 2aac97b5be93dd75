/*
 * Turns the file tree of a DOS drive into the bytes of a FAT12 diskette image. ReadTree loads the
 * whole tree into memory first, so that nothing is read again while formats are tried. For a
 * format, Allocate numbers the clusters in a copy of that tree; once they fit, WriteDirectory
 * fills in entries, FAT chains and contents, and LinkParents then sets the parent links. The
 * writers check no bounds themselves and rely on the root entry test and Allocate.
 */
#include "runner/diskette_image.h"

#include <memory>
#include <set>

#include "platform/dos/dos.h"
#include "platform/dirdrive/host_dir_drive.h"

namespace znr {
namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kEntry = 32;
constexpr size_t kMaxDepth = 16;

struct Format {
  uint32_t sectors;
  uint32_t sectorsPerCluster;
  uint32_t rootEntries;
  uint32_t fatSectors;
  uint8_t media;
  uint32_t sectorsPerTrack;
};
// The standard diskette formats, smallest first.
constexpr Format kFormats[] = {
    {720, 2, 112, 2, 0xFD, 9},    {1440, 2, 112, 3, 0xF9, 9}, {2400, 1, 224, 7, 0xF9, 15},
    {2880, 1, 224, 9, 0xF0, 18},  {5760, 2, 240, 9, 0xF0, 36},
};

struct Node {
  dos::DirEntry entry;  // name, attributes, date, time, size as DOS shows them
  std::vector<uint8_t> bytes;  // a file's contents
  std::vector<Node> children;  // a directory's entries
  uint32_t firstCluster = 0;
  uint32_t clusters = 0;
};

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// The 11 bytes of a name in directory form ("NAME    EXT").
std::string DirectoryName(const std::string& name) {
  // The first dot splits the name, and resize pads or cuts each part: "read.me" becomes "READ
  // ME ".
  std::string upper = dos::AsciiUpper(name);
  size_t dot = upper.find('.');
  std::string base = upper.substr(0, dot), ext = dot == std::string::npos ? "" : upper.substr(dot + 1);
  base.resize(8, ' ');
  ext.resize(3, ' ');
  return base + ext;
}

bool ReadTree(dos::Drive& drive, const dos::Components& dir, std::vector<Node>& out, size_t depth, std::string& why) {
  if (depth > kMaxDepth) {
    why = "directories nested too deep";
    return false;
  }
  std::vector<dos::DirEntry> entries;
  if (uint16_t e = drive.ListDirectory(dir, entries)) {
    why = "cannot list a directory (DOS error " + std::to_string(e) + ")";
    return false;
  }
  std::set<std::string> names;
  for (const dos::DirEntry& e : entries) {
    if (e.name == "." || e.name == ".." || (e.attr & dos::kAttrVolume) || !dos::IsValidShortName(e.name)) continue;
    if (!names.insert(dos::AsciiUpper(e.name)).second) continue;  // one entry per DOS name
    Node node;
    node.entry = e;
    node.entry.name = dos::AsciiUpper(e.name);
    dos::Components path = dir;
    path.push_back(e.name);
    if (e.attr & dos::kAttrDirectory) {
      if (!ReadTree(drive, path, node.children, depth + 1, why)) return false;
    } else {
      std::unique_ptr<dos::OpenFile> file;
      if (uint16_t err = drive.Open(path, dos::kReadOnly, file)) {
        why = "cannot read " + node.entry.name + " (DOS error " + std::to_string(err) + ")";
        return false;
      }
      node.bytes.resize(e.size);
      uint32_t got = 0;
      uint16_t err = file->Read(node.bytes.data(), e.size, got);
      file->Close();
      // A read shorter than the listed size counts as a failure, as the rest of the buffer would
      // be zeros that were never in the file.
      if (err != dos::kOk || got != e.size) {
        why = "cannot read " + node.entry.name;
        return false;
      }
    }
    out.push_back(std::move(node));
  }
  return true;
}

// Gives every file and subdirectory its clusters, one after the other from
// cluster 2; false when they do not fit.
bool Allocate(std::vector<Node>& nodes, uint32_t clusterBytes, uint32_t& next, uint32_t last) {
  for (Node& n : nodes) {
    // A directory needs two entries more than it has children, for "." and "..". With 512-byte
    // clusters 14 children make 512 bytes and one cluster, 15 make 544 and two. An empty directory
    // still gets one cluster, an empty file none.
    uint64_t bytes = (n.entry.attr & dos::kAttrDirectory) ? uint64_t(n.children.size() + 2) * kEntry : n.bytes.size();
    n.clusters = uint32_t((bytes + clusterBytes - 1) / clusterBytes);
    n.firstCluster = n.clusters ? next : 0;
    // last is the highest usable cluster, so next may end at last + 1: with last 355, a file of 2
    // clusters fits from 354 but not from 355.
    if (uint64_t(next) + n.clusters > uint64_t(last) + 1) return false;
    next += n.clusters;
    if ((n.entry.attr & dos::kAttrDirectory) && !Allocate(n.children, clusterBytes, next, last)) return false;
  }
  return true;
}

void PutEntry(std::vector<uint8_t>& img, size_t at, const std::string& dirName, uint8_t attr, uint16_t time,
              uint16_t date, uint32_t cluster, uint32_t size) {
  for (size_t i = 0; i < 11; ++i) img[at + i] = uint8_t(dirName[i]);
  img[at + 11] = attr;
  Put16(img, at + 22, time);
  Put16(img, at + 24, date);
  Put16(img, at + 26, cluster);
  Put32(img, at + 28, size);
}

struct Layout {
  Format f;
  uint32_t dataStart;  // first sector of cluster 2
  // Numbers below 2 would wrap around, so callers skip nodes without clusters first. On the 1.44
  // MB format dataStart is 33, and cluster 5 lies at (33 + 3) * 512 = 18432.
  size_t ClusterAt(uint32_t cluster) const {
    return size_t(dataStart + (cluster - 2) * f.sectorsPerCluster) * kSector;
  }
};

// Stores a 12-bit entry in both FAT copies. Two entries share three bytes, so the middle one is
// merged to keep the neighbour's half: for value 0xABC, cluster 2 puts BC in byte 3 and A in the
// low half of byte 4, while cluster 3 puts C in the high half of byte 4 and AB in byte 5.
void SetFat(std::vector<uint8_t>& img, const Layout& l, uint32_t cluster, uint32_t value) {
  for (uint32_t copy = 0; copy < 2; ++copy) {
    size_t at = size_t(1 + copy * l.f.fatSectors) * kSector + cluster * 3 / 2;
    if (cluster & 1) {
      img[at] = uint8_t((img[at] & 0x0F) | ((value & 0x0F) << 4));
      img[at + 1] = uint8_t(value >> 4);
    } else {
      img[at] = uint8_t(value);
      img[at + 1] = uint8_t((img[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
    }
  }
}

// Relies on Allocate having given the clusters as one run: 3 clusters from 5 on link 5 to 6 and 6
// to 7, and 7 gets the end mark 0xFFF.
void Chain(std::vector<uint8_t>& img, const Layout& l, const Node& n) {
  for (uint32_t i = 0; i < n.clusters; ++i)
    SetFat(img, l, n.firstCluster + i, i + 1 < n.clusters ? n.firstCluster + i + 1 : 0xFFF);
}

// Writes the entries of a directory at the byte offsets its entries take
// (the root's run of sectors, or a subdirectory's clusters, which lie one
// after the other), and everything below it.
void WriteDirectory(std::vector<uint8_t>& img, const Layout& l, const std::vector<Node>& nodes, size_t at) {
  for (const Node& n : nodes) {
    PutEntry(img, at, DirectoryName(n.entry.name), n.entry.attr, n.entry.time, n.entry.date, n.firstCluster,
             (n.entry.attr & dos::kAttrDirectory) ? 0 : uint32_t(n.bytes.size()));
    at += kEntry;
    Chain(img, l, n);
    if (!n.clusters) continue;
    size_t data = l.ClusterAt(n.firstCluster);
    if (n.entry.attr & dos::kAttrDirectory) {
      PutEntry(img, data, ".          ", dos::kAttrDirectory, n.entry.time, n.entry.date, n.firstCluster, 0);
      // The parent's cluster is not known here, so 0 is written and LinkParents fills it in.
      PutEntry(img, data + kEntry, "..         ", dos::kAttrDirectory, n.entry.time, n.entry.date, 0, 0);
      WriteDirectory(img, l, n.children, data + 2 * kEntry);
    } else {
      std::copy(n.bytes.begin(), n.bytes.end(), img.begin() + long(data));
    }
  }
}

// The ".." entries of the subdirectories of a directory name it (cluster 0
// stands for the root).
void LinkParents(std::vector<uint8_t>& img, const Layout& l, const std::vector<Node>& nodes, uint32_t parent) {
  for (const Node& n : nodes) {
    if (!(n.entry.attr & dos::kAttrDirectory) || !n.clusters) continue;
    // Byte 26 of the second entry is the cluster field of "..". WriteDirectory sets it to 0, so
    // running it after this would lose the link.
    Put16(img, l.ClusterAt(n.firstCluster) + kEntry + 26, parent);
    LinkParents(img, l, n.children, n.firstCluster);
  }
}

}  // namespace

bool BuildDisketteImage(dos::Drive& drive, std::vector<uint8_t>& image, std::string& why) {
  std::vector<Node> root;
  if (!ReadTree(drive, {}, root, 0, why)) return false;
  std::string label;
  bool hasLabel = drive.VolumeLabel(label) == dos::kOk && !label.empty();
  for (const Format& f : kFormats) {
    // The root has a fixed number of entries, unlike a subdirectory, and the label takes one of
    // them.
    if (root.size() + (hasLabel ? 1 : 0) > f.rootEntries) continue;
    // The boot sector, two FATs and the root come before the data: for 360 KB that is 1 + 4 + 7 =
    // 12 sectors, which leaves (720 - 12) / 2 = 354 clusters, numbered 2 to 355.
    Layout l{f, 1 + 2 * f.fatSectors + f.rootEntries * kEntry / kSector};
    uint32_t clusterCount = (f.sectors - l.dataStart) / f.sectorsPerCluster;
    uint32_t next = 2;
    std::vector<Node> tree = root;
    if (!Allocate(tree, f.sectorsPerCluster * kSector, next, clusterCount + 1)) continue;

    std::vector<uint8_t> img(size_t(f.sectors) * kSector, 0);
    // Boot sector with its parameter block.
    const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
    std::copy(jump, jump + 3, img.begin());
    const std::string oem = "ZNR 1.0 ";
    std::copy(oem.begin(), oem.end(), img.begin() + 3);
    Put16(img, 11, kSector);
    img[13] = uint8_t(f.sectorsPerCluster);
    // One reserved sector and, below, two FATs: dataStart, rootAt and SetFat have the same figures
    // built in, so they must change together.
    Put16(img, 14, 1);
    img[16] = 2;
    Put16(img, 17, f.rootEntries);
    Put16(img, 19, f.sectors);
    img[21] = f.media;
    Put16(img, 22, f.fatSectors);
    Put16(img, 24, f.sectorsPerTrack);
    Put16(img, 26, 2);
    img[38] = 0x29;
    Put32(img, 39, 0x12345678);
    std::string volume = label.substr(0, 11);
    volume.resize(11, ' ');
    if (!hasLabel) volume = "NO NAME    ";
    std::copy(volume.begin(), volume.end(), img.begin() + 43);
    const std::string type = "FAT12   ";
    std::copy(type.begin(), type.end(), img.begin() + 54);
    img[510] = 0x55;
    img[511] = 0xAA;
    // Entries 0 and 1 belong to no data cluster; entry 0 repeats the media byte in its low 8 bits,
    // giving 0xFF0 for 0xF0.
    SetFat(img, l, 0, 0xF00u | f.media);
    SetFat(img, l, 1, 0xFFF);

    size_t rootAt = size_t(1 + 2 * f.fatSectors) * kSector;
    if (hasLabel) {
      std::string raw = label.substr(0, 11);
      raw.resize(11, ' ');
      PutEntry(img, rootAt, raw, dos::kAttrVolume, 0, 0, 0, 0);
      rootAt += kEntry;
    }
    WriteDirectory(img, l, tree, rootAt);
    LinkParents(img, l, tree, 0);
    image = std::move(img);
    return true;
  }
  why = "the files do not fit on a 2.88 MB diskette";
  return false;
}

}  // namespace znr
