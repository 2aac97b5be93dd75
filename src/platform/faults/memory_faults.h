// Refusals of the memory drivers' calls for tests: a gate of the EMS and
// of the XMS driver that numbers their calls by kind (the last kind, "any",
// numbers every call) and refuses the n-th call of a kind once, counted
// from the request on. One refusal per kind can be pending.
#pragma once

#include <cstdint>

#include "platform/ems/ems.h"
#include "platform/xms/xms.h"

namespace znr::faults {

// n = 0 clears the request for that kind.
void FailNth(ems::Call call, uint32_t n, uint8_t status = ems::kStatusSoftwareFailure);
void FailNth(xms::Call call, uint32_t n, uint8_t error = xms::kErrorGeneral);
// Calls of the kind so far (the numbering starts with the first call of
// any of these for that driver).
uint32_t CallCount(ems::Call call);
uint32_t CallCount(xms::Call call);

}  // namespace znr::faults
