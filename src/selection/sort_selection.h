// Sorts the selection file by volume label, through the sort engine.
#pragma once

#include <cstdint>

namespace znr {

// Rewrites the selection file in label order; ends the run on any failure.
void SortSelection();

// The three procedures it hands to the engine.
void FeedSelection();
// True when the volume label of record a sorts strictly before that of b:
// unsigned character codes over the shorter length, then the shorter first.
bool VolumeBefore(const void* a, const void* b);
void StoreSortedSelection();

// The engine's result code of the last sort.
uint8_t LastSortResult();

}  // namespace znr
