// A catalog database of arbitrary bytes through the selection pass.
#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return znr::FuzzCatalogReader(data, size); }
