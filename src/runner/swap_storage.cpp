#include "runner/swap_storage.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "platform/ems/ems.h"
#include "platform/heap/heap.h"
#include "platform/runtime/exit_chain.h"
#include "platform/terminal/signals.h"
#include "runner/swap_exec.h"

namespace znr {

SwapSettings swapSettings;

namespace {
constexpr uint32_t kEmsBlock = ems::kPageSize;  // one page through physical page 0
constexpr uint32_t kFileBlock = 32768;
constexpr uint8_t kSwapFileAccess = 0x92;  // read and write, deny all, not inherited

SwapStorageState state;
rt::ExitProc previousExitProc = nullptr;

// The release at program end, then the exit procedure registered before.
void SwapStorageExitProc() {
  ReleaseSwapStorage();
  rt::SetExitProc(previousExitProc);
}

bool CallXms(uint8_t function, xms::Registers& regs) {
  if (!state.xmsDriver) return false;
  regs.ax = uint16_t(function << 8);
  state.xmsDriver(regs);
  return (regs.ax & 1) != 0;
}

bool MoveXms(const xms::MoveStructure& move) {
  xms::EncodeMoveStructure(move, state.moveStructure.data());
  xms::Registers regs;
  regs.dsSi = state.moveStructure.data();
  return CallXms(xms::kMove, regs) && regs.ax == 1;
}

// Offset of a conventional-memory address as the XMS driver takes it.
uint32_t ConventionalOffset(const uint8_t* address) { return uint32_t(address - heap::Base()); }

// The drive a swap file name lies on: its drive prefix, else the current drive.
char SwapDrive(const std::string& name) {
  int index = -1;
  if (dos::HasDrivePrefix(name, index)) return index < 0 ? name[0] : char('A' + index);
  return dos::CurrentDrive();
}

// Free bytes of a drive; an invalid drive has none.
int64_t FreeBytes(char letter) {
  if (letter < 'A' || letter > 'Z') return 0;
  dos::DiskFree free;
  if (dos::GetFreeSpace(uint8_t(letter - 'A' + 1), free) != dos::kOk) return 0;
  return free.FreeBytes();
}

bool SwapOutEms(uint8_t* image, uint32_t size) {
  uint16_t handle = state.memoryHandle;
  ems::SavePageMap(handle);
  uint32_t left = size;
  for (uint16_t page = 0; left > 0; ++page) {
    if (ems::MapPage(0, page, handle) != ems::kStatusOk) {
      ems::RestorePageMap(handle);
      return false;
    }
    uint32_t n = std::min(kEmsBlock, left);
    std::memcpy(state.emsPageFrame, image, n);
    image += n;
    left -= n;
  }
  state.emsSwapped = true;
  return true;
}

bool SwapOutXms(uint8_t* image, uint32_t size) {
  xms::MoveStructure move;
  // An odd image moves one byte beyond it; the block, in whole kilobytes, has room.
  move.length = (size + 1) & ~1u;
  move.sourceHandle = 0;
  move.sourceOffset = ConventionalOffset(image);
  move.destinationHandle = state.memoryHandle;
  move.destinationOffset = 0;
  if (!MoveXms(move)) return false;
  state.xmsSwapped = true;
  return true;
}

bool SwapOutFile(uint8_t* image, uint32_t size) {
  uint16_t handle = state.swapFileHandle;
  uint32_t position = 0;
  if (dos::Seek(handle, 0, 0, position) != dos::kOk) return false;
  uint32_t left = size;
  while (left > 0) {
    uint32_t n = std::min(kFileBlock, left), written = 0;
    if (dos::Write(handle, image, n, written) != dos::kOk || written != n) return false;
    image += n;
    left -= n;
  }
  // Closing a duplicate makes DOS write the file's buffers and directory
  // entry while the file stays open; it does not matter when it fails.
  uint16_t copy = 0;
  if (dos::Duplicate(handle, copy) == dos::kOk) dos::Close(copy);
  return true;
}

// The image cannot be brought back: nothing of the program can run any more.
[[noreturn]] void SwapInFailed() { rt::Terminate(1); }

void SwapInEms(uint8_t* image, uint32_t size) {
  uint16_t handle = state.memoryHandle;
  uint32_t left = size;
  for (uint16_t page = 0; left > 0; ++page) {
    if (ems::MapPage(0, page, handle) != ems::kStatusOk) SwapInFailed();
    uint32_t n = std::min(kEmsBlock, left);
    std::memcpy(image, state.emsPageFrame, n);
    image += n;
    left -= n;
  }
  ems::RestorePageMap(handle);
}

void SwapInXms(uint8_t* image, uint32_t size) {
  xms::MoveStructure move;
  move.length = (size + 1) & ~1u;
  move.sourceHandle = state.memoryHandle;
  move.sourceOffset = 0;
  move.destinationHandle = 0;
  move.destinationOffset = ConventionalOffset(image);
  if (!MoveXms(move)) SwapInFailed();
}

void SwapInFile(uint8_t* image, uint32_t size) {
  uint16_t handle = state.swapFileHandle;
  uint32_t position = 0;
  if (dos::Seek(handle, 0, 0, position) != dos::kOk) SwapInFailed();
  uint32_t left = size;
  while (left > 0) {
    uint32_t n = std::min(kFileBlock, left), got = 0;
    if (dos::Read(handle, image, n, got) != dos::kOk || got != n) SwapInFailed();
    image += n;
    left -= n;
  }
}
}  // namespace

const SwapStorageState& SwapStorage() { return state; }

void InitSwapStorage() {
  state.EmsInUse = state.FileInUse = state.XmsInUse = false;
  state.swapSize = 0;
  // Chained once, however often the runner is set up.
  if (rt::GetExitProc() != SwapStorageExitProc) {
    previousExitProc = rt::GetExitProc();
    rt::SetExitProc(SwapStorageExitProc);
  }
}

void DetectXmsDriver() {
  state.xmsDriver = nullptr;
  if (dos::kVersionMajor >= 3 && xms::InstallationCheck() == 0x80) state.xmsDriver = xms::EntryPoint();
}

bool EmsPresent() {
  if (!ems::Present()) return false;  // no handler behind interrupt 67h
  uint16_t handle = 0;
  if (dos::Open("EMMXXXX0", dos::kReadWrite, handle) != dos::kOk) return false;
  bool answer = false;
  uint16_t info = 0;
  uint8_t status = 0;
  if (dos::IoctlGetDeviceInfo(handle, info) == dos::kOk && (info & 0x80) != 0 &&
      dos::IoctlOutputStatus(handle, status) == dos::kOk && status != 0) {
    answer = true;
    uint16_t flags = 0;
    bool remoteTest = dos::kVersionMajor > 3 || (dos::kVersionMajor == 3 && dos::kVersionMinor >= 10);
    if (remoteTest && dos::IoctlHandleIsRemote(handle, flags) == dos::kOk && (flags & 0x8000) != 0) answer = false;
  }
  dos::Close(handle);
  return answer;
}

bool XmsPresent() { return state.xmsDriver != nullptr; }

bool XmsHasRoom(int32_t size) {
  if (swapSettings.EmsBeforeXms || !state.xmsDriver) return false;
  xms::Registers regs;
  regs.ax = uint16_t(xms::kQueryFree << 8);
  state.xmsDriver(regs);
  // The query gives the largest free block in AX; 0 means it failed.
  if (regs.ax == 0) return false;
  return regs.ax >= (int64_t(size) + 1023) / 1024;
}

bool AllocateSwapStorage(const uint8_t* heapTop, std::string_view swapFileName) {
  std::string name(swapFileName.substr(0, 79));
  if (state.EmsInUse || state.FileInUse || state.XmsInUse) return false;
  if (!heap::Ready()) return false;
  int64_t size = heapTop - heap::Base();
  if (size <= 0 || size > INT32_MAX) return false;
  state.swapSize = int32_t(size);

  if (swapSettings.UseEms && EmsPresent() && !XmsHasRoom(state.swapSize)) {
    uint8_t* frame = nullptr;
    if (ems::GetPageFrame(frame) != ems::kStatusOk) frame = nullptr;
    uint32_t pages = uint32_t((size + kEmsBlock - 1) / kEmsBlock);
    uint16_t handle = 0;
    if (frame && pages <= 0xFFFF && ems::AllocatePages(uint16_t(pages), handle) == ems::kStatusOk) {
      state.EmsInUse = true;
      state.emsPageFrame = frame;
      state.memoryHandle = handle;
      if (swapSettings.QuietMemorySwap) SetSwapMessages(false);
      return true;
    }
  }

  // Block sizes are 16-bit kilobyte counts: a larger image cannot go to XMS.
  uint32_t kilobytes = uint32_t((size + 1023) / 1024);
  if (swapSettings.UseXms && XmsPresent() && kilobytes <= 0xFFFF) {
    xms::Registers regs;
    regs.dx = uint16_t(kilobytes);
    if (CallXms(xms::kAllocate, regs)) {
      state.XmsInUse = true;
      state.memoryHandle = regs.dx;
      if (swapSettings.QuietMemorySwap) SetSwapMessages(false);
      return true;
    }
  }

  state.swapSize = 0;
  if (name.empty()) return false;
  state.swapFileName = name;
  char drive = SwapDrive(name);
  if ((swapSettings.SwapFileOnFloppy || !IsFloppyDrive(drive)) && FreeBytes(drive) > size) {
    uint16_t handle = 0;
    state.FileInUse = CreateSwapFile(handle);
    if (state.FileInUse) state.swapFileHandle = handle;
  }
  if (state.FileInUse) state.swapSize = int32_t(size);
  return state.FileInUse;
}

bool SwapOut(uint8_t* imageStart, uint32_t size) {
  state.emsSwapped = state.xmsSwapped = false;
  if (state.EmsInUse) return SwapOutEms(imageStart, size);
  if (state.XmsInUse) return SwapOutXms(imageStart, size);
  if (state.FileInUse) return SwapOutFile(imageStart, size);
  return false;
}

void SwapIn(uint8_t* imageStart, uint32_t size) {
  if (state.emsSwapped) SwapInEms(imageStart, size);
  else if (state.xmsSwapped) SwapInXms(imageStart, size);
  else SwapInFile(imageStart, size);
}

void ReleaseSwapStorage() {
  if (state.EmsInUse) {
    ems::ReleasePages(state.memoryHandle);
    state.EmsInUse = false;
  } else if (state.XmsInUse) {
    xms::Registers regs;
    regs.dx = state.memoryHandle;
    // A block the driver refuses to free stays held; the release at program
    // end tries again.
    if (CallXms(xms::kFree, regs)) state.XmsInUse = false;
  } else if (state.FileInUse) {
    DeleteSwapFile(state.swapFileHandle);
    state.FileInUse = false;
  }
  if (!state.EmsInUse && !state.XmsInUse && !state.FileInUse) state.swapSize = 0;
}

uint8_t DriveKind(char letter, char& standsFor) {
  standsFor = letter;
  int index = dos::DriveIndex(letter);
  if (index < 0) return 10;
  char up = char('A' + index);
  dos::DriveParameters p;
  if (dos::GetDriveParameters(uint8_t(up - 'A' + 1), p) != dos::kOk) {
    // A network drive has no parameter block; the host has no NetWare shell
    // whose drive flags could tell, so such a drive is simply not there.
    return 10;
  }
  if (p.driveNumber != up - 'A') {
    standsFor = char('A' + p.driveNumber);
    return 8;
  }
  if (p.fatCount == 1) return 7;
  uint8_t media = p.mediaDescriptor;
  if (media == 0xF8) return 6;
  if (media >= 0xFC && p.fatSectors != 2) return 5;
  if (media >= 0xF9) {
    switch (p.highestCluster) {
      case 355: return 0;
      case 714:
      case 1423: return 1;
      case 2372: return 2;
      default: return 4;
    }
  }
  if (media == 0xF0 && p.highestCluster == 2848) return 3;
  return 9;
}

bool IsFloppyDrive(char letter) {
  char other = letter;
  uint8_t kind = DriveKind(letter, other);
  // A chain of substituted drives ends after at most one hop per letter.
  for (int hops = 0; kind == 8 && hops < 26; ++hops) kind = DriveKind(other, other);
  return kind <= 4;
}

bool CreateSwapFile(uint16_t& handle) {
  const std::string& name = state.swapFileName;
  // Lets an old read-only, hidden or system swap file be replaced.
  dos::SetAttributes(name, 0);
  uint16_t h = 0;
  uint8_t attr = swapSettings.HiddenSwapFile ? uint8_t(dos::kAttrHidden | dos::kAttrSystem) : uint8_t(0);
  // No later run uses a swap file: a signal that ends the process while
  // the file is held erases it (a kill that cannot be caught leaves it to
  // the next run in this directory). Set before the file is made, so that
  // no signal falls between its creation and the erase being known.
  std::string host;
  if (dos::HostPathOf(name, host) == dos::kOk) platform::SetEmergencyErase(host.c_str());
  auto failed = [] {
    platform::SetEmergencyErase(nullptr);
    return false;
  };
  if (dos::Create(name, attr, h) != dos::kOk) return failed();
  // Opened again without inheritance, so the child does not get the handle.
  if (dos::Close(h) != dos::kOk) return failed();
  if (dos::Open(name, kSwapFileAccess, h) != dos::kOk) return failed();
  handle = h;
  // The name as the host now holds it (the lookup above may have given the
  // form for a new file).
  if (dos::HostPathOf(name, host) == dos::kOk) platform::SetEmergencyErase(host.c_str());
  return true;
}

void DeleteSwapFile(uint16_t handle) {
  platform::SetEmergencyErase(nullptr);
  dos::Close(handle);
  dos::SetAttributes(state.swapFileName, 0);
  dos::Erase(state.swapFileName);
}

}  // namespace znr
