// The database phase: which catalog database, and which diskette drive.
#pragma once

namespace znr {

void ChooseDatabaseAndDrive();

}  // namespace znr
