// A libFuzzer-style entry point over the FAT backend: arbitrary bytes are
// taken as a disk image and every service of the drive is run on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace znr::fat {

// Label, drive parameters, free space, every directory (a few levels deep),
// attributes, open/read/seek of every file, then attribute changes and
// erases of a few files and a second look. The image is changed in place.
// False when a change that the drive refused wrote to the medium all the
// same (a refused medium must come out byte for byte as it went in).
bool ExerciseFatImage(const std::shared_ptr<std::vector<uint8_t>>& image);

// Runs ExerciseFatImage on a copy of the bytes; returns 0, and aborts when
// a refused change wrote to the medium.
int FuzzFatImage(const uint8_t* data, size_t size);

}  // namespace znr::fat
