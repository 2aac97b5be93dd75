// A diskette image of arbitrary bytes through the FAT drive: boot sector,
// FAT and directories.
#include "fat_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return znr::fat::FuzzFatImage(data, size); }
