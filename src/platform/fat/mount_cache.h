// What a FAT drive has read of its medium, kept from one operation to the
// next: the volume (boot sector and first FAT), the directories it looked
// into and the walk of the whole tree that the checks before an erase use.
//
// It is kept only while the medium still holds every byte it was worked out
// from. Each operation reads those bytes again and compares them before
// anything kept is trusted, so another diskette put in (another image at the
// path, a changer's swap), a write by another program or through another
// handle, and the drive's own writes are all seen; a write through the
// drive also drops it at once. What is kept is therefore always what a
// fresh mount would find, and only the work of finding it again is saved:
// reading a few sectors back costs little next to parsing every directory
// and following every chain of the medium.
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
  // it drops the state at End.
  uint16_t Begin(std::unique_ptr<BlockDevice>& device, Volume*& vol);
  // The walk of the whole directory tree of the volume (MapMedium), made
  // once while the medium stays the same.
  uint16_t Map(const MediumMap*& map);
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
  std::unique_ptr<Recorder> recorder_;  // during an operation
  bool written_ = false;
};

}  // namespace znr::fat
