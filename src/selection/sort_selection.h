// Sorts the selection file by volume label, through the sort engine.
#pragma once

#include <cstdint>
#include <string>

namespace znr {

// Rewrites the selection file in label order; ends the run on any failure.
void SortSelection();
// At a restart: sorts the selection file left by the earlier run when it is
// not in label order (the same sort, the same failure texts, and the file
// whole whatever fails); a file in order, missing or unreadable is left as
// it is.
void SortPendingSelection();

// Where the sort's work files go: the root of C: when the user configured
// C: (ZNR_DRIVE_C); with the built-in C: (the host root, where an ordinary
// user may not write and runs in other directories would meet) the current
// directory, which is this run's own work directory.
std::string SortWorkDirectory();
// Whether C: is the user's (ZNR_DRIVE_C) and not the built-in host root,
// handed down by the set-up; the user's until then.
void SetSortWorkPlace(bool userDriveC);
// At the start of a run that owns its work directory: erases the sorted
// copy and the sort work files that a killed run left (the work files in
// the sort's work place only while no other run sorts there).
void EraseStaleSortFiles();

// The sorted copy of the selection file: written whole first, then renamed
// over the selection file.
constexpr const char* kSortedSelectionFileName = "ZNR$$SRT.DSK";

// The three procedures it hands to the engine.
void FeedSelection();
// True when the volume label of record a sorts strictly before that of b,
// both in their normalised form (NormalizeVolumeLabel): unsigned character
// codes of the 11 characters.
bool VolumeBefore(const void* a, const void* b);
void StoreSortedSelection();

}  // namespace znr
