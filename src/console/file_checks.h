// File tests of the toolkit, through the DOS services.
#pragma once

#include <string_view>

namespace znr {

// True when the name exists and is neither a directory nor a volume label.
bool FileExists(std::string_view path);
// True when the path names an existing directory (current directories stay).
bool IsDirectory(std::string_view path);

}  // namespace znr
