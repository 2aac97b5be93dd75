// Fault injection for the stand-ins of the memory drivers: calls are counted
// by kind (the last kind, "any", counts every call) and the n-th call of a
// kind, counted from the request on, can be refused once with a code.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace znr::rt {

template <size_t Kinds>
class CallFaults {
 public:
  static constexpr size_t kAny = Kinds - 1;

  // Counts one call of the kind (and of "any"); the code of a refusal that
  // falls on it, else 0.
  uint8_t Count(size_t kind) {
    uint8_t refused = 0;
    Tick(kind, refused);
    if (kind != kAny) Tick(kAny, refused);
    return refused;
  }
  // n = 0 clears the request for that kind.
  void FailNth(size_t kind, uint32_t n, uint8_t code) {
    fail_[kind] = {n == 0 ? 0 : calls_[kind] + n, code};
  }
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

// Bytes of a host memory object that are in RAM (0 when it cannot be told).
inline uint64_t ResidentBytesOf(int fd) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return 0;
  return uint64_t(st.st_blocks) * 512;
}

}  // namespace znr::rt
