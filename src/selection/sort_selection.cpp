#include "selection/sort_selection.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/core/exit.h"
#include "app/core/run_settings.h"
#include "console/strings.h"
#include "platform/dos/dos.h"
#include "platform/heap/heap.h"
#include "platform/runtime/files.h"
#include "platform/runtime/work_lock.h"
#include "platform/terminal/console_device.h"
#include "selection/selection_record.h"
#include "selection/sort_engine.h"

namespace znr {
namespace {

// The selection file's one handle and record buffer while the sort runs.
rt::File selectionFile;
uint8_t selectionRecord[kSelectionRecordSize];
bool userDriveC = true;
bool sortedOutputWritten = false;

// The sorted records go to this file first and replace the selection file
// only once all of them are written: until then the selection file keeps the
// whole choice, unsorted, whatever happens to the run.
constexpr const char* kSortedFileName = kSortedSelectionFileName;

constexpr uint32_t kLabelOffset = 13;  // length byte, then up to 11 characters
constexpr uint32_t kLabelMax = 11;

// Each character as it stands in the normalised label: NUL as blank, upper
// case (the country case map above 127). Blanks fill a label to 11.
struct LabelCharacters {
  uint8_t normal[256];
  LabelCharacters() {
    for (int c = 0; c < 256; ++c) normal[c] = UpperChar(uint8_t(c));
    normal[0] = ' ';
  }
};
const LabelCharacters labelCharacters;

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
  // The labels compare as the removal pass and the mount check see them:
  // normalised, so that a diskette's records lie together whatever the case
  // or the padding of their labels. Characters beyond a label's length are
  // not looked at: there the label has blanks.
  const uint8_t* normal = labelCharacters.normal;
  for (uint32_t i = 0; i < kLabelMax; ++i) {
    const uint8_t ca = i < la ? normal[ka[1 + i]] : uint8_t(' ');
    const uint8_t cb = i < lb ? normal[kb[1 + i]] : uint8_t(' ');
    if (ca != cb) return ca < cb;
  }
  return false;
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
  rt::BufferWrites(selectionFile);
  while (GetRecord(selectionRecord)) {
    if (rt::WriteRecord(selectionFile, selectionRecord) != 0) {
      rt::Close(selectionFile);
      EraseFile(kSortedFileName);
      ExitWithMessage("Error on ZNR$$FIL.DSK file");
    }
  }
  // The close is what writes the last records.
  if (rt::Close(selectionFile) != 0) {
    EraseFile(kSortedFileName);
    ExitWithMessage("Error on ZNR$$FIL.DSK file");
  }
  sortedOutputWritten = true;
}

namespace {
// Sorts the selection file of count records (an upper bound for the engine).
// The work files of sorts that did not finish (a killed run): "STEMP" and
// a number, in the sort's work place. Called only while this run holds that
// place's lock, so no other run's sort can be using them.
void EraseSortWorkFiles(const std::string& place) {
  std::vector<std::string> names;
  dos::FindData found;
  const uint8_t any = dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive;
  for (uint16_t e = dos::FindFirst(place + "STEMP*", any, found); e == dos::kOk; e = dos::FindNext(found)) {
    const std::string& n = found.name;
    if (n.size() > 5 && n.find_first_not_of("0123456789", 5) == std::string::npos) names.push_back(n);
  }
  for (const std::string& n : names) EraseFile(place + n);
}

// Takes the lock of the sort's work place (none is needed where it is the
// run's own work directory, or where the place is no host directory), and
// erases the work files that earlier sorts left there. Without wait, false
// when another run holds the place (its files are left alone).
bool TakeSortWorkPlace(const std::string& place, rt::DirectoryLock& lock, bool wait) {
  std::string host, why;
  if (dos::HostPathOf(place.empty() ? "." : place, host) == dos::kOk) {
    rt::LockOutcome outcome = lock.Take(host, false, why);
    if (outcome == rt::LockOutcome::kHeldElsewhere) {
      if (!wait) return false;
      platform::Console().HostNotice("another ZNR run is sorting in " + place + " (" + host +
                                     "); this sort waits for it to finish");
      outcome = lock.Take(host, true, why);
    }
    if (outcome != rt::LockOutcome::kTaken) return false;
  }
  EraseSortWorkFiles(place);
  return true;
}

void SortSelectionFile(uint32_t count) {
  const std::string place = SortWorkDirectory();
  rt::DirectoryLock placeLock;
  TakeSortWorkPlace(place, placeLock, true);
  SortHeapLimit = int32_t(heap::MaxAvail()) - 5000;
  SortUseEms = true;
  sortedOutputWritten = false;
  const uint8_t sortResult = SortRecords(int32_t(count), kSelectionRecordSize, place, FeedSelection, VolumeBefore,
                                         StoreSortedSelection);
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
}  // namespace

std::string SortWorkDirectory() { return userDriveC ? std::string("C:\\") : std::string(); }

void SetSortWorkPlace(bool userC) { userDriveC = userC; }

void EraseStaleSortFiles() {
  // A sorted copy that never replaced the selection file.
  EraseFile(kSortedFileName);
  rt::DirectoryLock placeLock;
  TakeSortWorkPlace(SortWorkDirectory(), placeLock, false);
}

void SortSelection() { SortSelectionFile(Settings().selectedCount); }

void SortPendingSelection() {
  // The file as the earlier run left it: in catalog order when that run
  // stopped during the selection or before its sort was done. Resumed so,
  // a restart after a completed diskette would skip every diskette that
  // sorts below it.
  rt::Assign(selectionFile, kSelectionFileName);
  if (rt::Reset(selectionFile, kSelectionRecordSize) != 0) return;  // the overview reports it
  uint8_t previous[kSelectionRecordSize];
  uint32_t count = 0;
  bool inOrder = true;
  while (!rt::Eof(selectionFile)) {
    if (rt::ReadRecord(selectionFile, selectionRecord) != 0) {
      rt::Close(selectionFile);
      return;  // a damaged file is not sorted; the overview reports it
    }
    if (count > 0 && VolumeBefore(selectionRecord, previous)) inOrder = false;
    std::memcpy(previous, selectionRecord, kSelectionRecordSize);
    ++count;
  }
  rt::Close(selectionFile);
  if (!inOrder) SortSelectionFile(count);
}

}  // namespace znr
