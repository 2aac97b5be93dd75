#include "platform/ems/ems.h"

#include "platform/runtime/call_faults.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "platform/dos/dos.h"

namespace znr::ems {
namespace {

constexpr const char* kDeviceName = "EMMXXXX0";
constexpr int32_t kNoSlot = -1;

struct Handle {
  bool used = false;
  std::vector<uint16_t> slots;  // logical page -> slot of the memory object
  bool mapSaved = false;
  std::array<int32_t, kPhysicalPages> savedMap{};
};

struct Driver {
  bool installed = false;
  int memory = -1;  // the expanded memory: a shared-memory object
  uint16_t totalPages = 0;
  std::vector<uint16_t> freeSlots;
  std::array<Handle, kMaximumHandles> handles;
  std::array<int32_t, kPhysicalPages> mapped{kNoSlot, kNoSlot, kNoSlot, kNoSlot};
  uint8_t* frame = nullptr;  // reserved once for the whole process
  rt::CallFaults<4> faults;
};

Driver& D() {
  static Driver d;
  return d;
}

uint8_t* Frame() {
  Driver& d = D();
  if (!d.frame) {
    void* p = mmap(nullptr, kFrameSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    d.frame = static_cast<uint8_t*>(p);
  }
  return d.frame;
}

// Shows a slot of the expanded memory in a physical page, or (kNoSlot) plain
// memory that belongs to no logical page.
bool ShowSlot(uint8_t physicalPage, int32_t slot) {
  Driver& d = D();
  if (d.mapped[physicalPage] == slot) return true;
  uint8_t* at = Frame() + physicalPage * kPageSize;
  // The pages of a logical page are brought in with the mapping: a copy
  // through the frame then takes no page faults (about 15% off a swap).
  void* p = slot == kNoSlot
                ? mmap(at, kPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
                : mmap(at, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_POPULATE, d.memory,
                       off_t(slot) * kPageSize);
  if (p == MAP_FAILED) return false;
  d.mapped[physicalPage] = slot;
  return true;
}

// Counts one call of the kind and tells the status a pending refusal gives.
uint8_t Count(Call kind) { return D().faults.Count(size_t(kind)); }

Handle* Find(uint16_t handle) {
  Driver& d = D();
  if (handle == 0 || handle >= kMaximumHandles || !d.handles[handle].used) return nullptr;
  return &d.handles[handle];
}

void Uninstall() {
  Driver& d = D();
  if (!d.installed) return;
  for (uint8_t k = 0; k < kPhysicalPages; ++k) ShowSlot(k, kNoSlot);
  for (auto& h : d.handles) h = Handle{};
  d.freeSlots.clear();
  close(d.memory);
  d.memory = -1;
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
  int fd = memfd_create("expanded-memory", MFD_CLOEXEC);
  if (fd < 0) return;
  if (ftruncate(fd, off_t(pages) * kPageSize) != 0) {
    close(fd);
    return;
  }
  d.memory = fd;
  d.totalPages = uint16_t(pages);
  // Slots are handed out from the low end first.
  for (uint32_t s = pages; s > 0; --s) d.freeSlots.push_back(uint16_t(s - 1));
  d.installed = true;
  Frame();
  dos::RegisterDevice({kDeviceName, 0x80, 0xFF});
}

bool Present() { return D().installed; }

uint8_t GetPageFrame(uint8_t*& frame) {
  if (uint8_t refused = Count(Call::kAny)) return refused;
  if (!Present()) return kStatusSoftwareFailure;
  frame = Frame();
  return kStatusOk;
}

uint8_t GetPageCounts(uint16_t& unallocated, uint16_t& total) {
  if (uint8_t refused = Count(Call::kAny)) return refused;
  if (!Present()) return kStatusSoftwareFailure;
  unallocated = uint16_t(D().freeSlots.size());
  total = D().totalPages;
  return kStatusOk;
}

uint8_t AllocatePages(uint16_t pages, uint16_t& handle) {
  if (uint8_t refused = Count(Call::kAllocate)) return refused;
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
  if (uint8_t refused = Count(Call::kMap)) return refused;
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
  if (uint8_t refused = Count(Call::kRelease)) return refused;
  Driver& d = D();
  if (!d.installed) return kStatusSoftwareFailure;
  Handle* h = Find(handle);
  if (!h) return kStatusInvalidHandle;
  if (h->mapSaved) return kStatusMapContext;
  for (uint16_t slot : h->slots) {
    // The page's contents go; a physical page that shows it keeps showing
    // the (now unallocated) page, as on the real hardware.
    fallocate(d.memory, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(slot) * kPageSize, kPageSize);
    d.freeSlots.push_back(slot);
  }
  *h = Handle{};
  return kStatusOk;
}

uint8_t SavePageMap(uint16_t handle) {
  if (uint8_t refused = Count(Call::kAny)) return refused;
  if (!Present()) return kStatusSoftwareFailure;
  Handle* h = Find(handle);
  if (!h) return kStatusInvalidHandle;
  if (h->mapSaved) return kStatusMapSaved;
  h->savedMap = D().mapped;
  h->mapSaved = true;
  return kStatusOk;
}

uint8_t RestorePageMap(uint16_t handle) {
  if (uint8_t refused = Count(Call::kAny)) return refused;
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

void FailNth(Call call, uint32_t n, uint8_t status) { D().faults.FailNth(size_t(call), n, status); }

uint32_t CallCount(Call call) { return D().faults.Calls(size_t(call)); }

uint64_t ResidentBytes() { return D().installed ? rt::ResidentBytesOf(D().memory) : 0; }

}  // namespace znr::ems
