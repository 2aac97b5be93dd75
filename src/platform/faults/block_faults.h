// Block-write faults for crash tests: a wrapper of every medium the FAT
// backend opens, which numbers the block writes of the process and can fail
// one of them or end the process right after one.
#pragma once

#include <cstdint>

namespace znr::faults {

struct BlockFaultPlan {
  uint64_t failWriteAt = 0;     // this block write fails with a write fault (0: never)
  uint64_t stopAfterWrite = 0;  // the process is killed right after this block write (0: never)
};
// Wraps every medium opened from now on, sets the plan and starts the count
// again.
void SetBlockFaultPlan(const BlockFaultPlan& plan);
// Block writes to writable media since the plan was set.
uint64_t BlockWriteCount();

}  // namespace znr::faults
