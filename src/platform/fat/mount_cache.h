// What a FAT drive has read of its medium, kept from one operation to the
// next: the volume (boot sector and first FAT), the directories it looked
// into and the walk of the whole tree that the checks before an erase use.
//
// It is kept only while the medium still holds every byte it was worked out
// from. Each operation reads those bytes again and compares them before
// anything kept is trusted, so another diskette put in (another image at the
// path, a changer's swap), a write by another program or through another
// handle or drive letter are all seen. A write through the drive itself
// drops it too, but for the drive's own erase, whose effect on the medium is
// applied to what is kept (Erased): the files of one diskette are then
// deleted one after the other on one mount and one walk of the tree. What
// is kept is always what a fresh mount would find; only the work of finding
// it again is saved (reading a few sectors back costs little next to parsing
// every directory and following every chain of the medium).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/fat/block_device.h"
#include "platform/fat/fat_volume.h"

namespace znr::fat {

class MountCache {
 public:
  MountCache();
  ~MountCache();
  MountCache(const MountCache&) = delete;
  MountCache& operator=(const MountCache&) = delete;

  // Starts an operation on the medium the device has open: the volume is
  // the one kept when the medium still holds what it was read from, else it
  // is read afresh. Until End, every read of the volume's device is
  // remembered as something the kept state rests on, and any write through
  // it drops the state at End (a directory read after a write in the same
  // operation is not read again).
  dos::Status Begin(std::unique_ptr<BlockDevice>& device, Volume*& vol);
  // The walk of the whole directory tree of the volume (MapMedium), made
  // once while the medium stays the same.
  dos::Status Map(const MediumMap*& map);
  // The drive's own erase of a file whose chain shares no cluster with
  // another entry (DeleteEntry, which keeps the volume's FAT up to date)
  // went through: what is kept becomes what a fresh mount would find now,
  // and is kept on. Without it, any write of the operation drops it all.
  void Erased(const RawEntry& entry, const std::vector<uint32_t>& chain);
  // Ends the operation: the device is no longer used.
  void End();

 private:
  class Recorder;
  // Whether the medium on the device holds every byte read so far.
  bool StillSame(BlockDevice& device);
  void Forget();

  uint64_t size_ = 0;
  std::map<uint64_t, std::vector<uint8_t>> reads_;  // by offset: what was read there
  std::optional<Volume> vol_;
  DirectoryMemo directories_;
  std::optional<MediumMap> map_;
  std::vector<uint8_t> scratch_;  // what the medium holds now, to compare
  std::unique_ptr<Recorder> recorder_;  // during an operation
  bool written_ = false;
};

}  // namespace znr::fat
