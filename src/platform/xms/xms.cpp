/*
 * Serves XMS calls from one static Driver: a memory file holds the contents, a map the free
 * ranges, and an array the blocks by handle. A call enters at Dispatch, passes the gate and the
 * installed check, and goes to the handler for its function number, which answers in the same
 * registers. Allocate and Free only change the books; Move alone touches contents, after Locate
 * has checked both ends. Install must have succeeded before EntryPoint gives an address.
 */
#include "platform/xms/xms.h"


#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/heap/heap.h"
#include "platform/hostio/host_io.h"

namespace znr::xms {
namespace {

struct Block {
  bool used = false;
  uint32_t startKb = 0;
  uint32_t sizeKb = 0;
};

// While installed, the free ranges and the used blocks together cover 0 to totalKb without
// overlap, and no two free ranges touch. Slot 0 of blocks is never marked used, as Allocate starts
// at 1.
struct Driver {
  bool installed = false;
  int memory = -1;  // the extended memory: a shared-memory object
  uint32_t totalKb = 0;
  std::map<uint32_t, uint32_t> freeKb;  // start -> length, in kilobytes
  std::array<Block, kMaximumHandles + 1> blocks{};  // handle 0 is conventional memory
  CallGate gate = nullptr;
};

Driver& D() {
  static Driver d;
  return d;
}

uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t ReadLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void WriteLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The error a refusal of the gate gives the call, else 0.
uint8_t Gate(Call kind) { return D().gate ? D().gate(kind) : 0; }

// Bytes of a host memory object that are in RAM (0 when it cannot be told).
uint64_t ResidentBytesOf(int fd) {
  struct stat st {};
  if (fd < 0 || hostio::Calls().fstat(fd, &st) != 0) return 0;
  // st_blocks counts units of 512 bytes whatever the file system's block size, so 8 means 4096
  // bytes.
  return uint64_t(st.st_blocks) * 512;
}

void Fail(Registers& regs, uint8_t error) {
  regs.ax = 0;
  // Only BL takes the error and BH is kept: BX 1234h with error A2h becomes 12A2h.
  regs.bx = uint16_t((regs.bx & 0xFF00) | error);
}

Block* Find(uint16_t handle) {
  Driver& d = D();
  // Handle 0 is refused here, so it cannot be freed; Locate deals with it before calling this.
  if (handle == 0 || handle > kMaximumHandles || !d.blocks[handle].used) return nullptr;
  return &d.blocks[handle];
}

// Joins the range with free neighbours on both sides. With 0-10 and 30-40 free, giving back start
// 10, size 20 first joins the lower one (start 0, size 30), then the upper one, and leaves the
// single entry 0 -> 40. Blocks of size 0 own no range and must not enter the map.
void GiveBack(uint32_t start, uint32_t size) {
  if (size == 0) return;
  Driver& d = D();
  // The memory stays with the driver, as a machine's RAM stays with it: the
  // next block placed there needs no fresh host pages.
  auto next = d.freeKb.lower_bound(start);
  if (next != d.freeKb.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      start = prev->first;
      size += prev->second;
      d.freeKb.erase(prev);
    }
  }
  next = d.freeKb.lower_bound(start);
  if (next != d.freeKb.end() && start + size == next->first) {
    size += next->second;
    d.freeKb.erase(next);
  }
  d.freeKb[start] = size;
}

// The gate stays set. Clearing the blocks makes every handle of the former driver invalid.
void Uninstall() {
  Driver& d = D();
  if (!d.installed) return;
  hostio::Calls().close(d.memory);
  d.memory = -1;
  d.totalKb = 0;
  d.freeKb.clear();
  d.blocks.fill(Block{});
  d.installed = false;
}

void QueryFree(Registers& regs) {
  uint32_t largest = 0, total = 0;
  for (auto& [start, size] : D().freeKb) {
    largest = size > largest ? size : largest;
    total += size;
  }
  if (largest == 0) {
    regs.dx = 0;
    Fail(regs, kErrorAllAllocated);
    return;
  }
  // Free ranges of 64 and 300 KB give AX=300, the largest single block, and DX=364, the sum. The
  // cap in Install keeps both within 16 bits.
  regs.ax = uint16_t(largest);
  regs.dx = uint16_t(total);
}

void Allocate(Registers& regs) {
  Driver& d = D();
  uint16_t handle = 1;
  while (handle <= kMaximumHandles && d.blocks[handle].used) ++handle;
  if (handle > kMaximumHandles) return Fail(regs, kErrorNoHandles);
  uint32_t want = regs.dx;
  Block block;
  block.used = true;
  // A request for 0 KB is valid: it uses up a handle but no memory, and works even when nothing is
  // free.
  if (want > 0) {
    auto it = d.freeKb.begin();  // first fit, low end first
    while (it != d.freeKb.end() && it->second < want) ++it;
    if (it == d.freeKb.end()) return Fail(regs, kErrorAllAllocated);
    block.startKb = it->first;
    block.sizeKb = want;
    // With 64 KB free at 0 and 300 KB free at 200, a request for 100 skips the first range, takes
    // 200-300 and leaves 200 KB free at 300.
    uint32_t rest = it->second - want;
    d.freeKb.erase(it);
    if (rest) d.freeKb[block.startKb + want] = rest;
  }
  // Stored only after both refusals are behind, so a failed call uses up no handle.
  d.blocks[handle] = block;
  regs.ax = 1;
  regs.dx = handle;
}

void Free(Registers& regs) {
  Block* block = Find(regs.dx);
  if (!block) return Fail(regs, kErrorInvalidHandle);
  // The range goes back before the block is cleared, since clearing wipes its start and size.
  GiveBack(block->startKb, block->sizeKb);
  *block = Block{};
  regs.ax = 1;
}

// A place a move reads from or writes to: conventional memory (an address
// in the arena) or an offset in the extended memory object.
struct Place {
  uint8_t* conventional = nullptr;
  off_t extended = 0;
};

// Checks a handle and offset for a move of length bytes; 0 when valid.
uint8_t Locate(uint16_t handle, uint32_t offset, uint32_t length, bool source, Place& place) {
  uint8_t badHandle = source ? kErrorInvalidSourceHandle : kErrorInvalidDestinationHandle;
  uint8_t badOffset = source ? kErrorInvalidSourceOffset : kErrorInvalidDestinationOffset;
  // Summed in 64 bits: offset FFFFFFFFh with length 2 would wrap to 1 in 32 bits and pass the
  // check. An end exactly at the block's size is valid.
  uint64_t end = uint64_t(offset) + length;
  if (handle == 0) {
    if (!heap::Ready()) return badHandle;
    if (end > heap::ArenaSize()) return badOffset;
    place.conventional = heap::Base() + offset;
    return 0;
  }
  Block* block = Find(handle);
  if (!block) return badHandle;
  if (end > uint64_t(block->sizeKb) * 1024) return badOffset;
  // Blocks are placed in kilobytes, offsets count bytes: a block at 64 KB with offset 512 gives
  // 66048.
  place.extended = off_t(block->startKb) * 1024 + offset;
  return 0;
}

// Moves length bytes between memory and the extended memory at an offset,
// in as many host calls as it takes.
template <typename Transfer>
bool MoveAll(Transfer transfer, uint8_t* memory, off_t extended, uint32_t length) {
  while (length > 0) {
    ssize_t n = transfer(D().memory, memory, length, extended);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure, because the loop would make no progress and never end.
    if (n <= 0) return false;
    memory += n;
    extended += n;
    length -= uint32_t(n);
  }
  return true;
}

bool WriteExtended(const uint8_t* from, off_t to, uint32_t length) {
  auto write = [](int fd, uint8_t* p, size_t n, off_t at) { return hostio::Calls().pwrite(fd, p, n, at); };
  // MoveAll takes a writable pointer for both directions; pwrite only reads from it.
  return MoveAll(write, const_cast<uint8_t*>(from), to, length);
}

bool ReadExtended(off_t from, uint8_t* to, uint32_t length) {
  auto read = [](int fd, uint8_t* p, size_t n, off_t at) { return hostio::Calls().pread(fd, p, n, at); };
  return MoveAll(read, to, from, length);
}

void Move(Registers& regs) {
  if (!regs.dsSi) return Fail(regs, kErrorGeneral);
  MoveStructure m = DecodeMoveStructure(regs.dsSi);
  if (m.length % 2 != 0) return Fail(regs, kErrorInvalidLength);
  Place from, to;
  if (uint8_t e = Locate(m.sourceHandle, m.sourceOffset, m.length, true, from)) return Fail(regs, e);
  if (uint8_t e = Locate(m.destinationHandle, m.destinationOffset, m.length, false, to)) return Fail(regs, e);
  bool ok = true;
  // Nothing to copy, but both handles and offsets have been checked, so a bad one still fails at
  // length 0.
  if (m.length == 0) {
  } else if (from.conventional && to.conventional) {
    // Both ranges lie in the same arena and may overlap, which memcpy does not allow.
    std::memmove(to.conventional, from.conventional, m.length);
  } else if (from.conventional) {
    ok = WriteExtended(from.conventional, to.extended, m.length);
  } else if (to.conventional) {
    ok = ReadExtended(from.extended, to.conventional, m.length);
  } else {
    std::vector<uint8_t> bounce(m.length);  // the two ranges may overlap
    // The whole source is read before the first write, so a failed read leaves the destination
    // unchanged.
    ok = ReadExtended(from.extended, bounce.data(), m.length) &&
         WriteExtended(bounce.data(), to.extended, m.length);
  }
  if (!ok) return Fail(regs, kErrorGeneral);
  regs.ax = 1;
}

// The driver's entry point.
void Dispatch(Registers& regs) {
  uint8_t function = uint8_t(regs.ax >> 8);
  Call kind = function == kQueryFree ? Call::kQuery
              : function == kAllocate ? Call::kAllocate
              : function == kFree     ? Call::kFree
              : function == kMove     ? Call::kMove
                                      : Call::kAny;
  // The gate comes before the installed check, so its error wins even when there is no driver.
  if (uint8_t refused = Gate(kind)) {
    // QueryFree also gives DX=0 when it fails, so a refused query looks the same to the caller.
    if (kind == Call::kQuery) regs.dx = 0;
    return Fail(regs, refused);
  }
  // An entry point fetched earlier can still be called after the driver was removed.
  if (!D().installed) return Fail(regs, kErrorGeneral);
  switch (function) {
    case kQueryFree: return QueryFree(regs);
    case kAllocate: return Allocate(regs);
    case kFree: return Free(regs);
    case kMove: return Move(regs);
    default: return Fail(regs, kErrorNotImplemented);
  }
}
}  // namespace

// Written byte by byte, because the 32-bit offsets stand at 6 and 12 without the padding a C++
// struct may have. The buffer must hold kMoveStructureSize bytes.
void EncodeMoveStructure(const MoveStructure& move, uint8_t* bytes) {
  WriteLe32(bytes + 0, move.length);
  WriteLe16(bytes + 4, move.sourceHandle);
  WriteLe32(bytes + 6, move.sourceOffset);
  WriteLe16(bytes + 10, move.destinationHandle);
  WriteLe32(bytes + 12, move.destinationOffset);
}

MoveStructure DecodeMoveStructure(const uint8_t* bytes) {
  MoveStructure m;
  m.length = ReadLe32(bytes + 0);
  m.sourceHandle = ReadLe16(bytes + 4);
  m.sourceOffset = ReadLe32(bytes + 6);
  m.destinationHandle = ReadLe16(bytes + 10);
  m.destinationOffset = ReadLe32(bytes + 12);
  return m;
}

void Install(uint32_t kilobytes) {
  // Runs first in every case, so size 0 or a failed host call below leaves no driver at all, not
  // the former one.
  Uninstall();
  Driver& d = D();
  uint32_t kb = kilobytes < kMaximumKb ? kilobytes : kMaximumKb;
  if (kb == 0) return;
  int fd = hostio::Calls().memfd_create("extended-memory", MFD_CLOEXEC);
  if (fd < 0) return;
  // Sets only the length; the host gives pages to the memory file as they are written.
  if (hostio::Calls().ftruncate(fd, off_t(kb) * 1024) != 0) {
    hostio::Calls().close(fd);
    return;
  }
  d.memory = fd;
  d.totalKb = kb;
  // All memory starts as one free range, from which Allocate cuts its blocks.
  d.freeKb[0] = kb;
  d.installed = true;
}

uint8_t InstallationCheck() { return D().installed ? 0x80 : 0x00; }
Entry EntryPoint() { return D().installed ? &Dispatch : nullptr; }

uint16_t OpenHandles() {
  uint16_t n = 0;
  for (auto& b : D().blocks) n += b.used ? 1 : 0;
  return n;
}

void SetCallGate(CallGate gate) { D().gate = gate; }


uint64_t ResidentBytes() { return D().installed ? ResidentBytesOf(D().memory) : 0; }

}  // namespace znr::xms
