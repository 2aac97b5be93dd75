// The database phase: which catalog database, and which diskette drive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace znr {

// The database named by "/BASE=", else the only one in the ORBBASE
// directory, else the one picked from the directory pick list; then the
// message-area frame and, without "/DRIVE=", the drive prompt.
void ChooseDatabaseAndDrive();

// The names of the databases ("*.DTA", ordinary files of any attribute) in
// a directory, in the order of the directory search.
std::vector<std::string> DatabasesIn(const std::string& directory);

// Whether a database path lies in the ORBBASE directory (both DOS paths, as
// the DOS layer resolves them, without regard to case). The catalog program
// is told only the database's name and looks for it there.
bool DatabaseInCatalogDirectory(const std::string& databasePath, const std::string& catalogDirectory);

// The name part of a path: after the last "\" or ":", without the extension
// (from the last "." on), at most 8 characters.
std::string DatabaseShortNameOf(std::string_view path);

}  // namespace znr
