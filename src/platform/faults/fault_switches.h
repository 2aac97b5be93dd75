// The developers' fault switches, for tests of the whole program. This
// library is built and linked into znr and the companions that write
// (znrundo, znrplan) only in builds configured with the tests; a build
// configured without them answers none of these variables.
//
//   ZNR_FAULT_DOS=n[:error[:short]]  the n-th DOS file operation fails with
//                                    the DOS error (default 31); "short"
//                                    stores half a write instead
//   ZNR_FAULT_EMS=n, ZNR_FAULT_XMS=n  the driver refuses its n-th call
//   ZNR_FAULT_BLOCK_WRITE=n          the n-th block write to a FAT drive fails
//   ZNR_FAULT_BLOCK_STOP=n           the process is killed right after it
//   ZNR_FAULT_HOST_WRITE=n:END[:short]  the n-th host write to a file whose
//                                    path ends in END finds the disk full;
//                                    "short" stores half of it first
//   ZNR_TRACE_DOS=file               every DOS file operation is listed there
//   ZNR_OPCOUNT_FILE=file            the counts of those operations are
//                                    written there at the end
#pragma once

#include "platform/dos/dos.h"

namespace znr::faults {

// Sets the fault plans, trace and count file from the environment; to be
// called once the host layers are up (their set-up clears every plan).
void ApplyFaultSwitches(const dos::Environment& environment);

}  // namespace znr::faults
