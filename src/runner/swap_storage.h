// Swap storage: where the memory image waits while a child program runs.
//
// For each call of SwapExec one medium is chosen, in a fixed order of
// preference: expanded memory, extended memory, a swap file on a drive that
// is not a diskette drive. All of this module's state lies outside the
// run-time heap, so it stays in place while the image is away.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/xms/xms.h"

namespace znr {

struct SwapSettings {
  bool UseEms = true;            // expanded memory may be used
  bool QuietMemorySwap = true;   // no swap messages once the image is bound for EMS or XMS
  bool SwapFileOnFloppy = false; // a swap file may lie on a diskette drive
  bool HiddenSwapFile = true;    // the swap file gets the hidden and system attributes
  bool UseXms = false;           // extended memory may be used (switched on at start-up)
  bool EmsBeforeXms = true;      // when off, XMS goes first whenever its largest block holds the image
};
extern SwapSettings swapSettings;

struct SwapStorageState {
  int32_t swapSize = 0;  // bytes of the image, 0 when idle
  bool EmsInUse = false;
  bool FileInUse = false;
  bool XmsInUse = false;
  uint16_t memoryHandle = 0;         // the EMS or XMS handle of the medium in use
  uint8_t* emsPageFrame = nullptr;   // stands for the page frame segment
  uint16_t swapFileHandle = 0;
  std::string swapFileName;          // at most 79 characters
  xms::Entry xmsDriver = nullptr;    // found once at start-up
  // What the copy routines keep between the swap-out and the swap-in: the
  // medium the image went to, and the XMS move structure (outside the heap).
  bool emsSwapped = false;
  bool xmsSwapped = false;
  std::array<uint8_t, xms::kMoveStructureSize> moveStructure{};
};
const SwapStorageState& SwapStorage();

// Start-up: nothing held, and ReleaseSwapStorage chained into the exit
// procedures (it runs at program end, then the procedure registered before).
void InitSwapStorage();
// Start-up: the XMS driver's entry point, or null when there is no driver.
void DetectXmsDriver();

// heapTop: the first byte above the heap in use; the image runs from the
// swap marker (the heap's base) up to it. False when nothing could be had,
// or when storage is still held.
bool AllocateSwapStorage(const uint8_t* heapTop, std::string_view swapFileName);
// Copies the image to the storage in use; false when abandoned (the image is
// untouched and the storage stays allocated).
bool SwapOut(uint8_t* imageStart, uint32_t size);
// Copies the image back from the storage that SwapOut used. Any failure ends
// the process at once with exit code 1, running no exit procedure.
void SwapIn(uint8_t* imageStart, uint32_t size);
void ReleaseSwapStorage();

bool EmsPresent();
bool XmsPresent();
bool XmsHasRoom(int32_t size);

// Drive kinds from the drive parameter block: 0 to 4 are the diskette
// kinds, 6 a fixed disk, 8 a letter that stands for another drive (its
// letter is handed back in standsFor), 10 no such drive, 11 a network drive;
// 5, 7 and 9 are other drives.
uint8_t DriveKind(char letter, char& standsFor);
bool IsFloppyDrive(char letter);

// Creates the stored swap file name anew; the handle is not inherited by
// child programs.
bool CreateSwapFile(uint16_t& handle);
void DeleteSwapFile(uint16_t handle);

}  // namespace znr
