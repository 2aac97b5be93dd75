/*
 * Folds names into fixed-size keys, so "foo  .bak" and "FOO.BAK" match when size and date agree.
 */
#include "selection/catalog_copies.h"

#include <cstring>

#include "console/strings.h"

namespace znr {

std::string CopyNameKey(std::string_view name) {
  std::string key;
  for (char c : UpperCase(name))
    if (c != ' ') key += c;
  return key;
}

CopyKey CopyKeyOf(std::string_view fileName, int32_t fileSize, int32_t packedDate) {
  CopyKey key;
  const std::string name = CopyNameKey(fileName);
  // Longer names are cut; shorter ones keep the zeroed tail, which comparison includes.
  std::memcpy(key.name.data(), name.data(), std::min(name.size(), key.name.size()));
  key.fileSize = fileSize;
  key.packedDate = packedDate;
  return key;
}

}  // namespace znr
