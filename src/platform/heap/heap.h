// The run-time heap: one arena, as a DOS run-time has it.
//
// Blocks are handed out from a free list (first fit, lower end) or from the
// heap top; blocks given back rejoin the free list and merge with their free
// neighbours, and free space just below the top lowers the top again. All
// sizes are rounded up to the granule of 8 bytes. The arena is one page-
// aligned host mapping, so the child runner can give its pages back to the
// host while the image is swapped out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/runtime/host_settings.h"

namespace znr::heap {

constexpr uint32_t kGranule = 8;
constexpr uint32_t kDefaultKb = rt::kDefaultHeapKb;

// Creates (or re-creates, dropping every block) the arena of the given size.
void Init(uint32_t bytes);
// Drops the arena and every block: Ready() is false until the next Init.
void Release();
bool Ready();

uint8_t* Base();  // first byte of the arena (the swap marker of the runner)
uint8_t* Top();   // first byte above the blocks in use at the top
uint8_t* End();   // the heap may grow up to here
void SetEnd(uint8_t* end);  // lowers or raises the end (within the arena)
uint32_t ArenaSize();

// Null when the request cannot be met. Size 0 gives null.
void* GetMem(uint32_t size);
void FreeMem(void* block, uint32_t size);

uint32_t MaxAvail();  // largest single block that GetMem could give
uint32_t MemAvail();  // all free bytes

// Free-list access for allocators with a placement policy of their own.
struct FreeBlock {
  uint32_t offset;  // from Base()
  uint32_t size;
};
std::vector<FreeBlock> FreeBlocks();  // in address order, all below Top()
// Takes [offset, offset + size) out of the free space: the range must lie
// within one free block, or start at or above Top() and end within End().
// Returns false (and changes nothing) otherwise.
bool Claim(uint32_t offset, uint32_t size);
uint32_t TopOffset();

inline uint32_t RoundUp(uint32_t size) { return (size + kGranule - 1) & ~(kGranule - 1); }

}  // namespace znr::heap
