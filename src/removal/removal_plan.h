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

// The restart volume as the pass applies it: the label of the restart file
// normalised (so a line without its trailing blanks, or in lower case,
// still names its diskette); empty, which skips nothing, for the
// first-volume marker and for a label that names no diskette of the
// selection file (a damaged or foreign restart file would otherwise skip
// diskettes that were never done). A selection file that cannot be read
// leaves the label as it is: the pass then reports the file.
std::string RestartSkipVolume(const std::string& restartVolume);

// Reads the selection file as the removal pass does and gives one entry per
// diskette that the pass will ask for, in label order (a file left out of
// order is sorted before a restart resumes it), after the restart skip of
// RestartSkipVolume (restartVolume as in the run settings). Each record that the pass will try is
// also handed to `each`, with the index of its diskette, when given.
// False when the file cannot be opened or a record cannot be read; `out` is
// then left as it was.
bool PlanRemoval(const std::string& restartVolume, std::vector<DiskettePlan>& out,
                 const std::function<void(const SelectionRecord&, size_t)>& each = {});

}  // namespace znr
