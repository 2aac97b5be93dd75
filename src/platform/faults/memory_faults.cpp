#include "platform/faults/memory_faults.h"

#include <array>
#include <cstddef>

namespace znr::faults {
namespace {

// The calls of one driver, numbered by kind; Kinds - 1 is "any".
template <size_t Kinds>
class CallPlan {
 public:
  static constexpr size_t kAny = Kinds - 1;

  // Numbers one call of the kind (and of "any"); the code of a refusal that
  // falls on it, else 0.
  uint8_t Take(size_t kind) {
    uint8_t refused = 0;
    Tick(kind, refused);
    if (kind != kAny) Tick(kAny, refused);
    return refused;
  }
  void FailNth(size_t kind, uint32_t n, uint8_t code) { fail_[kind] = {n == 0 ? 0 : calls_[kind] + n, code}; }
  uint32_t Calls(size_t kind) const { return calls_[kind]; }

 private:
  struct Plan {
    uint32_t at = 0;  // value of the call counter that is refused; 0: none
    uint8_t code = 0;
  };
  void Tick(size_t kind, uint8_t& refused) {
    ++calls_[kind];
    if (fail_[kind].at != 0 && calls_[kind] == fail_[kind].at) {
      refused = fail_[kind].code;
      fail_[kind].at = 0;
    }
  }
  std::array<uint32_t, Kinds> calls_{};
  std::array<Plan, Kinds> fail_{};
};

CallPlan<4>& Ems() {
  static CallPlan<4> plan;
  ems::SetCallGate([](ems::Call call) { return plan.Take(size_t(call)); });
  return plan;
}

CallPlan<5>& Xms() {
  static CallPlan<5> plan;
  xms::SetCallGate([](xms::Call call) { return plan.Take(size_t(call)); });
  return plan;
}

}  // namespace

void FailNth(ems::Call call, uint32_t n, uint8_t status) { Ems().FailNth(size_t(call), n, status); }
void FailNth(xms::Call call, uint32_t n, uint8_t error) { Xms().FailNth(size_t(call), n, error); }
uint32_t CallCount(ems::Call call) { return Ems().Calls(size_t(call)); }
uint32_t CallCount(xms::Call call) { return Xms().Calls(size_t(call)); }

}  // namespace znr::faults
