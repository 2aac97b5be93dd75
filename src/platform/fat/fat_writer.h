// The writes to a FAT medium: an entry rewritten in place, a file deleted,
// and new files, created in the root directory and written as one piece
// when the handle is closed.
//
// Until a new file's close nothing reaches the medium; the close then
// writes, each step made to reach the medium before the next one starts:
//   1. the data, into free clusters;
//   2. the cluster chain, into every FAT copy in turn, each copy from the
//      end of the chain back to its start;
//   3. the directory entry, in one sector write.
// A crash at any point therefore leaves at worst lost clusters (allocated
// to no file, each lost link ending in an end mark or in another lost
// cluster), never a cross-linked or half-visible file. A file that does
// not fit on the medium is not written at all: the write that runs out of
// room stores what fits and reports it (as DOS does on a full disk), and
// the close reports "disk full" and leaves the medium as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/drive.h"
#include "platform/fat/block_device.h"
#include "platform/fat/fat_volume.h"

namespace znr::fat {

// Rewrites one entry in place (the sector that holds it), then flushes.
dos::Status WriteEntry(Volume& vol, const RawEntry& entry);
// Deletes a file: its entry (after its long-name entries) is marked free
// and reaches the medium first, then its chain is freed in each FAT copy in
// turn. A crash at any point leaves at worst lost clusters. The chain must
// have been read with ReadChain.
dos::Status DeleteEntry(Volume& vol, const RawEntry& entry, const std::vector<uint32_t>& chain);

// Opens the medium that is in the drive now, for writing.
using WritableMedium = std::function<uint16_t(std::unique_ptr<BlockDevice>&)>;

// A new file of the root directory, as it goes to the medium.
struct NewRootFile {
  std::string directoryName;  // 11 bytes, directory form ("READ    ME ")
  uint8_t attr = dos::kAttrArchive;
  uint16_t date = 0;  // DOS packed
  uint16_t time = 0;
  std::vector<uint8_t> bytes;
};

// Creates a file of the root directory (function 3Ch on a FAT drive).
// Refused with kAccessDenied when the path is not a plain name in the root,
// when a file or directory of that name exists (the file is never replaced)
// or when the root directory has no free entry; kWriteProtected on a
// read-only medium. The handle reads and writes the new contents; its
// date and time are those of the creation unless set on the handle.
dos::Status CreateRootFile(const WritableMedium& medium, const dos::Components& path, uint8_t attr,
                        std::unique_ptr<dos::OpenFile>& file);

// Writes a whole new file into the root directory in the order above.
// kAccessDenied when the name exists or the root is full, kDiskFull when
// the free clusters do not hold it; in both cases nothing is written.
dos::Status WriteRootFile(Volume& vol, const NewRootFile& file);

}  // namespace znr::fat
