// A selection file of arbitrary bytes through its readers.
#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return znr::FuzzSelectionReader(data, size);
}
