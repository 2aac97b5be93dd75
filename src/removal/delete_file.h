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
// A plain file name that is also a whole 8.3 name: no blank or other
// character DOS refuses in a name, at most 8 + 3 characters, not a
// device's name. What a name read from a host file must be before a
// file of that name is written.
bool IsPlainShortName(std::string_view name);

}  // namespace znr
