// Three nets under the deletion row, all off unless the environment asks:
//
// ZNR_VERIFY=1: a file is erased only when the diskette's copy has the size
// and date of its catalog record (the record found in the chosen database
// by volume label and name); a file whose name the database holds twice
// for that label is kept too. The chosen records are indexed once, before
// the removal pass, so a file costs one lookup.
//
// ZNR_MIN_COPIES=N: a file is erased only when the chosen database lists it
// (the same name, size and whole date code as its own record) on at least N
// other diskettes whose copy this run keeps, i.e. not in the selection.
// Labels differing only in case or padding are the same diskette. The
// copies are counted in the same index pass as the verify net's records.
//
// ZNR_QUARANTINE=DIR: before the erase the file is copied into DIR (see
// quarantine.h), and the copy has reached the disk before the erase starts;
// a file that cannot be copied is kept.
//
// A file kept by a net shows "ERROR" on its row; the deletion row gives the
// reason to the host notice row and the journal.
#pragma once

#include <cstdint>
#include <string>

#include "selection/selection_record.h"

namespace znr {

// The nets the host settings ask for (ZNR_VERIFY, ZNR_MIN_COPIES,
// ZNR_QUARANTINE), handed down by the set-up; all off until then.
struct SafetyNetSettings {
  bool verify = false;
  uint32_t minCopies = 0;  // 0: copies are not counted
  std::string quarantine;  // host directory; empty: no copies
};
void SetSafetyNetSettings(const SafetyNetSettings& settings);

// Before the removal pass: takes the nets handed down and, with verify or
// copies on, indexes the catalog records of the files in the selection file
// (and with copies on, their records on the other diskettes).
void PrepareSafetyNets();

// Before the erase of a chosen file from the mounted diskette: true when it
// may be erased (verified, enough copies elsewhere, copied into the
// quarantine, as far as the nets are on; checked in that order); false
// with the reason otherwise.
bool PassSafetyNets(const SelectionRecord& record, std::string& reason);

}  // namespace znr
