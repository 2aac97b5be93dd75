// Catalog databases and selection files for tests, written byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "selection/selection_record.h"

namespace znr::test {

struct CatalogEntry {
  CatalogEntry(std::string name_, std::string label_, int32_t size_ = 0, int year_ = 1992, int month_ = 1,
               int day_ = 1)
      : name(std::move(name_)), label(std::move(label_)), size(size_), year(year_), month(month_), day(day_) {}
  // An entry whose date field holds exactly this code.
  static CatalogEntry Packed(std::string name, std::string label, int32_t size, int32_t packed) {
    CatalogEntry e(std::move(name), std::move(label), size);
    e.packedDate = packed;
    return e;
  }
  std::string name;   // as stored: may hold blanks, up to 12 characters kept
  std::string label;  // as stored: may hold NUL and lower case, up to 11 kept
  int32_t size = 0;
  int year = 1992, month = 1, day = 1;
  std::optional<int32_t> packedDate;  // when set, stored instead of the date
};

// The bytes of a database holding the entries, 101 per entry; the bytes the
// system does not read are filled with a pattern so that a reader that
// strays into them shows it.
std::string CatalogBytes(const std::vector<CatalogEntry>& entries);
// Writes a database at a host path.
void WriteCatalog(const std::string& hostPath, const std::vector<CatalogEntry>& entries);

// A catalog program at a host path (ORBBASE's ORBINAX.EXE): a shell script
// that ends with the exit code and touches nothing.
void WriteCatalogProgram(const std::string& hostPath, int exitCode = 0);

// The bytes of a selection file (25 per record).
std::string SelectionBytes(const std::vector<SelectionRecord>& records);
void WriteSelectionFile(const std::string& hostPath, const std::vector<SelectionRecord>& records);
// The records of a selection file at a host path; a trailing part record is
// dropped (check the size if it matters).
std::vector<SelectionRecord> ReadSelectionFile(const std::string& hostPath);

}  // namespace znr::test
