// A libFuzzer-style entry point over the FAT backend: arbitrary bytes are
// taken as a disk image and every service of the drive is run on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace znr::fat {

// Label, drive parameters, free space, every directory (a few levels deep),
// attributes, open/read/seek of every file, then attribute changes and
// erases of a few files and a second look. The image is changed in place.
// Returns the promises the drive broke on it (none when it kept them all): a
// call that changes the medium and fails leaves every byte as it was.
std::vector<std::string> ExerciseFatImage(const std::shared_ptr<std::vector<uint8_t>>& image);

// Runs ExerciseFatImage on a copy of the bytes; aborts with the broken
// promises on standard error when there are any, else returns 0.
int FuzzFatImage(const uint8_t* data, size_t size);

}  // namespace znr::fat
