// The fixture of the runner tests: no EMS or XMS driver unless a test
// installs one, the runner's start-up settings made, and a check that no
// swap storage is left behind.
#pragma once

#include <cstring>

#include "app/run/run_sequence.h"
#include "platform/ems/ems.h"
#include "platform/faults/memory_faults.h"
#include "platform/heap/heap.h"
#include "platform/runtime/host_settings.h"
#include "platform/xms/xms.h"
#include "runner/swap_exec.h"
#include "runner/swap_storage.h"
#include "runner_support.h"
#include "test_env.h"

namespace znr::test {

class RunnerTest : public ZnrTest {
 protected:
  void SetUp() override {
    ZnrTest::SetUp();
    ems::Install(0);
    xms::Install(0);
    swapSettings = SwapSettings{};
    HandDownHostSettings(rt::HostSettings{});
    InitRunner();
  }
  void TearDown() override {
    faults::FailNth(ems::Call::kAny, 0);
    for (auto call : {xms::Call::kQuery, xms::Call::kAllocate, xms::Call::kFree, xms::Call::kMove, xms::Call::kAny})
      faults::FailNth(call, 0);
    ReleaseSwapStorage();
    ems::Install(0);
    xms::Install(0);
    HandDownHostSettings(rt::HostSettings{});
    ZnrTest::TearDown();
  }

  // Installs the drivers (0: none) as the program finds them at start-up.
  void Drivers(uint32_t emsKb, uint32_t xmsKb) {
    ems::Install(emsKb);
    xms::Install(xmsKb);
    DetectXmsDriver();
  }

  // Fills the heap so that its top lies size bytes above its base, with a
  // pattern that depends on the seed; returns the base.
  uint8_t* FillHeap(uint32_t size, uint8_t seed = 1) {
    if (heap::ArenaSize() < size + 4096) heap::Init(size + 4096);
    EXPECT_NE(heap::GetMem(size), nullptr);
    Pattern(heap::Base(), size, seed);
    return heap::Base();
  }
  static void Pattern(uint8_t* p, uint32_t size, uint8_t seed) {
    for (uint32_t i = 0; i < size; ++i) p[i] = uint8_t((i * 31 + seed) ^ (i >> 9));
  }
  static bool HasPattern(const uint8_t* p, uint32_t size, uint8_t seed) {
    for (uint32_t i = 0; i < size; ++i)
      if (p[i] != uint8_t((i * 31 + seed) ^ (i >> 9))) return false;
    return true;
  }

  // Nothing of any medium is held: no flag, no EMS or XMS handle, no file.
  ::testing::AssertionResult NothingHeld() {
    const SwapStorageState& s = SwapStorage();
    if (s.EmsInUse || s.XmsInUse || s.FileInUse) return ::testing::AssertionFailure() << "a medium is still in use";
    if (ems::OpenHandles() != 0) return ::testing::AssertionFailure() << ems::OpenHandles() << " EMS handles held";
    if (xms::OpenHandles() != 0) return ::testing::AssertionFailure() << xms::OpenHandles() << " XMS handles held";
    if (c_.Exists("ZNR$$SWP.DSK")) return ::testing::AssertionFailure() << "the swap file is still on disk";
    if (s.swapSize != 0) return ::testing::AssertionFailure() << "swap size " << s.swapSize << " when idle";
    return ::testing::AssertionSuccess();
  }

  static constexpr const char* kSwapName = "ZNR$$SWP.DSK";
};

}  // namespace znr::test
