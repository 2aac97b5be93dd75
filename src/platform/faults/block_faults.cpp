#include "platform/faults/block_faults.h"

#include <csignal>
#include <memory>

#include "platform/dos/dos_types.h"
#include "platform/fat/block_device.h"

namespace znr::faults {
namespace {

BlockFaultPlan plan;
uint64_t writes = 0;

class FaultingMedium : public fat::BlockDevice {
 public:
  explicit FaultingMedium(std::unique_ptr<fat::BlockDevice> inner) : inner_(std::move(inner)) {}
  uint64_t Size() const override { return inner_->Size(); }
  uint16_t ReadAt(uint64_t offset, void* buffer, size_t count) override { return inner_->ReadAt(offset, buffer, count); }
  uint16_t Flush() override { return inner_->Flush(); }
  bool ReadOnly() const override { return inner_->ReadOnly(); }
  bool StillInDrive() override { return inner_->StillInDrive(); }

  uint16_t WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    if (inner_->ReadOnly()) return inner_->WriteAt(offset, buffer, count);
    uint64_t n = ++writes;
    if (plan.failWriteAt != 0 && n == plan.failWriteAt) return dos::kWriteFault;
    uint16_t e = inner_->WriteAt(offset, buffer, count);
    // A crash right after this write: nothing of the process runs any more.
    if (plan.stopAfterWrite != 0 && n == plan.stopAfterWrite) std::raise(SIGKILL);
    return e;
  }

 private:
  std::unique_ptr<fat::BlockDevice> inner_;
};

}  // namespace

void SetBlockFaultPlan(const BlockFaultPlan& newPlan) {
  plan = newPlan;
  writes = 0;
  fat::SetMediumWrapper([](std::unique_ptr<fat::BlockDevice> device) -> std::unique_ptr<fat::BlockDevice> {
    return std::make_unique<FaultingMedium>(std::move(device));
  });
}

uint64_t BlockWriteCount() { return writes; }

}  // namespace znr::faults
