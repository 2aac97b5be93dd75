// The one way a run ends, and the one routine that deletes files.
#pragma once

#include <cstdint>
#include <string_view>

namespace znr {

// "?" shows the help text, "" no text, anything else is an error text.
// Erases the work files when the run is done with them, or warns that they
// are left for a restart; records the end in the journal and sums the run up
// outside the screen; then ends the process with exit code 0 (or, when
// ZNR_EXIT_STATUS asks for it, the status of RunOutcome).
[[noreturn]] void ExitWithMessage(std::string_view message);

// Deletes a file even when it is read-only, hidden or a system file.
// False when it does not exist, cannot be opened for reading, or the erase
// is refused. Shows nothing.
bool EraseFile(std::string_view name);
// The same deletion, giving why it failed: 0 when the file was deleted, else
// the DOS error code of the open test or of the erase.
uint16_t EraseFileReason(std::string_view name);

}  // namespace znr
