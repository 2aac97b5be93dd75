// The re-cataloguing call: the catalog program catalogues the diskette that
// is still in the removal drive, into the chosen database, while this
// program's memory is swapped out.
#pragma once

namespace znr {

// Saves the screen, runs the catalog program through the procedure bound at
// start-up (SwapExec), drops the keys typed meanwhile and puts the screen
// back. What the child gives back is not looked at.
void RunCatalogProgram();

}  // namespace znr
