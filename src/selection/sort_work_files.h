// Inside the sort engine: its state during one sort, the memory plan, the
// engine's allocator for large heap blocks, and the work files with the
// merge. Only the engine's own sources and its tests include this.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "selection/sort_engine.h"

namespace znr::sorting {

constexpr uint32_t kMaxRunCapacity = 65535;
constexpr uint32_t kMaxBufferBlock = 65521;    // the largest ordinary heap block
constexpr uint32_t kInMemoryLimit = 65521;     // counts from here on always spill
constexpr uint32_t kMergeFilesBytes = 640;     // five merge input files
constexpr uint32_t kEmsTableEntries = 128;
constexpr uint32_t kEmsTableBytes = kEmsTableEntries * 8;
constexpr uint32_t kPlanReserve = 128;
constexpr uint32_t kEstimateTableEntries = 16380;
constexpr int32_t kNoCountLimit = 2147483647;
constexpr uint8_t kMergeWays = 5;

// --- memory plan -------------------------------------------------------------
struct SortPlan {
  bool inMemory = false;
  uint32_t capacity = 0;     // C: records in one run
  uint32_t outputBlock = 0;  // G before rounding to whole records
  uint32_t inputTotal = 0;   // the five input buffers together, before rounding
  uint32_t outputBufferSize = 0;  // multiples of the record size; 0 = unbuffered
  uint32_t inputBufferSize = 0;   // each of five
};
// False when no memory is left for the plan (code 1). largestBlock is the
// size of the largest free heap block.
bool MakeSortPlan(int32_t count, uint32_t recordSize, bool emsUsable, uint32_t largestBlock,
                  int32_t heapLimit, SortPlan& plan);

// The bytes of disk work space the sort may need: the peak of the simulated
// merge schedule less what expanded memory can hold; -1 when the simulation
// did not fit its table. The scratch table comes from the heap.
int64_t WorkSpaceEstimate(int32_t count, uint32_t recordSize, uint32_t capacity, bool emsUsable,
                          uint32_t unallocatedPages);

// The work directory with its backslash, and the name of a work file.
std::string PrepareWorkDirectory(std::string_view directory);
std::string WorkFileName(std::string_view preparedDirectory, uint16_t run);

// --- the engine's large blocks -------------------------------------------------
// Blocks that may exceed 64 KB: first fit in the free list, an exactly fitting
// block whole and a larger one from its upper end, else from the heap top.
// Sizes are rounded up to the heap granule. Null when nothing fits.
void* GetLargeBlock(uint32_t size);
void FreeLargeBlock(void* block, uint32_t size);

// --- state of one sort -----------------------------------------------------------
enum class FileKind : uint8_t { kNone, kEms, kDisk };

// A work file being written, or a merge stream being read. Positions are
// 0-based byte offsets.
struct WorkFile {
  FileKind kind = FileKind::kNone;
  uint16_t run = 0;
  uint16_t handle = 0;  // EMS handle or DOS handle
  uint32_t position = 0;
  uint32_t length = 0;  // bytes written so far, or bytes the file holds
  // input buffer of a merge stream
  uint8_t* buffer = nullptr;
  uint32_t readPosition = 0;
  uint32_t fill = 0;
};
static_assert(sizeof(WorkFile) * kMergeWays <= kMergeFilesBytes);

struct EmsEntry {
  uint16_t run;
  uint16_t handle;
  uint32_t length;
};
static_assert(sizeof(EmsEntry) * kEmsTableEntries == kEmsTableBytes);

struct MergeHead {
  uint8_t stream;  // 1..5
  uint8_t* record;
};

struct Engine {
  // the call
  uint32_t recordSize = 0;
  uint32_t capacity = 0;
  std::string workDirectory;
  SortProc input = nullptr;
  SortBefore before = nullptr;
  SortProc output = nullptr;
  int32_t countLimit = kNoCountLimit;
  uint8_t error = SortOk;
  bool inputPhase = false;
  bool outputPhase = false;
  bool inMemory = false;
  // counters
  uint32_t released = 0;
  uint32_t inRun = 0;
  uint16_t lastRun = 0;
  uint32_t stillToDeliver = 0;
  // run area: table[i - 1] is pointer-table entry i, the offset of a slot in
  // the store
  uint8_t* tableBlock = nullptr;
  uint32_t tableBlockSize = 0;
  uint32_t* table = nullptr;
  uint8_t* store = nullptr;
  uint32_t storeSize = 0;
  uint8_t* pivot = nullptr;
  uint8_t* spare = nullptr;
  // Pivot choice: a small generator of our own, started the same way for
  // every sort so that a sort is repeatable.
  uint32_t pivotState = 0x2545F491u;
  // work-file buffers
  uint32_t outputBufferSize = 0;
  uint32_t inputBufferSize = 0;
  uint8_t* outputBuffer = nullptr;
  uint32_t outputFill = 0;
  // EMS
  bool emsActive = false;
  uint8_t* frame = nullptr;
  EmsEntry* emsTable = nullptr;
  uint32_t emsCount = 0;
  uint8_t emsStatus = 0;  // the driver's last status
  // work files
  WorkFile writer;
  WorkFile* streams = nullptr;  // five, in one heap block
  // merge
  uint16_t first = 0;
  uint16_t last = 0;
  uint16_t newest = 0;
  uint8_t live = 0;
  bool finalGroup = false;
  bool groupOpen = false;
  bool mergeDone = false;
  MergeHead heads[kMergeWays]{};
  uint8_t* headBuffers[kMergeWays]{};
  uint8_t* inputBuffers[kMergeWays]{};
};
extern Engine engine;
inline Engine& State() { return engine; }

// Copies one record. Records are copied on every transfer, so the short
// sizes go without a library call (the two halves may overlap).
inline void CopyRecord(void* to, const void* from, uint32_t size) {
  auto* d = static_cast<uint8_t*>(to);
  const auto* s = static_cast<const uint8_t*>(from);
  if (size >= 16 && size <= 32) {
    uint8_t head[16], tail[16];
    std::memcpy(head, s, 16);
    std::memcpy(tail, s + size - 16, 16);
    std::memcpy(d, head, 16);
    std::memcpy(d + size - 16, tail, 16);
  } else if (size >= 8 && size < 16) {
    uint64_t head, tail;
    std::memcpy(&head, s, 8);
    std::memcpy(&tail, s + size - 8, 8);
    std::memcpy(d, &head, 8);
    std::memcpy(d + size - 8, &tail, 8);
  } else {
    std::memcpy(d, s, size);
  }
}

inline uint8_t* SlotOf(const Engine& e, uint32_t entry) { return e.store + e.table[entry - 1]; }

// --- work files and merge (used by the engine's core) ------------------------------
// EMS usable for this sort: the setting, the device, and pages left.
bool EmsUsable();
// The driver's count of unallocated pages; 65535 when it reports an error.
uint32_t EmsUnallocatedPages();
// EMS set-up at the start of a sort; false when the table space cannot be had.
bool SetUpEms();
// Gives back every handle of the table (code 4 when one is refused) and the table.
void ReleaseEms();
// At process end: gives back the handles a sort still holds, and any whose
// release the driver refused earlier.
void ReleaseEmsAtProcessEnd();
// Writes the records of pointer-table entries 1..count as the next work file.
void WriteRun(uint32_t count);
// Merge buffers of the output phase (code 1 when one cannot be had).
void GetMergeBuffers();
void FreeMergeBuffers();
void ResetMerge();
bool MergeGetRecord(void* record);
// Closes work-file handles still open when a sort ends.
void CloseWorkFiles();

}  // namespace znr::sorting
