// The DOS child's own host files (the job directory it shares with the DOS
// runner) and its notices to the user.
#pragma once

#include <cstddef>
#include <string>

namespace znr::dos_child {

// A new file with these bytes (readable by the owner only); false when
// the host refused.
bool WriteWholeFile(const std::string& path, const void* bytes, size_t size);
bool ReadWholeFile(const std::string& path, std::string& out);
// The directory and everything in it, as far as the host lets it go.
void RemoveTree(const std::string& path);

// A host notice outside the 80x25 screen.
void Notice(const std::string& text);
// A notice whose text is DOS text (DOS names and paths): in the locale's
// character set, as every notice that names a DOS file.
void DosNotice(const std::string& text);

}  // namespace znr::dos_child
