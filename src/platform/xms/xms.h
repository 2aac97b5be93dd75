// Extended memory: an in-process stand-in for the XMS driver.
//
// The driver is found the way a DOS program finds it: the multiplex
// interrupt 2Fh answers AX=4300h with 80h in AL when it is installed, and
// AX=4310h with its entry point. Every function is called through that entry
// with the function number in AH and answers as the driver does: AX=1 on
// success, AX=0 and an error code in BL on failure. Sized by ZNR_XMS_KB
// (0 means no driver).
//
// The extended memory is one shared-memory object of the driver's size that
// is never mapped into the program: moves copy into and out of it with the
// host's file calls, so a block's contents do not count as the program's
// resident memory. Memory once written stays in RAM with the driver (a
// freed block's pages serve the next block) until it is installed anew.
//
// Handle 0 in a move stands for conventional memory, which on the host is
// the run-time heap arena: its offset is the linear address counted from the
// arena's first byte. (A segment:offset pair, as under DOS, could not reach
// past the first megabyte, and the arena may be larger.)
#pragma once

#include <cstdint>

#include "platform/runtime/host_settings.h"

namespace znr::xms {

constexpr uint32_t kDefaultKb = rt::kDefaultXmsKb;
constexpr uint32_t kMaximumKb = rt::kMaximumXmsKb;  // sizes are 16-bit kilobyte counts
constexpr uint16_t kMaximumHandles = 32;

// Function numbers (AH).
constexpr uint8_t kQueryFree = 0x08;
constexpr uint8_t kAllocate = 0x09;
constexpr uint8_t kFree = 0x0A;
constexpr uint8_t kMove = 0x0B;

// Error codes (BL).
constexpr uint8_t kErrorNotImplemented = 0x80;
constexpr uint8_t kErrorGeneral = 0x8E;
constexpr uint8_t kErrorAllAllocated = 0xA0;
constexpr uint8_t kErrorNoHandles = 0xA1;
constexpr uint8_t kErrorInvalidHandle = 0xA2;
constexpr uint8_t kErrorInvalidSourceHandle = 0xA3;
constexpr uint8_t kErrorInvalidSourceOffset = 0xA4;
constexpr uint8_t kErrorInvalidDestinationHandle = 0xA5;
constexpr uint8_t kErrorInvalidDestinationOffset = 0xA6;
constexpr uint8_t kErrorInvalidLength = 0xA7;

// The registers of a driver call. dsSi points at a move structure (0Bh).
struct Registers {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t dx = 0;
  const uint8_t* dsSi = nullptr;
};
using Entry = void (*)(Registers& regs);

// The extended memory move structure, 16 bytes, little-endian:
//   0 4 length   4 2 source handle   6 4 source offset
//  10 2 destination handle   12 4 destination offset
constexpr uint32_t kMoveStructureSize = 16;
struct MoveStructure {
  uint32_t length = 0;  // bytes, must be even
  uint16_t sourceHandle = 0;
  uint32_t sourceOffset = 0;
  uint16_t destinationHandle = 0;
  uint32_t destinationOffset = 0;
};
void EncodeMoveStructure(const MoveStructure& move, uint8_t* bytes);
MoveStructure DecodeMoveStructure(const uint8_t* bytes);

// Installs the driver with the given size (0: no driver).
// Installing again drops every block of the previous driver; the size is
// held to kMaximumKb.
void Install(uint32_t kilobytes);

// Interrupt 2Fh, AX=4300h: the AL that the multiplex interrupt gives back
// (80h: a driver is installed).
uint8_t InstallationCheck();
// Interrupt 2Fh, AX=4310h: the driver's entry point (ES:BX); null when no
// driver answers.
Entry EntryPoint();

// Handles still allocated.
uint16_t OpenHandles();
// Every function is first shown to the gate, when one is set, with its kind
// (kAny for the functions of no other kind): a non-zero answer refuses the
// call with that error (AX=0, the error in BL), and the refused call changes
// nothing. None is set by default (the tests set one).
enum class Call { kQuery, kAllocate, kFree, kMove, kAny };
using CallGate = uint8_t (*)(Call call);
void SetCallGate(CallGate gate);
// Host memory of the extended memory that is held in RAM now, in bytes.
uint64_t ResidentBytes();

}  // namespace znr::xms
