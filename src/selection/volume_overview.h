// The overview of the volumes the removal pass will ask for.
#pragma once

namespace znr {

// "Volumes to use  : " and the labels of the selection file, five to a row,
// one for each run of records with the same label; then the separator.
// Ends the run through ExitWithMessage when the file cannot be read.
void ShowVolumes();

}  // namespace znr
