// The selection pass: offers catalogued files and writes the chosen ones.
#pragma once

namespace znr {

// Reads the chosen database once from start to end; every file that answers
// a mask (and, with the age filter on, is too old) is offered on one message
// row and answered Y, N or Q. Each "Y" appends a record to the selection
// file. Ends the run through ExitWithMessage on a file error.
void SelectFiles();

}  // namespace znr
