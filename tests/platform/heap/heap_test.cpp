// The run-time heap.
#include "platform/heap/heap.h"

#include <random>

#include "test_env.h"

namespace znr::test {
namespace {

TEST(HeapTest, FirstFitMergingAndTop) {
  heap::Init(64 * 1024);
  EXPECT_EQ(heap::MaxAvail(), 64u * 1024);
  void* a = heap::GetMem(100);  // 104
  void* b = heap::GetMem(200);
  void* c = heap::GetMem(300);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(static_cast<uint8_t*>(b) - static_cast<uint8_t*>(a), 104);
  heap::FreeMem(a, 100);
  heap::FreeMem(b, 200);
  ASSERT_EQ(heap::FreeBlocks().size(), 1u);  // a and b merged
  EXPECT_EQ(heap::FreeBlocks()[0].size, 304u);
  void* d = heap::GetMem(8);
  EXPECT_EQ(d, a);  // first fit, lower end
  heap::FreeMem(d, 8);
  heap::FreeMem(c, 300);  // everything free: the top comes down to the base
  EXPECT_TRUE(heap::FreeBlocks().empty());
  EXPECT_EQ(heap::Top(), heap::Base());
  EXPECT_EQ(heap::GetMem(64 * 1024 + 8), nullptr);
  EXPECT_EQ(heap::GetMem(0), nullptr);
}

TEST(HeapTest, ClaimFromAFreeBlockOrAboveTheTop) {
  heap::Init(64 * 1024);
  void* a = heap::GetMem(1024);
  void* b = heap::GetMem(8);
  heap::FreeMem(a, 1024);
  EXPECT_TRUE(heap::Claim(512, 512));  // upper end of the free block
  EXPECT_EQ(heap::FreeBlocks()[0].size, 512u);
  EXPECT_FALSE(heap::Claim(256, 512));  // overlaps a block in use
  uint32_t top = heap::TopOffset();
  EXPECT_TRUE(heap::Claim(top + 64, 64));  // above the top: the gap becomes free
  EXPECT_EQ(heap::TopOffset(), top + 128);
  EXPECT_FALSE(heap::Claim(heap::TopOffset(), 1u << 20));
  (void)b;
}

TEST(HeapTest, RandomAllocationsKeepTheAccountsRight) {
  heap::Init(256 * 1024);
  std::mt19937 rng(3);
  std::vector<std::pair<void*, uint32_t>> live;
  for (int i = 0; i < 5000; ++i) {
    if (live.empty() || rng() % 3) {
      uint32_t size = 1 + rng() % 3000;
      if (void* p = heap::GetMem(size)) live.push_back({p, size});
    } else {
      size_t k = rng() % live.size();
      heap::FreeMem(live[k].first, live[k].second);
      live.erase(live.begin() + long(k));
    }
    uint32_t used = 0;
    for (auto& [p, s] : live) used += heap::RoundUp(s);
    ASSERT_EQ(heap::MemAvail() + used, 256u * 1024);
  }
}

}  // namespace
}  // namespace znr::test
