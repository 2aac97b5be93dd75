// The re-cataloguing call: the catalog program catalogues the diskette that
// is still in the removal drive, into the chosen database, while this
// program's memory is swapped out.
#pragma once

#include <string>

namespace znr {

// Saves the screen, runs the catalog program through the procedure bound at
// start-up (SwapExec), drops the keys typed meanwhile and puts the screen
// back. What the child gives back is not looked at.
void RunCatalogProgram();

struct RunSettings;
// The catalog program's command line for the diskette drive and database of
// the settings, with the options of an unattended run added to the
// parameters unless the run is manual (as RunCatalogProgram builds it).
std::string CatalogCommandLine(RunSettings& run);

}  // namespace znr
