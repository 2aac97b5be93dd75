/*
 * Bridges whole strings and the chunk callbacks of the quarantine: storing hands out a string
 * piece by piece, while reading gathers the pieces and passes them on only after success, so a
 * failed read leaves bytes unchanged.
 */
#include "quarantine_copy.h"

#include <algorithm>
#include <cstring>

namespace znr::test {

bool StoreInQuarantine(const std::string& root, QuarantineEntry& entry, const std::string& bytes,
                       std::string& why) {
  size_t at = 0;
  return znr::StoreInQuarantine(
      root, entry,
      [&](char* buffer, size_t capacity, size_t& got, std::string&) {
        // Ten bytes with a capacity of 4 go out as 4, 4 and 2, then got is 0.
        got = std::min(capacity, bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, got);
        at += got;
        return true;
      },
      why);
}

bool ReadQuarantinedCopy(const std::string& root, const QuarantineEntry& entry, std::string& bytes,
                         std::string& why) {
  std::string data;
  const bool ok = CopyFromQuarantine(
      root, entry,
      [&](const char* p, size_t n, std::string&) {
        data.append(p, n);
        return true;
      },
      why);
  if (ok) bytes = std::move(data);
  return ok;
}

}  // namespace znr::test
