// The spill path of the sort engine: work files in expanded memory or on
// disk, their buffered transfers, and the five-way merge.
#include "selection/sort_work_files.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/ems/ems.h"
#include "platform/heap/heap.h"

namespace znr::sorting {
namespace {

// Handles whose release the driver refused; tried again at process end so
// the pages are not lost for good.
std::vector<uint16_t> refusedHandles;

uint8_t Ems(uint8_t status) {
  State().emsStatus = status;
  return status;
}

void Fail(uint8_t code) { State().error = code; }

EmsEntry* FindEmsEntry(uint16_t run) {
  Engine& e = State();
  for (uint32_t k = 0; k < e.emsCount; ++k)
    if (e.emsTable[k].run == run) return &e.emsTable[k];
  return nullptr;
}

std::string NameOf(uint16_t run) { return WorkFileName(State().workDirectory, run); }

// Copies len bytes between memory and an EMS-backed file at its position,
// through the page frame. A transfer larger than the window left at its
// offset goes in several steps, each mapping the pages it touches into
// physical pages 0, 1, 2, ... A refused mapping stops it with code 4.
bool EmsTransfer(WorkFile& f, uint8_t* memory, uint32_t len, bool toEms) {
  Engine& e = State();
  while (len > 0) {
    uint32_t page = f.position / ems::kPageSize, offset = f.position % ems::kPageSize;
    uint32_t step = std::min(len, ems::kFrameSize - offset);
    uint32_t pages = (offset + step - 1) / ems::kPageSize + 1;
    for (uint32_t k = 0; k < pages; ++k) {
      if (Ems(ems::MapPage(uint8_t(k), uint16_t(page + k), f.handle)) != ems::kStatusOk) {
        Fail(SortEmsError);
        return false;
      }
    }
    if (toEms) std::memcpy(e.frame + offset, memory, step);
    else std::memcpy(memory, e.frame + offset, step);
    f.position += step;
    if (toEms) f.length += step;
    memory += step;
    len -= step;
  }
  return true;
}

// Transfers bytes to the file being written. False only when a disk write
// failed (or was short), which also sets code 2.
bool TransferOut(const uint8_t* bytes, uint32_t len) {
  WorkFile& w = State().writer;
  if (w.kind == FileKind::kEms) {
    EmsTransfer(w, const_cast<uint8_t*>(bytes), len, true);
  } else if (w.kind == FileKind::kDisk) {
    uint32_t written = 0;
    if (dos::Write(w.handle, bytes, len, written) != dos::kOk || written != len) {
      Fail(SortFileError);
      return false;
    }
  }
  return true;
}

bool FlushOutput() {
  Engine& e = State();
  if (e.outputFill == 0) return true;
  bool ok = TransferOut(e.outputBuffer, e.outputFill);
  e.outputFill = 0;
  return ok;
}

// One record to the work file being written: straight through when there is
// no output buffer, else into the buffer, which is emptied first when the
// record would not fit.
inline void PutWorkRecord(Engine& e, const uint8_t* record) {
  const uint32_t size = e.recordSize;
  if (e.outputBufferSize == 0) {
    TransferOut(record, size);
    return;
  }
  if (e.outputFill + size > e.outputBufferSize && !FlushOutput()) return;
  CopyRecord(e.outputBuffer + e.outputFill, record, size);
  e.outputFill += size;
}

// A new work file: in expanded memory when it has a table entry and pages
// left for the declared size, else on disk.
void CreateWorkFile(uint16_t run, uint64_t declared) {
  Engine& e = State();
  e.writer = WorkFile{};
  e.writer.run = run;
  e.outputFill = 0;
  uint64_t pages = (declared + ems::kPageSize - 1) / ems::kPageSize;
  if (e.emsActive && e.emsCount < kEmsTableEntries && pages > 0 && pages <= EmsUnallocatedPages()) {
    uint16_t handle = 0;
    if (Ems(ems::AllocatePages(uint16_t(pages), handle)) != ems::kStatusOk) {
      Fail(SortEmsError);
      return;
    }
    e.writer.kind = FileKind::kEms;
    e.writer.handle = handle;
    e.emsTable[e.emsCount++] = {run, handle, uint32_t(declared)};
    return;
  }
  uint16_t handle = 0;
  if (dos::Create(NameOf(run), 0, handle) != dos::kOk) {
    Fail(SortFileError);
    return;
  }
  e.writer.kind = FileKind::kDisk;
  e.writer.handle = handle;
}

void FinishWorkFile() {
  Engine& e = State();
  FlushOutput();
  WorkFile& w = e.writer;
  if (w.kind == FileKind::kEms) {
    if (EmsEntry* entry = FindEmsEntry(w.run)) entry->length = w.length;
  } else if (w.kind == FileKind::kDisk) {
    if (dos::Close(w.handle) != dos::kOk) Fail(SortFileError);
  }
  w.kind = FileKind::kNone;
}

// Run numbers are 16-bit; a sort that would need more fails as a work file
// that cannot be created.
bool NextRunNumber(uint16_t& run) {
  if (run == 0xFFFF) {
    Fail(SortFileError);
    return false;
  }
  ++run;
  return true;
}

bool OpenStream(uint8_t k, uint16_t run) {
  Engine& e = State();
  WorkFile& s = e.streams[k - 1];
  s = WorkFile{};
  s.run = run;
  s.buffer = e.inputBuffers[k - 1];
  if (EmsEntry* entry = FindEmsEntry(run)) {
    s.kind = FileKind::kEms;
    s.handle = entry->handle;
    s.length = entry->length;
    return true;
  }
  uint16_t handle = 0;
  if (dos::Open(NameOf(run), dos::kReadWrite, handle) != dos::kOk) {
    Fail(SortFileError);
    return false;
  }
  s.kind = FileKind::kDisk;
  s.handle = handle;
  uint32_t end = 0, start = 0;
  if (dos::Seek(handle, 0, 2, end) != dos::kOk || dos::Seek(handle, 0, 0, start) != dos::kOk) {
    Fail(SortFileError);
    return false;
  }
  s.length = end;
  return true;
}

// Fills the input buffer of a stream; false at its end or on a failure.
bool FillStream(Engine& e, WorkFile& s) {
  if (s.position >= s.length) return false;
  uint32_t got = 0;
  if (s.kind == FileKind::kEms) {
    got = std::min(e.inputBufferSize, s.length - s.position);
    if (!EmsTransfer(s, s.buffer, got, false)) return false;
  } else {
    if (dos::Read(s.handle, s.buffer, e.inputBufferSize, got) != dos::kOk) {
      Fail(SortFileError);
      return false;
    }
    s.position += got;
  }
  s.fill = got;
  s.readPosition = 0;
  if (got < e.recordSize) {
    // The file ends inside a record: it is not one this sort wrote.
    Fail(SortFileError);
    return false;
  }
  return true;
}

// The next record of stream k; false when the stream has ended or failed.
inline bool ReadStreamRecord(Engine& e, uint8_t k, uint8_t* record) {
  WorkFile& s = e.streams[k - 1];
  const uint32_t size = e.recordSize;
  if (e.inputBufferSize > 0) {
    if (s.fill - s.readPosition < size && !FillStream(e, s)) return false;
    CopyRecord(record, s.buffer + s.readPosition, size);
    s.readPosition += size;
    return true;
  }
  if (s.position >= s.length) return false;
  if (s.kind == FileKind::kEms) {
    if (s.length - s.position < size) {
      Fail(SortFileError);
      return false;
    }
    return EmsTransfer(s, record, size, false);
  }
  uint32_t got = 0;
  if (dos::Read(s.handle, record, size, got) != dos::kOk || got != size) {
    Fail(SortFileError);
    return false;
  }
  s.position += got;
  return true;
}

// Disk-backed inputs of the group are closed and erased (errors do not
// matter); EMS-backed ones stay until the end of the sort.
void EraseGroupInputs() {
  Engine& e = State();
  for (uint32_t run = e.first; run <= e.last; ++run) {
    if (FindEmsEntry(uint16_t(run))) continue;
    uint32_t k = run - e.first;
    if (k < kMergeWays) {
      WorkFile& s = e.streams[k];
      if (s.kind == FileKind::kDisk && s.run == run) dos::Close(s.handle);
      s.kind = FileKind::kNone;
    }
    dos::Erase(NameOf(uint16_t(run)));
  }
}

inline void Exchange(MergeHead& a, MergeHead& b) { std::swap(a, b); }

// Lets head 1 sink to its place among heads 1..live.
inline void SiftHeads(Engine& e) {
  MergeHead* h = e.heads - 1;  // h[i] is head i
  const uint32_t n = e.live;
  const SortBefore before = e.before;
  uint32_t i = 1;
  while (2 * i <= n) {
    uint32_t c = 2 * i;
    if (c < n && !before(h[c].record, h[c + 1].record)) ++c;
    if (before(h[i].record, h[c].record)) break;
    Exchange(h[i], h[c]);
    i = c;
  }
}

bool StartGroup() {
  Engine& e = State();
  if (e.first >= e.newest) return false;
  e.last = std::min<uint32_t>(e.first + kMergeWays - 1, e.newest);
  const uint8_t n = uint8_t(e.last - e.first + 1);
  uint64_t total = 0;
  for (uint8_t k = 1; k <= n; ++k) {
    if (!OpenStream(k, uint16_t(e.first + k - 1))) return false;
    total += e.streams[k - 1].length;
  }
  if (!NextRunNumber(e.newest)) return false;
  e.lastRun = e.newest;
  e.finalGroup = uint32_t(e.first) + kMergeWays >= e.newest;
  if (!e.finalGroup) CreateWorkFile(e.newest, total);
  for (uint8_t k = 1; k <= n; ++k) {
    e.heads[k - 1] = {k, e.headBuffers[k - 1]};
    ReadStreamRecord(e, k, e.heads[k - 1].record);
  }
  e.live = n;
  // A plain exchange sort; equal records keep their places.
  for (uint8_t m = n; m >= 2; --m)
    for (uint8_t j = 0; j + 1 < m; ++j)
      if (e.before(e.heads[j + 1].record, e.heads[j].record)) Exchange(e.heads[j], e.heads[j + 1]);
  e.groupOpen = true;
  return true;
}

}  // namespace

uint32_t EmsUnallocatedPages() {
  uint16_t unallocated = 0, total = 0;
  if (Ems(ems::GetPageCounts(unallocated, total)) != ems::kStatusOk) return 65535;
  return unallocated;
}

bool EmsUsable() {
  if (!SortUseEms) return false;
  uint16_t handle = 0;
  if (dos::Open("EMMXXXX0", dos::kReadOnly, handle) != dos::kOk) return false;
  dos::Close(handle);
  return EmsUnallocatedPages() != 0;
}

bool SetUpEms() {
  Engine& e = State();
  e.emsActive = false;
  uint8_t* frame = nullptr;
  if (Ems(ems::GetPageFrame(frame)) != ems::kStatusOk || !frame) return true;
  e.emsTable = static_cast<EmsEntry*>(heap::GetMem(kEmsTableBytes));
  if (!e.emsTable) return false;
  e.frame = frame;
  e.emsCount = 0;
  e.emsActive = true;
  return true;
}

void ReleaseEms() {
  Engine& e = State();
  if (!e.emsTable) return;
  for (uint32_t k = 0; k < e.emsCount; ++k) {
    if (Ems(ems::ReleasePages(e.emsTable[k].handle)) != ems::kStatusOk) {
      Fail(SortEmsError);
      refusedHandles.push_back(e.emsTable[k].handle);
    }
  }
  e.emsCount = 0;
  heap::FreeMem(e.emsTable, kEmsTableBytes);
  e.emsTable = nullptr;
}

void ReleaseEmsAtProcessEnd() {
  Engine& e = State();
  // The table lives on the heap; a heap made anew since (as tests do) no
  // longer holds it.
  const auto* table = reinterpret_cast<const uint8_t*>(e.emsTable);
  if (e.emsActive && table && table >= heap::Base() && table + kEmsTableBytes <= heap::End()) {
    for (uint32_t k = 0; k < e.emsCount; ++k) ems::ReleasePages(e.emsTable[k].handle);
    e.emsCount = 0;
  }
  for (uint16_t handle : refusedHandles) ems::ReleasePages(handle);
  refusedHandles.clear();
}

void WriteRun(uint32_t count) {
  Engine& e = State();
  uint16_t run = e.lastRun;
  if (!NextRunNumber(run)) return;
  e.lastRun = run;
  CreateWorkFile(run, uint64_t(e.capacity) * e.recordSize);
  if (e.writer.kind != FileKind::kNone) {
    const uint32_t size = e.recordSize;
    if (e.outputBufferSize == 0) {
      for (uint32_t i = 1; i <= count && TransferOut(SlotOf(e, i), size); ++i) {
      }
    } else {
      uint8_t* out = e.outputBuffer;
      const uint32_t limit = e.outputBufferSize;
      const uint8_t* store = e.store;
      const uint32_t* table = e.table;
      uint32_t fill = e.outputFill;
      for (uint32_t i = 0; i < count; ++i) {
        if (fill + size > limit) {
          e.outputFill = fill;
          fill = 0;
          // On a failed write the rest of the run is lost; the code says so.
          if (!FlushOutput()) break;
        }
        CopyRecord(out + fill, store + table[i], size);
        fill += size;
      }
      e.outputFill = fill;
    }
  }
  FinishWorkFile();
}

void GetMergeBuffers() {
  Engine& e = State();
  for (uint8_t k = 0; k < kMergeWays; ++k) {
    if (e.inputBufferSize) {
      e.inputBuffers[k] = static_cast<uint8_t*>(heap::GetMem(e.inputBufferSize));
      if (!e.inputBuffers[k]) Fail(SortNoMemory);
    }
    e.headBuffers[k] = static_cast<uint8_t*>(heap::GetMem(e.recordSize));
    if (!e.headBuffers[k]) Fail(SortNoMemory);
  }
}

void FreeMergeBuffers() {
  Engine& e = State();
  for (uint8_t k = 0; k < kMergeWays; ++k) {
    heap::FreeMem(e.inputBuffers[k], e.inputBufferSize);
    heap::FreeMem(e.headBuffers[k], e.recordSize);
    e.inputBuffers[k] = e.headBuffers[k] = nullptr;
  }
}

void ResetMerge() {
  Engine& e = State();
  e.first = 1;
  e.last = 0;
  e.newest = e.lastRun;
  e.live = 0;
  e.finalGroup = e.groupOpen = e.mergeDone = false;
}

bool MergeGetRecord(void* record) {
  Engine& e = State();
  const uint32_t size = e.recordSize;
  do {
    if (!e.groupOpen && (!StartGroup() || e.error != SortOk)) {
      EraseGroupInputs();
      return false;
    }
    MergeHead& head = e.heads[0];
    if (e.finalGroup) CopyRecord(record, head.record, size);
    else PutWorkRecord(e, head.record);
    // The next record of the stream goes straight into head 1's buffer: when
    // the stream has ended, that buffer leaves the live heads unread.
    if (!ReadStreamRecord(e, head.stream, head.record)) {
      Exchange(e.heads[0], e.heads[e.live - 1]);
      if (--e.live == 0) {
        if (e.finalGroup) {
          e.mergeDone = true;
        } else {
          e.groupOpen = false;
          FinishWorkFile();
        }
        EraseGroupInputs();
        e.first = uint16_t(e.first + kMergeWays);
      }
    }
    SiftHeads(e);
  } while (!e.finalGroup && e.error == SortOk);
  return e.error == SortOk;
}

void CloseWorkFiles() {
  Engine& e = State();
  if (e.writer.kind == FileKind::kDisk) dos::Close(e.writer.handle);
  e.writer.kind = FileKind::kNone;
  if (!e.streams) return;
  for (uint8_t k = 0; k < kMergeWays; ++k) {
    if (e.streams[k].kind == FileKind::kDisk) dos::Close(e.streams[k].handle);
    e.streams[k].kind = FileKind::kNone;
  }
}

}  // namespace znr::sorting
