// Host-write faults for tests of a full host disk: a wrapper of the host
// write call that numbers the writes to files whose path ends in a given
// text and makes one of them find the disk full.
#pragma once

#include <cstdint>
#include <string>

namespace znr::faults {

struct HostWriteFaultPlan {
  uint64_t failAt = 0;    // this write to a matching file fails with ENOSPC (0: never)
  std::string pathEnd;    // the files counted: their path ends in this
  bool halfFirst = false; // the failing write first stores half its bytes (the rest then fails)
};
// Puts the wrapper in the host-call table (or takes it out for failAt 0)
// and starts the count again.
void SetHostWriteFaultPlan(const HostWriteFaultPlan& plan);

}  // namespace znr::faults
