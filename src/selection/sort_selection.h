// Sorts the selection file by volume label, through the sort engine.
#pragma once

#include <cstdint>

namespace znr {

// Rewrites the selection file in label order; ends the run on any failure.
void SortSelection();
// At a restart: sorts the selection file left by the earlier run when it is
// not in label order (the same sort, the same failure texts, and the file
// whole whatever fails); a file in order, missing or unreadable is left as
// it is.
void SortPendingSelection();

// The three procedures it hands to the engine.
void FeedSelection();
// True when the volume label of record a sorts strictly before that of b,
// both in their normalised form (NormalizeVolumeLabel): unsigned character
// codes of the 11 characters.
bool VolumeBefore(const void* a, const void* b);
void StoreSortedSelection();

// The engine's result code of the last sort.
uint8_t LastSortResult();

}  // namespace znr
