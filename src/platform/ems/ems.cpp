#include "platform/ems/ems.h"


#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/hostio/host_io.h"
#include "platform/hostio/host_process.h"

namespace znr::ems {
namespace {

constexpr const char* kDeviceName = "EMMXXXX0";
constexpr int32_t kNoSlot = -1;
constexpr size_t kHugePage = 2 * 1024 * 1024;

struct Handle {
  bool used = false;
  std::vector<uint16_t> slots;  // logical page -> slot of the expanded memory
  bool mapSaved = false;
  std::array<int32_t, kPhysicalPages> savedMap{};
};

// The page frame is a small shared-memory object of four 16 KB pages (the
// frame pages) mapped at a fixed address; each physical page shows one frame
// page. A frame page holds a copy of the slot it stands for, taken when the
// slot is mapped and written back when the physical page gets another one,
// so bank switching costs two copies of 16 KB and no host call. A slot
// mapped into two physical pages at once makes both show the same frame
// page, which keeps a write through one visible in the other.
struct Driver {
  bool installed = false;
  uint16_t totalPages = 0;
  // The expanded memory: private memory in huge pages where the host has
  // them, slot s at s * 16 KB.
  uint8_t* memory = nullptr;
  void* mapping = nullptr;
  size_t mappingBytes = 0;
  std::vector<bool> holdsData;  // the slot was written since it was handed out
  std::vector<uint16_t> freeSlots;
  std::array<Handle, kMaximumHandles> handles;
  int frameFile = -1;  // reserved once for the whole process, with the frame
  uint8_t* frame = nullptr;  // what the program sees
  uint8_t* framePages = nullptr;  // the frame pages in their own order
  std::array<uint8_t, kPhysicalPages> shows{0, 1, 2, 3};  // physical page -> frame page
  std::array<int32_t, kPhysicalPages> copyOf{kNoSlot, kNoSlot, kNoSlot, kNoSlot};  // frame page -> slot
  CallGate gate = nullptr;
};

Driver& D() {
  static Driver d;
  return d;
}

uint8_t* Frame() {
  Driver& d = D();
  if (!d.frame) {
    d.frameFile = hostio::Calls().memfd_create("expanded-memory-frame", MFD_CLOEXEC);
    if (d.frameFile < 0 || hostio::Calls().ftruncate(d.frameFile, kFrameSize) != 0) std::abort();
    void* view = hostio::Calls().mmap(nullptr, kFrameSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, d.frameFile, 0);
    void* frame = hostio::Calls().mmap(nullptr, kFrameSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, d.frameFile, 0);
    if (view == MAP_FAILED || frame == MAP_FAILED) std::abort();
    d.framePages = static_cast<uint8_t*>(view);
    d.frame = static_cast<uint8_t*>(frame);
  }
  return d.frame;
}

uint8_t* FramePage(uint8_t f) { return D().framePages + size_t(f) * kPageSize; }
uint8_t* SlotBytes(int32_t slot) { return D().memory + size_t(slot) * kPageSize; }

int32_t Shown(uint8_t physicalPage) { return D().copyOf[D().shows[physicalPage]]; }

bool SharesFramePage(uint8_t physicalPage) {
  Driver& d = D();
  for (uint8_t q = 0; q < kPhysicalPages; ++q)
    if (q != physicalPage && d.shows[q] == d.shows[physicalPage]) return true;
  return false;
}

// Makes a physical page show a frame page (a host mapping: only when pages
// are shared or stop being shared).
bool ShowFramePage(uint8_t physicalPage, uint8_t f) {
  Driver& d = D();
  if (d.shows[physicalPage] == f) return true;
  void* p = hostio::Calls().mmap(d.frame + size_t(physicalPage) * kPageSize, kPageSize, PROT_READ | PROT_WRITE,
                 MAP_SHARED | MAP_FIXED | MAP_POPULATE, d.frameFile, off_t(f) * kPageSize);
  if (p == MAP_FAILED) return false;
  d.shows[physicalPage] = f;
  return true;
}

// The frame page's bytes go back to the slot it stands for.
void WriteBack(uint8_t f) {
  Driver& d = D();
  int32_t slot = d.copyOf[f];
  if (slot == kNoSlot) return;
  // A page only read since it came in needs no copy back.
  if (d.holdsData[size_t(slot)] && std::memcmp(SlotBytes(slot), FramePage(f), kPageSize) == 0) return;
  std::memcpy(SlotBytes(slot), FramePage(f), kPageSize);
  d.holdsData[size_t(slot)] = true;
}

// The frame page takes a copy of the slot (a slot never written reads as
// cleared memory), or clears for plain memory that belongs to no slot.
void TakeCopy(uint8_t f, int32_t slot) {
  Driver& d = D();
  if (slot != kNoSlot && d.holdsData[size_t(slot)]) std::memcpy(FramePage(f), SlotBytes(slot), kPageSize);
  else std::memset(FramePage(f), 0, kPageSize);
  d.copyOf[f] = slot;
}

// Shows a slot of the expanded memory in a physical page, or (kNoSlot) plain
// memory that belongs to no logical page.
bool ShowSlot(uint8_t physicalPage, int32_t slot) {
  Driver& d = D();
  if (slot != kNoSlot && Shown(physicalPage) == slot) return true;
  const bool shared = SharesFramePage(physicalPage);
  if (slot != kNoSlot) {
    for (uint8_t q = 0; q < kPhysicalPages; ++q) {
      if (q == physicalPage || Shown(q) != slot) continue;
      // Shown already: both physical pages show the one copy.
      if (!shared) {
        WriteBack(d.shows[physicalPage]);
        d.copyOf[d.shows[physicalPage]] = kNoSlot;
      }
      return ShowFramePage(physicalPage, d.shows[q]);
    }
  }
  if (shared) {
    // The frame page stays with the other physical pages; this one takes a
    // frame page that no physical page shows.
    uint8_t unused = 0;
    for (uint8_t f = 0; f < kPhysicalPages; ++f) {
      bool shown = false;
      for (uint8_t q = 0; q < kPhysicalPages; ++q) shown = shown || (q != physicalPage && d.shows[q] == f);
      if (!shown) unused = f;
    }
    if (!ShowFramePage(physicalPage, unused)) return false;
  } else {
    WriteBack(d.shows[physicalPage]);
  }
  TakeCopy(d.shows[physicalPage], slot);
  return true;
}

// Every frame page's bytes in their slots.
void WriteBackAll() {
  for (uint8_t f = 0; f < kPhysicalPages; ++f) WriteBack(f);
}

// Gives a slot's memory back to the host: it reads as cleared memory next.
void DropSlots(std::vector<uint16_t> slots) {
  Driver& d = D();
  std::sort(slots.begin(), slots.end());
  for (size_t i = 0; i < slots.size();) {
    size_t j = i + 1;
    while (j < slots.size() && slots[j] == slots[j - 1] + 1) ++j;  // one host call per run of slots
    madvise(SlotBytes(slots[i]), (j - i) * kPageSize, MADV_DONTNEED);
    for (size_t k = i; k < j; ++k) d.holdsData[slots[k]] = false;
    i = j;
  }
}

// The status a refusal of the gate gives the call, else 0.
uint8_t Gate(Call kind) { return D().gate ? D().gate(kind) : 0; }

Handle* Find(uint16_t handle) {
  Driver& d = D();
  if (handle == 0 || handle >= kMaximumHandles || !d.handles[handle].used) return nullptr;
  return &d.handles[handle];
}

void Uninstall() {
  Driver& d = D();
  if (!d.installed) return;
  for (uint8_t k = 0; k < kPhysicalPages; ++k) ShowFramePage(k, k);
  for (uint8_t f = 0; f < kPhysicalPages; ++f) {
    d.copyOf[f] = kNoSlot;
    std::memset(FramePage(f), 0, kPageSize);
  }
  for (auto& h : d.handles) h = Handle{};
  d.freeSlots.clear();
  d.holdsData.clear();
  hostio::Calls().munmap(d.mapping, d.mappingBytes);
  d.memory = nullptr;
  d.mapping = nullptr;
  d.totalPages = 0;
  d.installed = false;
  dos::UnregisterDevice(kDeviceName);
}
}  // namespace

void Install(uint32_t kilobytes) {
  Uninstall();
  Driver& d = D();
  uint32_t pages = (kilobytes < kMaximumKb ? kilobytes : kMaximumKb) / (kPageSize / 1024);
  if (pages == 0) return;
  Frame();
  // Room to start the memory on a huge-page boundary; only what is used is
  // ever in RAM.
  const size_t bytes = size_t(pages) * kPageSize;
  d.mappingBytes = bytes + kHugePage;
  void* p = hostio::Calls().mmap(nullptr, d.mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
  d.mapping = p;
  d.memory = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~uintptr_t(kHugePage - 1));
  // Huge pages where they fit whole into the memory (a hint only: the host
  // may keep to small pages).
  if (bytes >= kHugePage) madvise(d.memory, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
  d.holdsData.assign(pages, false);
  d.totalPages = uint16_t(pages);
  // Slots are handed out from the low end first.
  for (uint32_t s = pages; s > 0; --s) d.freeSlots.push_back(uint16_t(s - 1));
  d.installed = true;
  dos::RegisterDevice({kDeviceName, 0x80, 0xFF});
}

bool Present() { return D().installed; }

uint8_t GetPageFrame(uint8_t*& frame) {
  if (uint8_t refused = Gate(Call::kAny)) return refused;
  if (!Present()) return kStatusSoftwareFailure;
  frame = Frame();
  return kStatusOk;
}

uint8_t GetPageCounts(uint16_t& unallocated, uint16_t& total) {
  if (uint8_t refused = Gate(Call::kAny)) return refused;
  if (!Present()) return kStatusSoftwareFailure;
  unallocated = uint16_t(D().freeSlots.size());
  total = D().totalPages;
  return kStatusOk;
}

uint8_t AllocatePages(uint16_t pages, uint16_t& handle) {
  if (uint8_t refused = Gate(Call::kAllocate)) return refused;
  Driver& d = D();
  if (!d.installed) return kStatusSoftwareFailure;
  if (pages == 0) return kStatusZeroPages;
  if (pages > d.totalPages) return kStatusNotEnoughPagesTotal;
  if (pages > d.freeSlots.size()) return kStatusNotEnoughPages;
  uint16_t h = 1;
  while (h < kMaximumHandles && d.handles[h].used) ++h;
  if (h == kMaximumHandles) return kStatusNoHandles;
  Handle& entry = d.handles[h];
  entry = Handle{};
  entry.used = true;
  entry.slots.reserve(pages);
  for (uint16_t i = 0; i < pages; ++i) {
    entry.slots.push_back(d.freeSlots.back());
    d.freeSlots.pop_back();
  }
  handle = h;
  return kStatusOk;
}

uint8_t MapPage(uint8_t physicalPage, uint16_t logicalPage, uint16_t handle) {
  if (uint8_t refused = Gate(Call::kMap)) return refused;
  if (!Present()) return kStatusSoftwareFailure;
  Handle* h = Find(handle);
  if (!h) return kStatusInvalidHandle;
  if (physicalPage >= kPhysicalPages) return kStatusPhysicalPageRange;
  int32_t slot = kNoSlot;
  if (logicalPage != 0xFFFF) {
    if (logicalPage >= h->slots.size()) return kStatusLogicalPageRange;
    slot = h->slots[logicalPage];
  }
  return ShowSlot(physicalPage, slot) ? kStatusOk : kStatusSoftwareFailure;
}

uint8_t ReleasePages(uint16_t handle) {
  if (uint8_t refused = Gate(Call::kRelease)) return refused;
  Driver& d = D();
  if (!d.installed) return kStatusSoftwareFailure;
  Handle* h = Find(handle);
  if (!h) return kStatusInvalidHandle;
  if (h->mapSaved) return kStatusMapContext;
  // The pages' contents go. A physical page that shows one keeps what it
  // shows, as on the real hardware, but no longer stands for the slot.
  for (uint8_t f = 0; f < kPhysicalPages; ++f)
    if (d.copyOf[f] != kNoSlot && std::find(h->slots.begin(), h->slots.end(), uint16_t(d.copyOf[f])) != h->slots.end())
      d.copyOf[f] = kNoSlot;
  DropSlots(h->slots);
  for (uint16_t slot : h->slots) d.freeSlots.push_back(slot);
  *h = Handle{};
  return kStatusOk;
}

uint8_t SavePageMap(uint16_t handle) {
  if (uint8_t refused = Gate(Call::kAny)) return refused;
  if (!Present()) return kStatusSoftwareFailure;
  Handle* h = Find(handle);
  if (!h) return kStatusInvalidHandle;
  if (h->mapSaved) return kStatusMapSaved;
  for (uint8_t k = 0; k < kPhysicalPages; ++k) h->savedMap[k] = Shown(k);
  h->mapSaved = true;
  return kStatusOk;
}

uint8_t RestorePageMap(uint16_t handle) {
  if (uint8_t refused = Gate(Call::kAny)) return refused;
  if (!Present()) return kStatusSoftwareFailure;
  Handle* h = Find(handle);
  if (!h) return kStatusInvalidHandle;
  if (!h->mapSaved) return kStatusNoSavedMap;
  for (uint8_t k = 0; k < kPhysicalPages; ++k)
    if (!ShowSlot(k, h->savedMap[k])) return kStatusSoftwareFailure;
  h->mapSaved = false;
  return kStatusOk;
}

uint16_t OpenHandles() {
  uint16_t n = 0;
  for (auto& h : D().handles) n += h.used ? 1 : 0;
  return n;
}

void SetCallGate(CallGate gate) { D().gate = gate; }


uint64_t ResidentBytes() {
  Driver& d = D();
  if (!d.installed) return 0;
  WriteBackAll();
  const size_t bytes = size_t(d.totalPages) * kPageSize, hostPage = host::PageSize();
  std::vector<unsigned char> in((bytes + hostPage - 1) / hostPage);
  if (mincore(d.memory, bytes, in.data()) != 0) return 0;
  uint64_t resident = 0;
  for (unsigned char c : in) resident += (c & 1) ? hostPage : 0;
  return resident;
}

}  // namespace znr::ems
