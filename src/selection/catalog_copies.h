// Copies of a catalogued file on other diskettes. Two catalog records are
// the same file when their keys are equal: the name without blanks and
// case (as DOS finds it), the size and the whole stored date code. Records
// of the same file under labels that differ (NormalizeVolumeLabel) are
// copies of it; under labels that differ only in case or padding they are
// the same diskette, not a copy.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/catalog_record.h"

namespace znr {

// A name as copies are matched by: upper case, without blanks.
std::string CopyNameKey(std::string_view name);

struct CopyKey {
  std::array<char, kCatalogNameField> name{};  // CopyNameKey, NUL-padded
  int32_t fileSize = 0;
  int32_t packedDate = 0;
  friend bool operator==(const CopyKey&, const CopyKey&) = default;
  friend auto operator<=>(const CopyKey&, const CopyKey&) = default;
};

CopyKey CopyKeyOf(std::string_view fileName, int32_t fileSize, int32_t packedDate);
inline CopyKey CopyKeyOf(const CatalogRecord& record) {
  return CopyKeyOf(record.fileName, record.fileSize, record.packedDate);
}

}  // namespace znr
