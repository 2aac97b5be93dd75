// The external sort engine for fixed-size records.
#pragma once

namespace znr {

// Start-up setting: puts the engine's exit handler into the exit chain.
void InitSortEngine();

}  // namespace znr
