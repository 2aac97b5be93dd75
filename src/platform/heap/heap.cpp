/*
 * Divides one mapped arena by offsets: blocks in use and free blocks lie below topOffset, and
 * unassigned space runs from there to endOffset. GetMem searches freeList first and then raises
 * the top; FreeMem gives space back through AddFree, which merges neighbours and lets LowerTop
 * shrink the used part. Throughout, topOffset stays at or below endOffset, which the unsigned
 * subtractions rely on. All calls share this state without a lock.
 */
#include "platform/heap/heap.h"
#include "platform/hostio/host_io.h"


#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace znr::heap {
namespace {
uint8_t* arena = nullptr;
uint32_t arenaSize = 0;
uint32_t topOffset = 0;
uint32_t endOffset = 0;
std::map<uint32_t, uint32_t> freeList;  // offset -> size, all below topOffset

void LowerTop() {
  while (!freeList.empty()) {
    auto last = std::prev(freeList.end());
    if (last->first + last->second != topOffset) break;
    topOffset = last->first;
    freeList.erase(last);
  }
}

// With 0..8 and 16..24 free, giving back 8..16 first joins the lower block (offset 0, size 16) and
// then the upper one, leaving a single block of 24. If that ends at the top, LowerTop takes it off
// the list and the top drops to 0.
void AddFree(uint32_t offset, uint32_t size) {
  auto next = freeList.lower_bound(offset);
  if (next != freeList.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == offset) {
      offset = prev->first;
      size += prev->second;
      freeList.erase(prev);
    }
  }
  next = freeList.lower_bound(offset);
  if (next != freeList.end() && offset + size == next->first) {
    size += next->second;
    freeList.erase(next);
  }
  freeList[offset] = size;
  LowerTop();
}
}  // namespace

void Init(uint32_t bytes) {
  if (arena) hostio::Calls().munmap(arena, arenaSize);
  arenaSize = std::max<uint32_t>(RoundUp(bytes), 4096);
  // Whole pages: 10000 bytes give an arena of 12288, while endOffset starts at 10000 and only
  // SetEnd can raise it.
  arenaSize = (arenaSize + 4095) & ~4095u;
  void* p = hostio::Calls().mmap(nullptr, arenaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();
  arena = static_cast<uint8_t*>(p);
  topOffset = 0;
  endOffset = RoundUp(bytes) > arenaSize ? arenaSize : RoundUp(bytes);
  freeList.clear();
}

void Release() {
  if (arena) hostio::Calls().munmap(arena, arenaSize);
  arena = nullptr;
  arenaSize = 0;
  topOffset = 0;
  endOffset = 0;
  freeList.clear();
}

bool Ready() { return arena != nullptr; }
uint8_t* Base() { return arena; }
uint8_t* Top() { return arena + topOffset; }
uint8_t* End() { return arena + endOffset; }
uint32_t ArenaSize() { return arenaSize; }
uint32_t TopOffset() { return topOffset; }

void SetEnd(uint8_t* end) {
  uint32_t off = static_cast<uint32_t>(end - arena);
  endOffset = std::clamp(off, topOffset, arenaSize);
}

void* GetMem(uint32_t size) {
  if (!arena || size == 0) return nullptr;
  size = RoundUp(size);
  for (auto it = freeList.begin(); it != freeList.end(); ++it) {
    if (it->second < size) continue;
    uint32_t offset = it->first;
    // The request takes the lower end: 10 bytes, rounded to 16, out of a free block 16..48 give
    // offset 16 and leave 32..48.
    uint32_t rest = it->second - size;
    freeList.erase(it);
    if (rest) freeList[offset + size] = rest;
    return arena + offset;
  }
  if (endOffset - topOffset < size) return nullptr;
  uint32_t offset = topOffset;
  topOffset += size;
  return arena + offset;
}

// No size is kept with a block, so the caller must pass the size it asked GetMem for; both are
// rounded alike, 13 to 16.
void FreeMem(void* block, uint32_t size) {
  if (!block || size == 0) return;
  uint32_t offset = static_cast<uint32_t>(static_cast<uint8_t*>(block) - arena);
  AddFree(offset, RoundUp(size));
}

// A free block does not end at the top, since LowerTop absorbs it, so the two kinds of space need
// no joining here.
uint32_t MaxAvail() {
  uint32_t best = endOffset - topOffset;
  for (auto& [off, sz] : freeList) best = std::max(best, sz);
  return best;
}

uint32_t MemAvail() {
  uint32_t sum = endOffset - topOffset;
  for (auto& [off, sz] : freeList) sum += sz;
  return sum;
}

std::vector<FreeBlock> FreeBlocks() {
  std::vector<FreeBlock> out;
  for (auto& [off, sz] : freeList) out.push_back({off, sz});
  return out;
}

bool Claim(uint32_t offset, uint32_t size) {
  size = RoundUp(size);
  if (size == 0 || offset % kGranule) return false;
  if (offset >= topOffset) {
    if (offset + size > endOffset || offset + size < offset) return false;
    uint32_t oldTop = topOffset;
    topOffset = offset + size;
    if (offset > oldTop) AddFree(oldTop, offset - oldTop);  // the gap becomes free space
    return true;
  }
  // Only the last free block starting at or before offset can hold the range. Claiming 32..48 out
  // of 16..64 leaves 16..32 and 48..64.
  auto it = freeList.upper_bound(offset);
  if (it == freeList.begin()) return false;
  --it;
  uint32_t bOff = it->first, bSize = it->second;
  if (offset + size > bOff + bSize) return false;
  freeList.erase(it);
  if (offset > bOff) freeList[bOff] = offset - bOff;
  if (offset + size < bOff + bSize) freeList[offset + size] = bOff + bSize - (offset + size);
  return true;
}

}  // namespace znr::heap
