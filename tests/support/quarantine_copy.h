// Quarantined copies stored from and read back into whole strings, for the
// tests.
#pragma once

#include <string>

#include "removal/quarantine.h"

namespace znr::test {

// The bytes of one copy, through CopyFromQuarantine (so with its checks of
// the length the manifest gives); false with why when it cannot be read.
// StoreInQuarantine with the bytes of the copy in memory.
bool StoreInQuarantine(const std::string& root, QuarantineEntry& entry, const std::string& bytes,
                       std::string& why);
bool ReadQuarantinedCopy(const std::string& root, const QuarantineEntry& entry, std::string& bytes,
                         std::string& why);

}  // namespace znr::test
