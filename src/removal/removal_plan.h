// Which diskettes the removal pass will ask for, in its order: the plan that
// the progress notices count against and that the planning companion shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "selection/selection_record.h"

namespace znr {

struct DiskettePlan {
  std::string label;   // normalised, 11 characters
  uint32_t files = 0;  // records the pass will try on it
};

// The restart skip of the removal pass: a record whose normalised label
// compares less than or equal to the restart volume lies on a diskette that
// was completed before. An empty restart volume skips nothing.
bool CompletedBeforeRestart(const std::string& normalisedLabel, const std::string& restartVolume);

// Reads the selection file as the removal pass does and gives one entry per
// group of consecutive records of one normalised label that the pass will
// ask for, after the restart skip (restartVolume as in the run settings; the
// first-volume marker skips nothing). Each record that the pass will try is
// also handed to `each`, with the index of its diskette, when given.
// False when the file cannot be opened or a record cannot be read; `out` is
// then left as it was.
bool PlanRemoval(const std::string& restartVolume, std::vector<DiskettePlan>& out,
                 const std::function<void(const SelectionRecord&, size_t)>& each = {});

}  // namespace znr
