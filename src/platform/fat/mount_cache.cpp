/*
 * Carries a parsed FAT volume, its directories and its tree walk from one operation to the next.
 * Begin compares the kept bytes with the device, reloads the volume on a mismatch, and routes its
 * reads and writes through a Recorder until End. Reads add to the bytes compared next time; a
 * write makes End drop everything unless Erased has run since.
 */
#include "platform/fat/mount_cache.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/dos_types.h"

namespace znr::fat {

// The device of one operation as the volume sees it: every read is kept as
// something the kept state rests on; every write marks the state stale
// (until Erased brings it up to date) and goes into the bytes kept.
class MountCache::Recorder : public BlockDevice {
 public:
  Recorder(MountCache& cache, std::unique_ptr<BlockDevice>& device) : cache_(cache), device_(device) {}

  uint64_t Size() const override { return device_->Size(); }
  uint16_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
    if (uint16_t e = device_->ReadAt(offset, buffer, count)) return e;
    if (!cache_.written_) {
      std::vector<uint8_t>& kept = cache_.reads_[offset];
      // The longest read at an offset wins: after 512 bytes and then 4096 at offset 0, the 4096
      // are kept.
      if (kept.size() < count) kept.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + count);
    }
    return dos::kOk;
  }
  uint16_t WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    // Set before the write, because one that fails may still have changed part of the medium.
    cache_.written_ = true;
    if (uint16_t e = device_->WriteAt(offset, buffer, count)) return e;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    for (auto& [at, kept] : cache_.reads_) {
      // Only the overlap is copied: with 512 bytes kept at 1024 and 1024 bytes written at 512,
      // from is 1024 and to is 1536, so the buffer's second half lands in kept.
      const uint64_t from = std::max(at, offset), to = std::min(at + kept.size(), offset + count);
      if (from < to) std::memcpy(kept.data() + (from - at), bytes + (from - offset), size_t(to - from));
    }
    return dos::kOk;
  }
  uint16_t Flush() override { return device_->Flush(); }
  bool ReadOnly() const override { return device_->ReadOnly(); }
  bool StillInDrive() override { return device_->StillInDrive(); }

 private:
  MountCache& cache_;
  // The operation's device, which may be handed on (to an open file) before End.
  std::unique_ptr<BlockDevice>& device_;
};

MountCache::MountCache() = default;
MountCache::~MountCache() = default;

bool MountCache::StillSame(BlockDevice& device) {
  if (!vol_ || device.Size() != size_) return false;
  for (const auto& [offset, bytes] : reads_) {
    if (scratch_.size() < bytes.size()) scratch_.resize(bytes.size());
    if (device.ReadAt(offset, scratch_.data(), bytes.size()) != dos::kOk) return false;
    if (std::memcmp(scratch_.data(), bytes.data(), bytes.size()) != 0) return false;
  }
  return true;
}

void MountCache::Forget() {
  reads_.clear();
  vol_.reset();
  directories_.clear();
  map_.reset();
}

dos::Status MountCache::Begin(std::unique_ptr<BlockDevice>& device, Volume*& vol) {
  // An operation left open is settled first, so that state made stale by its writes is dropped
  // before the comparison.
  End();
  if (!StillSame(*device)) Forget();
  written_ = false;
  recorder_ = std::make_unique<Recorder>(*this, device);
  if (!vol_) {
    size_ = device->Size();
    Volume loaded;
    if (dos::Status e = LoadVolume(*recorder_, loaded)) {
      Forget();
      return e;
    }
    vol_ = std::move(loaded);
    vol_->directories = &directories_;
  }
  vol_->device = recorder_.get();
  vol = &*vol_;
  return dos::kOk;
}

dos::Status MountCache::Map(const MediumMap*& map) {
  if (!map_) {
    // Walked into a local, so a failure leaves map_ empty and the next call walks again.
    MediumMap walked;
    if (dos::Status e = MapMedium(*vol_, walked)) return e;
    map_ = std::move(walked);
  }
  map = &*map_;
  return dos::kOk;
}

void MountCache::Erased(const RawEntry& entry, const std::vector<uint32_t>& chain) {
  if (!vol_ || !written_) return;
  auto sameEntry = [&](const RawEntry& r) { return r.offset == entry.offset; };
  for (auto& [cluster, entries] : directories_) std::erase_if(entries, sameEntry);
  if (map_) {
    std::erase_if(map_->entries, sameEntry);
    // The chain was checked to be the entry's alone.
    for (uint32_t c : chain) map_->owner[c] = 0;
  }
  // Makes End keep the state. The mark covers the whole operation, so the erase must be its only
  // write so far; WriteAt has already patched the bytes in reads_.
  written_ = false;
}

void MountCache::End() {
  if (!recorder_) return;
  if (vol_) vol_->device = nullptr;
  recorder_.reset();
  if (written_) Forget();
  written_ = false;
}

}  // namespace znr::fat
