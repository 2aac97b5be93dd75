// Random and truncated databases and selection files through their readers:
// the pass and the overview either finish with their separator or end with
// their own error text, and never read or write outside their records.
// Each input's broken promises are printed with it.
#include <random>

#include "catalog_fixture.h"
#include "fuzz_entry.h"
#include "test_env.h"

namespace znr::test {
namespace {

class ReaderPropertyTest : public ZnrTest {
 protected:
  std::mt19937 rng{20260};
  int Below(int n) { return int(rng() % uint32_t(n)); }
  std::string RandomBytes(size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
  }
  std::string RandomName() {
    static const char kChars[] = "ABCXYZ09 .$~a\xE1";
    std::string s;
    for (int i = Below(16); i > 0; --i) s += kChars[Below(sizeof kChars - 1)];
    return s;
  }
  using Broken = std::vector<std::string>;
  static Broken Catalog(const std::string& bytes) {
    return CatalogReaderBrokenPromises(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  static Broken Selection(const std::string& bytes) {
    return SelectionReaderBrokenPromises(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
};

TEST_F(ReaderPropertyTest, RandomDatabases) {
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(Catalog(RandomBytes(size_t(Below(40 * 101)))), Broken{});
  }
}

TEST_F(ReaderPropertyTest, TruncatedAndOddDatabases) {
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::vector<CatalogEntry> entries;
    for (int i = Below(30); i > 0; --i)
      entries.push_back(CatalogEntry::Packed(RandomName(), RandomName(), int32_t(rng()), int32_t(rng())));
    std::string bytes = CatalogBytes(entries);
    // Length bytes beyond their fields, now and then.
    for (size_t at = 0; at + 101 <= bytes.size(); at += 101) {
      if (Below(4) == 0) bytes[at] = char(rng());
      if (Below(4) == 0) bytes[at + 27] = char(rng());
    }
    if (!bytes.empty() && Below(2) == 0) bytes.resize(size_t(Below(int(bytes.size()))));
    EXPECT_EQ(Catalog(bytes), Broken{});
  }
}

TEST_F(ReaderPropertyTest, RandomAndTruncatedSelectionFiles) {
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::string bytes;
    if (Below(2) == 0) {
      bytes = RandomBytes(size_t(Below(60 * 25)));
    } else {
      std::vector<SelectionRecord> records;
      for (int i = Below(60); i > 0; --i) records.push_back({RandomName(), RandomName()});
      bytes = SelectionBytes(records);
      if (!bytes.empty() && Below(2) == 0) bytes.resize(size_t(Below(int(bytes.size()))));
    }
    EXPECT_EQ(Selection(bytes), Broken{});
  }
}

}  // namespace
}  // namespace znr::test
