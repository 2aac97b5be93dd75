// The deletion row: one selected file is deleted from the root directory of
// the mounted diskette, and the outcome is shown on a row of its own.
#pragma once

#include <string_view>

#include "selection/selection_record.h"

namespace znr {

void DeleteSelectedFile(const SelectionRecord& record);

// Whether a file name from the selection file names a file in a root
// directory and nothing else: no path separator, drive colon, wildcard or
// control byte, not "." or "..", not empty.
bool IsPlainFileName(std::string_view name);

}  // namespace znr
