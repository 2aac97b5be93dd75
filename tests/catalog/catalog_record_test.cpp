// The 101-byte catalog record and its date code.
#include "catalog/catalog_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace znr {
namespace {

// The code is ((year - 1980) * 500 + month * 32 + day) * 100000 + rest. For 5 March 1992 that is
// 6000 + 96 + 5 = 6101, so 610100000. Decoding drops the rest and divides back without checking
// ranges, so month 0 or 13 comes out as it is, and negative codes follow the truncation of C++
// division.
TEST(DecodeCatalogDate, Examples) {
  struct Case {
    const char* name;
    int32_t packed;
    int year, month, day;
  } cases[] = {
      {"5 March 1992, no rest", 610100000, 1992, 3, 5},
      {"5 March 1992, largest rest", 610199999, 1992, 3, 5},
      {"zero", 0, 1980, 0, 0},
      {"month 13", (6 * 500 + 13 * 32 + 1) * 100000, 1986, 13, 1},
      {"largest rest of a year: month 15 day 19", (6 * 500 + 15 * 32 + 19) * 100000 + 5, 1986, 15, 19},
      {"negative truncates toward zero", -100000, 1980, 0, -1},
      {"small negative is q = 0", -99999, 1980, 0, 0},
      {"negative month part", -3300000, 1980, -1, -1},
      {"31 December 2022", ((2022 - 1980) * 500 + 12 * 32 + 31) * 100000, 2022, 12, 31},
      {"largest value", 2147483647, 2022, 14, 26},
      {"smallest value", int32_t(-2147483647 - 1), 1938, -14, -26},
  };
  for (const auto& c : cases) {
    CatalogDate d = DecodeCatalogDate(c.packed);
    EXPECT_EQ(d.year, c.year) << c.name;
    EXPECT_EQ(d.month, c.month) << c.name;
    EXPECT_EQ(d.day, c.day) << c.name;
  }
}

TEST(EncodeCatalogDate, RoundTripsAndWrapsLikeThirtyTwoBits) {
  EXPECT_EQ(EncodeCatalogDate(1992, 3, 5), 610100000);
  EXPECT_EQ(EncodeCatalogDate(1992, 3, 5, 99999), 610199999);
  // Past 2022 the code no longer fits in 32 bits; it wraps as it does in the
  // catalog program (and decodes to a date long before 1980).
  int32_t wrapped = EncodeCatalogDate(2023, 1, 1);
  // 43 * 500 + 33 = 21533, times 100000 is 2153300000, more than the 2147483647 that fits. The
  // product is formed in 64 bits so that the expected value does not itself overflow before the
  // cast wraps it.
  EXPECT_EQ(wrapped, int32_t(uint32_t(uint64_t((43 * 500 + 33) * int64_t(100000)))));
  EXPECT_LT(wrapped, 0);
}

// Unlike EncodeCatalogDate, this one replaces a date that is too late by 31 December 2022. The
// year alone does not decide: month 15 day 31 of 2022 gives 21511 * 100000, which is also too
// large.
TEST(StoredCatalogDate, LateDatesBecomeTheLastDateTheCodeHolds) {
  struct Case {
    int year, month, day, rest;
    int16_t y, m, d;
  } cases[] = {
      {1992, 3, 5, 7, 1992, 3, 5},     {2022, 12, 31, 86399, 2022, 12, 31}, {2023, 1, 1, 0, 2022, 12, 31},
      {2026, 12, 20, 5, 2022, 12, 31}, {2107, 12, 31, 99999, 2022, 12, 31}, {2022, 15, 31, 0, 2022, 12, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    int32_t code = StoredCatalogDate(c.year, c.month, c.day, c.rest);
    EXPECT_GE(code, 0) << "never wrapped";
    CatalogDate d = DecodeCatalogDate(code);
    EXPECT_EQ(d.year, c.y);
    EXPECT_EQ(d.month, c.m);
    EXPECT_EQ(d.day, c.d);
    // The rest survives even when the date before it was replaced.
    EXPECT_EQ(code % 100000, c.rest);
  }
}

TEST(CatalogRecord, FieldsAtTheirOffsetsLittleEndian) {
  uint8_t bytes[kCatalogRecordSize];
  // Gives each of the 101 bytes a different value, so a byte that is moved or lost in the round
  // trip shows up.
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = uint8_t(i * 7 + 1);
  bytes[0] = 7;
  std::memcpy(bytes + 1, "FOO.BAK", 7);
  bytes[27] = 5;
  // The NUL inside the label shows that the length byte ends the string, not the first NUL.
  std::memcpy(bytes + 28, "di\0k1", 5);
  const uint8_t size[4] = {0x87, 0xD6, 0x12, 0x00};   // 1234567
  const uint8_t date[4] = {0xFF, 0xFF, 0xFF, 0xFF};   // -1
  std::memcpy(bytes + 48, size, 4);
  std::memcpy(bytes + 52, date, 4);

  CatalogRecord r = DecodeCatalogRecord(bytes);
  EXPECT_EQ(r.fileName, "FOO.BAK");
  EXPECT_EQ(r.volumeLabel, std::string("di\0k1", 5));
  EXPECT_EQ(r.fileSize, 1234567);
  EXPECT_EQ(r.packedDate, -1);
  EXPECT_EQ(CatalogFileNameOf(bytes), "FOO.BAK");

  // Re-encoding keeps every byte that is not read.
  uint8_t again[kCatalogRecordSize];
  EncodeCatalogRecord(r, again);
  // Compares all 101 bytes, including those behind the seven characters of the name, so the record
  // has to carry the raw bytes along and not only the decoded fields.
  EXPECT_EQ(0, std::memcmp(bytes, again, kCatalogRecordSize));
}

// The name field holds 12 characters and the label field 11. A larger length byte is cut to that,
// so reading never runs into the fields behind it.
TEST(CatalogRecord, LengthBytesBeyondTheFields) {
  struct Case {
    const char* name;
    uint8_t nameLength, labelLength;
    size_t wantName, wantLabel;
  } cases[] = {
      {"lengths 20 and 200 give the whole fields", 20, 200, 12, 11},
      {"lengths 255", 255, 255, 12, 11},
      {"empty label", 3, 0, 3, 0},
      {"exact fields", 12, 11, 12, 11},
  };
  for (const auto& c : cases) {
    uint8_t bytes[kCatalogRecordSize];
    std::memset(bytes, 'x', sizeof bytes);
    bytes[0] = c.nameLength;
    bytes[27] = c.labelLength;
    CatalogRecord r = DecodeCatalogRecord(bytes);
    EXPECT_EQ(r.fileName.size(), c.wantName) << c.name;
    EXPECT_EQ(r.volumeLabel.size(), c.wantLabel) << c.name;
    EXPECT_EQ(CatalogFileNameOf(bytes).size(), c.wantName) << c.name;
  }
}

TEST(CatalogRecord, EncodeCutsLongStrings) {
  CatalogRecord r;
  r.fileName = "ABCDEFGHIJKLMNOP";
  r.volumeLabel = "LABEL_TOO_LONG";
  uint8_t bytes[kCatalogRecordSize];
  EncodeCatalogRecord(r, bytes);
  // The length byte has to be cut together with the text: 16 characters are stored as 12 and 14 as
  // 11.
  EXPECT_EQ(bytes[0], 12);
  EXPECT_EQ(bytes[27], 11);
  CatalogRecord back = DecodeCatalogRecord(bytes);
  EXPECT_EQ(back.fileName, "ABCDEFGHIJKL");
  EXPECT_EQ(back.volumeLabel, "LABEL_TOO_L");
}

}  // namespace
}  // namespace znr
