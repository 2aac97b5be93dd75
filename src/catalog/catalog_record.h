// One entry of a catalog database: 101 bytes, integers little-endian.
//
//   0  1  fileName length      1 12 fileName characters
//  13 14  (not read)           27  1 volumeLabel length
//  28 11  volumeLabel chars    39  9 (not read)
//  48  4  fileSize (signed)    52  4 packedDate (signed)
//  56 45  (not read)
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace znr {

constexpr uint32_t kCatalogRecordSize = 101;
constexpr uint32_t kCatalogNameField = 12;
constexpr uint32_t kCatalogLabelField = 11;

struct CatalogRecord {
  std::string fileName;     // at most 12 characters
  std::string volumeLabel;  // at most 11 characters, as stored (NUL, lower case)
  int32_t fileSize = 0;
  int32_t packedDate = 0;
  // The bytes this system does not read, kept as they were.
  std::array<uint8_t, kCatalogRecordSize> raw{};
};

// A length byte larger than the field yields the whole field.
CatalogRecord DecodeCatalogRecord(const uint8_t* bytes);
// Writes name and label (cut to their fields), size and date over the raw bytes.
void EncodeCatalogRecord(const CatalogRecord& record, uint8_t* bytes);
// The file name of a raw record without decoding the rest (the selection
// pass looks at every record's name, and at little else of most of them).
inline std::string_view CatalogFileNameOf(const uint8_t* bytes) {
  return {reinterpret_cast<const char*>(bytes + 1), bytes[0] < kCatalogNameField ? bytes[0] : kCatalogNameField};
}

struct CatalogDate {
  int16_t year;
  int16_t month;
  int16_t day;
};
// Signed 32-bit arithmetic, truncating toward zero; nothing is validated.
CatalogDate DecodeCatalogDate(int32_t packedDate);
// ((year - 1980) * 500 + month * 32 + day) * 100000 + rest, wrapped to 32
// bits as the catalog program's arithmetic wraps (the code runs out after
// 2022; later years give what the catalog program would store).
int32_t EncodeCatalogDate(int year, int month, int day, int rest = 0);
// The last date the signed 32-bit code can hold: 31 December 2022.
constexpr int kLastCatalogYear = 2022, kLastCatalogMonth = 12, kLastCatalogDay = 31;
// The code a catalog program stores for a date: a date after the last one
// the code can hold is stored as that last date (with its rest), never
// wrapped into a date long past.
int32_t StoredCatalogDate(int year, int month, int day, int rest = 0);

}  // namespace znr
