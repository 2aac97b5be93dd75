#include "platform/fat/mount_cache.h"

#include <cstring>

#include "platform/dos/dos_types.h"

namespace znr::fat {

// The device of one operation as the volume sees it: every read is kept as
// something the kept state rests on, every write marks the state stale.
class MountCache::Recorder : public BlockDevice {
 public:
  Recorder(MountCache& cache, std::unique_ptr<BlockDevice>& device) : cache_(cache), device_(device) {}

  uint64_t Size() const override { return device_->Size(); }
  uint16_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
    if (uint16_t e = device_->ReadAt(offset, buffer, count)) return e;
    if (!cache_.written_) {
      std::vector<uint8_t>& kept = cache_.reads_[offset];
      if (kept.size() < count) kept.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + count);
    }
    return dos::kOk;
  }
  uint16_t WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    // What was read before no longer holds, even for the rest of the operation.
    cache_.written_ = true;
    cache_.directories_.clear();
    cache_.map_.reset();
    return device_->WriteAt(offset, buffer, count);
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
  std::vector<uint8_t> now;
  for (const auto& [offset, bytes] : reads_) {
    now.resize(bytes.size());
    if (device.ReadAt(offset, now.data(), now.size()) != dos::kOk) return false;
    if (std::memcmp(now.data(), bytes.data(), bytes.size()) != 0) return false;
  }
  return true;
}

void MountCache::Forget() {
  reads_.clear();
  vol_.reset();
  directories_.clear();
  map_.reset();
}

uint16_t MountCache::Begin(std::unique_ptr<BlockDevice>& device, Volume*& vol) {
  End();
  if (!StillSame(*device)) Forget();
  written_ = false;
  recorder_ = std::make_unique<Recorder>(*this, device);
  if (!vol_) {
    size_ = device->Size();
    Volume loaded;
    if (uint16_t e = LoadVolume(*recorder_, loaded)) {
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

uint16_t MountCache::Map(const MediumMap*& map) {
  if (!map_) {
    MediumMap walked;
    if (uint16_t e = MapMedium(*vol_, walked)) return e;
    map_ = std::move(walked);
  }
  map = &*map_;
  return dos::kOk;
}

void MountCache::End() {
  if (!recorder_) return;
  if (vol_) vol_->device = nullptr;
  recorder_.reset();
  if (written_) Forget();
  written_ = false;
}

}  // namespace znr::fat
