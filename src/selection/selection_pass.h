// The selection pass: offers catalogued files and writes the chosen ones.
#pragma once

#include <cstdint>
#include <string_view>

#include "catalog/catalog_record.h"

namespace znr {

// Reads the chosen database once from start to end; every file that answers
// a mask (and, with the age filter on, is too old) is offered on one message
// row and answered Y, N or Q. Each "Y" appends a record to the selection
// file. Ends the run through ExitWithMessage on a file error.
void SelectFiles();

struct RunSettings;
// Whether the selection pass offers a catalog record (101 raw bytes): its
// name without blanks answers a mask and, with the age filter on, it is too
// old. On true, name is the offered name (kept in buffer) and record and
// date are decoded; on false they may be partly filled.
bool IsOffered(const RunSettings& run, const uint8_t* raw, char (&buffer)[kCatalogNameField], std::string_view& name,
               CatalogRecord& record, CatalogDate& date);

}  // namespace znr
