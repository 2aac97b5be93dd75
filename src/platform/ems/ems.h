// Expanded memory: an in-process stand-in for the LIM EMS driver.
//
// Functions and status codes as the driver gives them (status in AH, 0 on
// success). The page frame is 64 KB: four physical pages of 16 KB, each
// showing the logical page last mapped into it, as bank switching does. While
// the driver is present, the device "EMMXXXX0" can be opened through the DOS
// services. Sized by ZNR_EMS_KB (0 means no driver).
//
// The expanded memory is one stretch of host memory of the driver's size; a
// logical page lives in one 16 KB slot of it for as long as its handle holds
// it. Mapping a page copies the slot into the frame and the page it replaces
// back into its slot (no host call); one page mapped into two physical pages
// shows one copy in both. Pages given back are dropped from memory at once.
#pragma once

#include <cstdint>

#include "platform/runtime/host_settings.h"

namespace znr::ems {

constexpr uint32_t kPageSize = 16384;
constexpr uint8_t kPhysicalPages = 4;
constexpr uint32_t kFrameSize = kPageSize * kPhysicalPages;
constexpr uint32_t kDefaultKb = rt::kDefaultEmsKb;
constexpr uint32_t kMaximumKb = rt::kMaximumEmsKb;  // the LIM 4.0 limit of 32 MB
constexpr uint16_t kMaximumHandles = 255;  // handle 0 belongs to the system

constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusSoftwareFailure = 0x80;
constexpr uint8_t kStatusInvalidHandle = 0x83;
constexpr uint8_t kStatusNoHandles = 0x85;
constexpr uint8_t kStatusMapContext = 0x86;
constexpr uint8_t kStatusNotEnoughPagesTotal = 0x87;
constexpr uint8_t kStatusNotEnoughPages = 0x88;
constexpr uint8_t kStatusZeroPages = 0x89;
constexpr uint8_t kStatusLogicalPageRange = 0x8A;
constexpr uint8_t kStatusPhysicalPageRange = 0x8B;
constexpr uint8_t kStatusMapSaved = 0x8D;
constexpr uint8_t kStatusNoSavedMap = 0x8E;

// Installs the driver with the given size (0: no driver).
// Installing again drops every handle of the previous driver; the size is
// rounded down to whole pages and held to kMaximumKb.
void Install(uint32_t kilobytes);
bool Present();  // the interrupt vector points at a driver

// Every function answers kStatusSoftwareFailure while no driver is present.
// 41h: the page frame (the address stands for the segment).
uint8_t GetPageFrame(uint8_t*& frame);
// 42h: unallocated and total pages.
uint8_t GetPageCounts(uint16_t& unallocated, uint16_t& total);
// 43h
uint8_t AllocatePages(uint16_t pages, uint16_t& handle);
// 44h: logical page of the handle into physical page 0..3. Logical page
// FFFFh unmaps the physical page.
uint8_t MapPage(uint8_t physicalPage, uint16_t logicalPage, uint16_t handle);
// 45h
uint8_t ReleasePages(uint16_t handle);
// 47h / 48h
uint8_t SavePageMap(uint16_t handle);
uint8_t RestorePageMap(uint16_t handle);

// Handles still allocated.
uint16_t OpenHandles();
// Every function is first shown to the gate, when one is set, with its kind
// (kAny for the functions of no other kind): a non-zero answer refuses the
// call with that status, and the refused call changes nothing. None is set
// by default (the tests set one).
enum class Call { kAllocate, kMap, kRelease, kAny };
using CallGate = uint8_t (*)(Call call);
void SetCallGate(CallGate gate);
// Host memory of the expanded memory that is held in RAM now, in bytes.
uint64_t ResidentBytes();

}  // namespace znr::ems
