#include "selection/sort_selection.h"

#include <cstring>

#include "app/core/exit.h"
#include "app/core/run_settings.h"
#include "platform/dos/dos.h"
#include "platform/heap/heap.h"
#include "platform/runtime/files.h"
#include "selection/selection_record.h"
#include "selection/sort_engine.h"

namespace znr {
namespace {

// The selection file's one handle and record buffer while the sort runs.
rt::File selectionFile;
uint8_t selectionRecord[kSelectionRecordSize];
uint8_t sortResult = SortOk;
bool sortedOutputWritten = false;

// The sorted records go to this file first and replace the selection file
// only once all of them are written: until then the selection file keeps the
// whole choice, unsorted, whatever happens to the run.
constexpr const char* kSortedFileName = "ZNR$$SRT.DSK";

constexpr uint32_t kLabelOffset = 13;  // length byte, then up to 11 characters
constexpr uint32_t kLabelMax = 11;

// The label characters as a big-endian number, so that comparing numbers
// compares the characters in order. The record is 25 bytes, so both loads
// stay inside it: bytes 14..21 and 21..24.
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

[[noreturn]] void FailWithOpenFile(const char* message) {
  rt::Close(selectionFile);
  ExitWithMessage(message);
}

}  // namespace

bool VolumeBefore(const void* a, const void* b) {
  const uint8_t* ka = static_cast<const uint8_t*>(a) + kLabelOffset;
  const uint8_t* kb = static_cast<const uint8_t*>(b) + kLabelOffset;
  const uint32_t la = ka[0] < kLabelMax ? ka[0] : kLabelMax;
  const uint32_t lb = kb[0] < kLabelMax ? kb[0] : kLabelMax;
  const uint32_t common = la < lb ? la : lb;
  // Characters beyond a label's length are not looked at: they are masked off.
  uint64_t wa = Load64(ka + 1), wb = Load64(kb + 1);
  if (common < 8) {
    uint64_t mask = common == 0 ? 0 : ~uint64_t(0) << (8 * (8 - common));
    wa &= mask;
    wb &= mask;
    if (wa != wb) return wa < wb;
    return la < lb;
  }
  if (wa != wb) return wa < wb;
  // Characters 8 to 11 (the load also takes character 8 again, already equal).
  uint32_t ta = Load32(ka + 8), tb = Load32(kb + 8);
  uint32_t mask = ~uint32_t(0) << (8 * (11 - common));
  ta &= mask;
  tb &= mask;
  if (ta != tb) return ta < tb;
  return la < lb;
}

void FeedSelection() {
  rt::Assign(selectionFile, kSelectionFileName);
  if (rt::Reset(selectionFile, kSelectionRecordSize) != 0) ExitWithMessage("Open error on ZNR$$FIL.DSK file");
  while (!rt::Eof(selectionFile)) {
    rt::ReadRecord(selectionFile, selectionRecord);  // no status is looked at
    if (!PutRecord(selectionRecord)) FailWithOpenFile("Error on ZNR$$FIL.DSK-element in sort-routine");
  }
  rt::Close(selectionFile);
}

void StoreSortedSelection() {
  rt::Assign(selectionFile, kSortedFileName);
  if (rt::Rewrite(selectionFile, kSelectionRecordSize) != 0) ExitWithMessage("Error on ZNR$$FIL.DSK file");
  while (GetRecord(selectionRecord)) {
    if (rt::WriteRecord(selectionFile, selectionRecord) != 0) {
      rt::Close(selectionFile);
      EraseFile(kSortedFileName);
      ExitWithMessage("Error on ZNR$$FIL.DSK file");
    }
  }
  // The close is what makes the last records reach the disk.
  if (rt::Close(selectionFile) != 0) {
    EraseFile(kSortedFileName);
    ExitWithMessage("Error on ZNR$$FIL.DSK file");
  }
  sortedOutputWritten = true;
}

void SortSelection() {
  SortHeapLimit = int32_t(heap::MaxAvail()) - 5000;
  SortUseEms = true;
  sortedOutputWritten = false;
  sortResult = SortRecords(int32_t(Settings().selectedCount), kSelectionRecordSize, "C:\\", FeedSelection,
                           VolumeBefore, StoreSortedSelection);
  if (sortResult != SortOk) {
    // A failure while the records came out leaves an incomplete sorted file;
    // the selection file is still whole.
    if (sortedOutputWritten) EraseFile(kSortedFileName);
    ExitWithMessage("Sort error on ZNR$$FIL.DSK");
  }
  if (sortedOutputWritten && dos::Rename(kSortedFileName, kSelectionFileName) != dos::kOk) {
    EraseFile(kSortedFileName);
    ExitWithMessage("Error on ZNR$$FIL.DSK file");
  }
}

uint8_t LastSortResult() { return sortResult; }

}  // namespace znr
