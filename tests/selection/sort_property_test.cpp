// Property test of the sort engine: random record sizes and keys with many
// duplicates, counts around the run capacity and far beyond it (more than
// 128 work files, more than five merge groups), work files in EMS, on disk
// or both, buffered and unbuffered. Every case must give back exactly the
// records it took, in order, and everything it held.
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "platform/dos/dos.h"
#include "platform/ems/ems.h"
#include "platform/heap/heap.h"
#include "selection/sort_engine.h"
#include "selection/sort_work_files.h"
#include "sort_harness.h"
#include "test_env.h"

namespace znr::test {
namespace {

enum class Storage { kEms, kDisk, kMixed };
const char* const kStorageNames[] = {"EMS", "disk", "mixed"};

class SortPropertyTest : public ZnrTest {
 protected:
  void TearDown() override {
    ems::Install(0);
    ZnrTest::TearDown();
  }
};

TEST_F(SortPropertyTest, OutputIsTheInputInOrder) {
  std::mt19937 rng(20240611);
  auto below = [&](uint32_t n) { return uint32_t(rng() % n); };
  int emsFiles = 0, diskFiles = 0, over128 = 0, overFiveGroups = 0, unbuffered = 0;
  for (int round = 0; round < 90; ++round) {
    const Storage storage = Storage(round % 3);
    const bool buffered = (round / 3) % 2 == 0;
    uint16_t size = uint16_t(below(4) == 0 ? 1 + below(8) : 1 + below(300));
    const uint32_t granular = heap::RoundUp(size);
    switch (storage) {
      case Storage::kEms: ems::Install(16384); break;
      case Storage::kDisk: ems::Install(0); break;
      case Storage::kMixed: ems::Install(16 + 16 * below(16)); break;
    }
    SortUseEms = true;
    // Usable bytes of the plan: at least 14 granules make an output buffer.
    uint32_t usable = buffered ? 14 * granular + below(40 * (granular + 4))
                               : granular + 4 + below(13 * granular - 4);
    SortHeapLimit = int32_t(usable + 2 * granular + 768 + (ems::Present() ? 1024 : 0));
    sorting::SortPlan plan;
    ASSERT_TRUE(sorting::MakeSortPlan(1000000, size, sorting::EmsUsable(), heap::MaxAvail(), SortHeapLimit, plan));
    const uint32_t c = plan.capacity;
    ASSERT_GT(c, 0u);
    ASSERT_EQ(plan.outputBufferSize == 0, !buffered) << "round " << round;
    uint32_t records = 0;
    switch (below(7)) {
      case 0: records = c - 1; break;
      case 1: records = c; break;
      case 2: records = c + 1; break;
      case 3: records = c * (2 + below(4)); break;
      case 4: records = c * (26 + below(5)) + below(c); break;       // more than five groups
      case 5: records = c * (130 + below(10)) + below(c); break;     // more than 128 work files
      default: records = 1 + below(12 * c); break;
    }
    records = std::min<uint32_t>(records, 12000);
    const uint32_t runs = (records + c - 1) / c;
    over128 += runs > 128;
    overFiveGroups += runs > 25;
    unbuffered += !buffered;

    std::ostringstream name;
    name << "round " << round << ": " << kStorageNames[int(storage)] << (buffered ? ", buffered" : ", unbuffered")
         << ", size " << size << ", C " << c << ", " << records << " records";
    ResetHarness();
    SortHarness& h = Harness();
    h.recordSize = size;
    h.keyLength = uint16_t(std::min<uint32_t>(size, 1 + below(3)));
    h.input = RandomRecords(records, size, h.keyLength, 2 + below(5), rng());
    uint32_t creates = 0;
    h.onOutputStart = [&] {
      for (auto& e : std::filesystem::directory_iterator(c_.path()))
        creates += e.path().filename().string().rfind("STEMP", 0) == 0;
    };
    const HeldResources held = Held();
    const int32_t count = int32_t(records + (below(3) == 0 ? below(5) : 0));  // an upper bound
    ASSERT_EQ(h.Sort(count), SortOk) << name.str();
    ASSERT_EQ(h.output.size(), records) << name.str();
    ASSERT_TRUE(h.OutputIsSortedInput()) << name.str();
    const HeldResources now = Held();
    ASSERT_EQ(now.heapFree, held.heapFree) << name.str();
    ASSERT_EQ(now.emsHandles, 0) << name.str();
    ASSERT_EQ(now.dosHandles, held.dosHandles) << name.str();
    for (auto& e : std::filesystem::directory_iterator(c_.path()))
      ASSERT_NE(e.path().filename().string().rfind("STEMP", 0), 0u) << name.str() << ": " << e.path();
    diskFiles += creates;
    emsFiles += runs > 1 && runs > creates;
  }
  // The rounds did reach what they are meant to reach.
  EXPECT_GT(over128, 0);
  EXPECT_GT(overFiveGroups, 0);
  EXPECT_GT(unbuffered, 0);
  EXPECT_GT(emsFiles, 0);
  EXPECT_GT(diskFiles, 0);
}

}  // namespace
}  // namespace znr::test
