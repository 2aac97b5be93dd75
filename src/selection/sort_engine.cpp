/*
 * Sorts fixed-size records through callbacks: SortRecords plans the memory, lets the input
 * procedure fill a run with PutRecord, then lets the output procedure fetch the records with
 * GetRecord. A record that finds the run full makes PutRecord sort and spill it; if that never
 * happens the sort stays in memory, else GetRecord draws from the merge. The phases share one
 * engine state, reset by SortRecords, so a callback must not start another sort. Records keep
 * their slots during sorting, and only the table of offsets is reordered.
 */
#include "selection/sort_engine.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "platform/ems/ems.h"
#include "platform/heap/heap.h"
#include "platform/runtime/exit_chain.h"
#include "selection/sort_work_files.h"

namespace znr {

bool SortUseEms = true;
int32_t SortHeapLimit = 655210;

namespace sorting {
namespace {

// A number below n from the sort's pivot generator.
uint32_t Random(Engine& e, uint32_t n) {
  // The state must not be zero, as the shifts would then keep it zero. The high half of the
  // product scales it to the range: state 0x80000000 with n 12 gives 6.
  e.pivotState ^= e.pivotState << 13;
  e.pivotState ^= e.pivotState >> 17;
  e.pivotState ^= e.pivotState << 5;
  return uint32_t((uint64_t(e.pivotState) * n) >> 32);
}

rt::ExitProc previousExitProc = nullptr;

void ReleaseEmsAtExit() {
  rt::SetExitProc(previousExitProc);
  ReleaseEmsAtProcessEnd();
}

}  // namespace

Engine engine;

bool MakeSortPlan(int32_t count, uint32_t recordSize, bool emsUsable, uint32_t largestBlock, int32_t heapLimit,
                  SortPlan& plan) {
  SortPlan p;
  const int64_t granular = heap::RoundUp(recordSize);
  int64_t available = std::min<int64_t>(largestBlock, heapLimit);
  int64_t usable = available - 2 * granular - kMergeFilesBytes - kPlanReserve - (emsUsable ? kEmsTableBytes : 0);
  if (usable <= 0) return false;
  const int64_t n = std::max<int32_t>(count, 0);
  // Room for five records beyond the count, a 4-byte table entry per record and 15 bytes for
  // aligning the table; if that does not fit, the plan is to spill.
  int64_t need = (n + 5) * granular + 4 * n + 15;
  if (need < usable && n < kInMemoryLimit) {
    p.inMemory = true;
    p.capacity = uint32_t(n);
  } else {
    // The output buffer takes a fourteenth of the space; if that is less than one record it
    // becomes 0, and records are then transferred singly.
    int64_t g = usable / 14;
    if (g > kMaxBufferBlock) g = kMaxBufferBlock;
    else if (g < granular) g = 0;
    p.outputBlock = uint32_t(g);
    p.capacity = uint32_t(std::min<int64_t>((usable - g) / (granular + 4), kMaxRunCapacity));
    p.inputTotal = uint32_t(std::min<int64_t>(5 * g, kMaxBufferBlock));
    // Buffers hold whole records only: 1010 bytes with 25-byte records become 1000.
    p.outputBufferSize = p.outputBlock / recordSize * recordSize;
    p.inputBufferSize = p.inputTotal / 5 / recordSize * recordSize;
  }
  plan = p;
  return true;
}

int64_t WorkSpaceEstimate(int32_t count, uint32_t recordSize, uint32_t capacity, bool emsUsable,
                          uint32_t unallocatedPages) {
  if (count <= 0 || capacity == 0) return 0;
  const uint32_t runs = uint32_t((int64_t(count) + capacity - 1) / capacity);
  uint32_t entries = kEstimateTableEntries;
  if (heap::MaxAvail() < entries * 2) entries = heap::MaxAvail() / 2;
  auto* table = static_cast<uint16_t*>(heap::GetMem(entries * 2));
  if (!table || runs > entries) {
    // The schedule does not fit the table: the estimate is abandoned.
    heap::FreeMem(table, entries * 2);
    return -1;
  }
  // table[k - 1] is entry k: the size, in runs, of work file k.
  for (uint32_t k = 0; k < runs; ++k) table[k] = 1;
  uint32_t start = 1, last = runs, left = runs;
  bool abandoned = false, merged = false;
  // Each round replaces five files at the front by one at the end. 12 runs become 8 and then 4
  // files, with files 13 and 14 holding 5 runs each.
  while (left > kMergeWays) {
    ++last;
    if (last > entries) {
      abandoned = true;
      break;
    }
    uint32_t sum = 0;
    for (uint32_t k = start; k < start + kMergeWays; ++k) sum += table[k - 1];
    table[last - 1] = uint16_t(sum);
    start += kMergeWays;
    left -= kMergeWays - 1;
    merged = true;
  }
  int64_t need = -1;
  if (!abandoned) {
    // The peak is reckoned at the end of the last intermediate merge, when its inputs still exist
    // beside its output: for 12 runs these are files 6 to 14, together 17 runs.
    int64_t peak = 0;
    if (merged)
      for (uint32_t k = start - kMergeWays; k <= last; ++k) peak += table[k - 1];
    const int64_t runBytes = int64_t(capacity) * recordSize;
    need = std::max(peak * runBytes, int64_t(count) * recordSize);
    if (emsUsable) {
      int64_t share = 0, pages = 0;
      // Expanded memory is filled in the order of creation; the first file that no longer fits
      // ends the share, and the rest counts as disk space.
      for (uint32_t k = 1; k <= last; ++k) {
        int64_t bytes = runBytes * table[k - 1];
        pages += (bytes + ems::kPageSize - 1) / ems::kPageSize;
        if (pages > unallocatedPages) break;
        share += bytes;
      }
      need = std::max<int64_t>(need - share, 0);
    }
  }
  heap::FreeMem(table, entries * 2);
  return need;
}

std::string PrepareWorkDirectory(std::string_view directory) {
  std::string dir(directory.substr(0, 79));
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  return dir.substr(0, 79);
}

std::string WorkFileName(std::string_view preparedDirectory, uint16_t run) {
  std::string name = std::string(preparedDirectory) + "STEMP" + std::to_string(run);
  return name.substr(0, 79);
}

void* GetLargeBlock(uint32_t size) {
  size = heap::RoundUp(size);
  if (size == 0) return nullptr;
  for (const heap::FreeBlock& b : heap::FreeBlocks()) {
    if (b.size < size) continue;
    // Taking the upper end leaves the remainder at its old offset: 600 bytes from a 1000-byte
    // block at 4000 start at 4400.
    uint32_t offset = b.offset + (b.size - size);  // exact fit whole, else the upper end
    return heap::Claim(offset, size) ? heap::Base() + offset : nullptr;
  }
  uint32_t top = heap::TopOffset();
  return heap::Claim(top, size) ? heap::Base() + top : nullptr;
}

void FreeLargeBlock(void* block, uint32_t size) { heap::FreeMem(block, size); }

namespace {

// The free space of the work directory's drive in bytes; -1 for a drive
// that is not there.
int64_t WorkDriveFreeSpace(std::string_view directory) {
  uint8_t drive = 0;
  int index = -1;
  if (dos::HasDrivePrefix(directory, index)) {
    if (index < 0) return -1;
    drive = uint8_t(index + 1);
  }
  dos::DiskFree free;
  if (dos::GetFreeSpace(drive, free) != dos::kOk) return -1;
  return free.FreeBytes();
}

// Quicksort of pointer-table entries 1..count: iterative, with a random
// pivot and the larger side of each partition put aside, so 20 pending
// ranges suffice for a full run. Only the 4-byte entries move.
constexpr int32_t kInsertionRange = 12;

void SortRun(Engine& e, uint32_t count) {
  struct Range {
    int32_t l, r;
  };
  Range stack[20];
  int depth = 0;
  stack[depth++] = {1, int32_t(count)};
  uint32_t* t = e.table - 1;  // t[i] is entry i
  const uint8_t* store = e.store;
  uint8_t* pivot = e.pivot;
  const uint32_t size = e.recordSize;
  const SortBefore before = e.before;
  while (depth > 0) {
    int32_t l = stack[depth - 1].l, r = stack[depth - 1].r;
    --depth;
    while (l < r) {
      if (r - l < kInsertionRange) {
        // A short range is finished by straight insertion, as the
        // partitions of a few entries cost more than they sort.
        for (int32_t k = l + 1; k <= r; ++k) {
          const uint32_t entry = t[k];
          int32_t m = k - 1;
          while (m >= l && before(store + entry, store + t[m])) {
            t[m + 1] = t[m];
            --m;
          }
          t[m + 1] = entry;
        }
        break;
      }
      CopyRecord(pivot, store + t[l + int32_t(Random(e, uint32_t(r - l)))], size);
      int32_t i = l, j = r;
      // The records a few entries ahead are fetched early: the entries point
      // all over the store, and the scans are what the sort waits on.
      do {
        // The scans have no bounds check: the pivot's own record, and later the entries swapped to
        // either side, stop them. This holds only if before is strict, returning false for equal
        // records.
        while (before(store + t[i], pivot)) {
          ++i;
          __builtin_prefetch(store + t[std::min(i + 8, r)]);
        }
        while (before(pivot, store + t[j])) {
          --j;
          __builtin_prefetch(store + t[std::max(j - 8, l)]);
        }
        if (i <= j) {
          if (i != j) std::swap(t[i], t[j]);
          if (i != int32_t(kMaxRunCapacity)) ++i;
          if (j != 0) --j;
        }
      } while (i <= j);
      // An empty side counts as larger than any other.
      int32_t leftSize = j >= l ? j - l + 1 : INT32_MAX;
      int32_t rightSize = i <= r ? r - i + 1 : INT32_MAX;
      // The smaller side is sorted next, which keeps the stack shallow. With l 1, r 100, j 29 and
      // i 31 the sides are 29 and 70 entries: 31 to 100 waits while 1 to 29 goes on.
      if (leftSize < rightSize) {
        if (i < r) stack[depth++] = {i, r};
        r = j;
      } else {
        if (l < j) stack[depth++] = {l, j};
        l = i;
      }
    }
  }
}

void FreeBlock(uint8_t*& block, uint32_t size) {
  heap::FreeMem(block, size);
  block = nullptr;
}

void FreeRunArea(Engine& e) {
  if (e.store) FreeLargeBlock(e.store, e.storeSize);
  if (e.tableBlock) FreeLargeBlock(e.tableBlock, e.tableBlockSize);
  e.store = nullptr;
  e.tableBlock = nullptr;
  e.table = nullptr;
}

// Gives back what the set-up obtained; EMS pages and the table included.
void EndSort(Engine& e) {
  FreeRunArea(e);
  e.inMemory = false;
  FreeBlock(e.outputBuffer, e.outputBufferSize);
  FreeBlock(e.spare, e.recordSize);
  FreeBlock(e.pivot, e.recordSize);
  // Has to come before the streams are freed, as it closes their handles through them.
  CloseWorkFiles();
  if (e.streams) {
    heap::FreeMem(e.streams, kMergeFilesBytes);
    e.streams = nullptr;
  }
  if (e.emsActive) ReleaseEms();
  e.inputPhase = e.outputPhase = false;
  e.countLimit = kNoCountLimit;
}

void OutputPhase(Engine& e) {
  if (!e.inMemory) {
    // The run area is already freed here, which makes room for these buffers. If one cannot be
    // had, the error is set and the output procedure is not called.
    GetMergeBuffers();
    ResetMerge();
  }
  if (e.error == SortOk) {
    e.outputPhase = true;
    e.output();
    e.outputPhase = false;
  }
  if (!e.inMemory) FreeMergeBuffers();
}

}  // namespace
}  // namespace sorting

using namespace sorting;

uint8_t SortRecords(int32_t count, uint16_t recordSize, std::string_view workDirectory, SortProc input,
                    SortBefore before, SortProc output) {
  Engine& e = State();
  e = Engine{};
  const bool emsUsable = EmsUsable();
  SortPlan plan;
  if (recordSize == 0 || !MakeSortPlan(count, recordSize, emsUsable, heap::MaxAvail(), SortHeapLimit, plan))
    return SortNoMemory;
  // A run that cannot hold a single record is as good as no memory.
  if (!plan.inMemory && plan.capacity == 0) return SortNoMemory;
  if (!plan.inMemory) {
    int64_t need = WorkSpaceEstimate(count, recordSize, plan.capacity, emsUsable,
                                     emsUsable ? EmsUnallocatedPages() : 0);
    // A missing drive gives -1 and fails against an estimate of 0 or more; an abandoned estimate,
    // also -1, refuses nothing.
    if (WorkDriveFreeSpace(workDirectory) < need) return SortNoDiskSpace;
  }
  e.countLimit = count;

  // Set-up.
  if (emsUsable && !SetUpEms()) {
    EndSort(e);
    return SortNoMemory;
  }
  e.streams = static_cast<WorkFile*>(heap::GetMem(kMergeFilesBytes));
  if (!e.streams) {
    EndSort(e);
    return SortNoMemory;
  }
  // GetMem gives raw bytes and EndSort looks at the kind of each stream, so they are constructed
  // before the next step that can fail.
  for (uint8_t k = 0; k < kMergeWays; ++k) new (&e.streams[k]) WorkFile{};
  e.error = SortOk;
  e.recordSize = recordSize;
  e.capacity = plan.capacity;
  e.inMemory = plan.inMemory;
  e.workDirectory = PrepareWorkDirectory(workDirectory);
  e.input = input;
  e.before = before;
  e.output = output;
  e.pivot = static_cast<uint8_t*>(heap::GetMem(recordSize));
  e.spare = static_cast<uint8_t*>(heap::GetMem(recordSize));
  e.outputBufferSize = plan.outputBufferSize;
  e.inputBufferSize = plan.inputBufferSize;
  if (e.outputBufferSize) e.outputBuffer = static_cast<uint8_t*>(heap::GetMem(e.outputBufferSize));
  if (!e.pivot || !e.spare || (e.outputBufferSize && !e.outputBuffer)) {
    EndSort(e);
    return SortNoMemory;
  }
  e.outputFill = 0;
  e.released = e.inRun = 0;
  e.lastRun = 0;
  e.tableBlockSize = 4 * e.capacity + 15;
  e.tableBlock = static_cast<uint8_t*>(GetLargeBlock(e.tableBlockSize));
  e.storeSize = e.capacity * e.recordSize;
  if (e.tableBlock && e.storeSize) e.store = static_cast<uint8_t*>(GetLargeBlock(e.storeSize));
  if (!e.tableBlock || (e.storeSize && !e.store)) {
    EndSort(e);
    return SortNoMemory;
  }
  // Rounds up to a multiple of 16 within the 15 spare bytes: 0x1008 becomes 0x1010.
  e.table = reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(e.tableBlock) + 15) & ~uintptr_t(15));
  for (uint32_t i = 0; i < e.capacity; ++i) e.table[i] = i * e.recordSize;

  // Input.
  e.inputPhase = true;
  e.input();
  e.inputPhase = false;

  // End of input.
  if (e.released <= e.capacity) e.inMemory = true;
  // With no records the output procedure is not called at all.
  if (e.error == SortOk && e.released > 0) {
    SortRun(e, e.inRun);
    if (!e.inMemory && e.error == SortOk) WriteRun(e.inRun);
    if (!e.inMemory) FreeRunArea(e);
    if (e.error == SortOk) {
      e.stillToDeliver = e.released;
      OutputPhase(e);
    }
  }
  EndSort(e);
  // Read after EndSort, since releasing the EMS pages can still set an error.
  return e.error;
}

bool PutRecord(const void* record) {
  Engine& e = State();
  if (!e.inputPhase || e.error != SortOk || int64_t(e.released) >= e.countLimit) return false;
  if (e.inRun < e.capacity) {
    ++e.inRun;
  } else {
    // The sort only permutes the offsets, so the table still names each slot once and can be
    // refilled as it stands. A spill that fails is noticed at the next call, whose check sees the
    // error.
    SortRun(e, e.capacity);
    WriteRun(e.capacity);
    e.inRun = 1;
  }
  CopyRecord(SlotOf(e, e.inRun), record, e.recordSize);
  ++e.released;
  return true;
}

bool GetRecord(void* record) {
  Engine& e = State();
  if (!e.outputPhase || e.mergeDone || e.error != SortOk) return false;
  if (!e.inMemory) return MergeGetRecord(record);
  if (e.stillToDeliver == 0) return false;
  // Slots count from 1 upward: with 3 released and 3 still to deliver this is slot 1, then 2 and
  // 3.
  CopyRecord(record, SlotOf(e, e.released - e.stillToDeliver + 1), e.recordSize);
  --e.stillToDeliver;
  return true;
}

void InitSortEngine() {
  // To be called once: a second call would save this handler as its own predecessor and lose the
  // rest of the chain.
  previousExitProc = rt::GetExitProc();
  rt::SetExitProc(ReleaseEmsAtExit);
}

}  // namespace znr
