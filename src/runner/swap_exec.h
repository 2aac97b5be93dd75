// Runs a child program while the program's memory image waits in swap storage.
#pragma once

namespace znr {

// Start-up settings of the runner and its swap storage.
void InitRunner();

}  // namespace znr
