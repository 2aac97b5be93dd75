// DOS file-operation faults, numbering and listing for tests: a watcher of
// the DOS layer that numbers every file operation of the process, can fail
// one of them and can list each in a file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/dos_types.h"

namespace znr::faults {

// When the count reaches failAt, that operation fails with the error (a
// write instead stores half its bytes and reports them, as on a full disk,
// when shortWrite is set).
struct DosFaultPlan {
  uint64_t failAt = 0;  // 0: never
  uint16_t error = dos::kGeneralFailure;
  bool shortWrite = false;
};
void SetDosFaultPlan(const DosFaultPlan& plan);
// Writes every operation from now on to the file, a line each: its number,
// its kind and its path or handle. An empty path stops the listing.
void SetDosTrace(const std::string& path);
// The file operations numbered so far (the numbering starts with the first
// call of any of these).
uint64_t DosOperationCount();
void ResetDosOperationCount();

}  // namespace znr::faults
