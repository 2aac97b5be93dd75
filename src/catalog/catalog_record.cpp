/*
 * Converts between the catalog database's fixed-size records and a struct, and between packed
 * dates and year, month and day. Decoding keeps the whole record in raw; encoding lays that copy
 * down first and writes the four known fields over it, so the other bytes survive a round trip.
 */
#include "catalog/catalog_record.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace znr {
namespace {
int32_t ReadLe32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
void WriteLe32(uint8_t* p, int32_t v) {
  uint32_t u = uint32_t(v);
  p[0] = uint8_t(u);
  p[1] = uint8_t(u >> 8);
  p[2] = uint8_t(u >> 16);
  p[3] = uint8_t(u >> 24);
}
std::string ReadShort(const uint8_t* p, size_t capacity) {
  // The cap keeps a damaged length byte from reading past the field.
  size_t n = std::min<size_t>(p[0], capacity);
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}
void WriteShort(uint8_t* p, const std::string& s, size_t capacity) {
  size_t n = std::min(s.size(), capacity);
  p[0] = uint8_t(n);
  std::memcpy(p + 1, s.data(), n);
}
}  // namespace

CatalogRecord DecodeCatalogRecord(const uint8_t* bytes) {
  CatalogRecord r;
  std::memcpy(r.raw.data(), bytes, kCatalogRecordSize);
  r.fileName = ReadShort(bytes + 0, 12);
  r.volumeLabel = ReadShort(bytes + 27, 11);
  r.fileSize = ReadLe32(bytes + 48);
  r.packedDate = ReadLe32(bytes + 52);
  return r;
}

void EncodeCatalogRecord(const CatalogRecord& record, uint8_t* bytes) {
  std::memcpy(bytes, record.raw.data(), kCatalogRecordSize);
  WriteShort(bytes + 0, record.fileName, 12);
  WriteShort(bytes + 27, record.volumeLabel, 11);
  WriteLe32(bytes + 48, record.fileSize);
  WriteLe32(bytes + 52, record.packedDate);
}

CatalogDate DecodeCatalogDate(int32_t packedDate) {
  int32_t q = packedDate / 100000;  // C++ division truncates toward zero
  // 517700000 gives 5177, then rest 177: year 10 + 1980 = 1990, month 5, day 17.
  int32_t rest = q % 500;
  return {int16_t(q / 500 + 1980), int16_t(rest / 32), int16_t(rest % 32)};
}

int32_t EncodeCatalogDate(int year, int month, int day, int rest) {
  int64_t code = (int64_t(year - 1980) * 500 + int64_t(month) * 32 + day) * 100000 + rest;
  return int32_t(uint32_t(uint64_t(code)));
}

int32_t StoredCatalogDate(int year, int month, int day, int rest) {
  int64_t code = (int64_t(year - 1980) * 500 + int64_t(month) * 32 + day) * 100000 + rest;
  // 1 January 2023 would give 2153300000, above the 32-bit limit; EncodeCatalogDate alone would
  // wrap it to a negative number.
  if (code > INT32_MAX) return EncodeCatalogDate(kLastCatalogYear, kLastCatalogMonth, kLastCatalogDay, rest);
  return int32_t(code);
}

}  // namespace znr
