// Entry points that run the readers of the catalog database and of the
// selection file on arbitrary bytes, for fuzz targets and property tests.
// Each sets up a host of its own (a temporary drive C:, a virtual console,
// a run that ends by throwing) and returns the promises the reader broke
// (none when it kept them all); the fuzz entries abort on any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace znr {

// The bytes as a database read by the selection pass with the mask "*.*";
// each offer is answered from the byte at offset 60 of its record.
std::vector<std::string> CatalogReaderBrokenPromises(const uint8_t* data, size_t size);
// The bytes as the selection file read by the overview of volumes.
std::vector<std::string> SelectionReaderBrokenPromises(const uint8_t* data, size_t size);

// The same for libFuzzer: 0, or an abort with the broken promises on
// standard error.
int FuzzCatalogReader(const uint8_t* data, size_t size);
int FuzzSelectionReader(const uint8_t* data, size_t size);

}  // namespace znr
