/*
 * SetBlockFaultPlan registers a wrapper that puts a FaultingMedium around each medium handed to
 * it. All of them share one plan and one counter, so writes are numbered across media and a new
 * plan also governs media wrapped earlier.
 */
#include "platform/faults/block_faults.h"

#include <csignal>
#include <memory>

#include "platform/dos/dos_types.h"
#include "platform/fat/block_device.h"

namespace znr::faults {
namespace {

BlockFaultPlan plan;
uint64_t writes = 0;

class FaultingMedium : public fat::ForwardingMedium {
 public:
  using ForwardingMedium::ForwardingMedium;

  uint16_t WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    if (Inner().ReadOnly()) return Inner().WriteAt(offset, buffer, count);
    uint64_t n = ++writes;
    // The failing write takes a number but does not reach the medium: with failWriteAt 3, writes 1
    // and 2 pass, the third returns kWriteFault and the fourth passes again.
    if (plan.failWriteAt != 0 && n == plan.failWriteAt) return dos::kWriteFault;
    uint16_t e = Inner().WriteAt(offset, buffer, count);
    // A crash right after this write: nothing of the process runs any more.
    if (plan.stopAfterWrite != 0 && n == plan.stopAfterWrite) std::raise(SIGKILL);
    return e;
  }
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
