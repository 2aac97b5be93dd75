// Entry points that run the readers of the catalog database and of the
// selection file on arbitrary bytes, for fuzz targets and property tests.
// Each sets up a host of its own (a temporary drive C:, a virtual console,
// a run that ends by throwing) and aborts when a reader breaks its promises.
#pragma once

#include <cstddef>
#include <cstdint>

namespace znr {

// The bytes as a database read by the selection pass with the mask "*.*";
// each offer is answered from the byte at offset 60 of its record.
int FuzzCatalogReader(const uint8_t* data, size_t size);
// The bytes as the selection file read by the overview of volumes.
int FuzzSelectionReader(const uint8_t* data, size_t size);

}  // namespace znr
