// Damaged media: a boot sector that is not FAT, impossible geometry,
// truncated images, chains that loop or leave the disk. Each gives DOS
// errors and no write; random damage never crashes (run it under the
// sanitizer build), and what is refused is never written.
#include <random>

#include "app/core/exit.h"
#include "fat_image.h"
#include "platform/dos/dos.h"
#include "platform/setup/host_layers.h"
#include "platform/fat/fat_drive.h"
#include "fat_fuzz.h"
#include "platform/fat/fat_volume.h"
#include "test_env.h"

namespace znr::test {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Le16(const Bytes& b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// FAT12 entries of the first copy, written the way the format packs them.
void SetFat12(Bytes& b, uint32_t cluster, uint32_t value) {
  size_t fat = Le16(b, 14) * Le16(b, 11);
  size_t at = fat + cluster + cluster / 2;
  if (cluster & 1) {
    b[at] = uint8_t((b[at] & 0x0F) | (value << 4));
    b[at + 1] = uint8_t(value >> 4);
  } else {
    b[at] = uint8_t(value);
    b[at + 1] = uint8_t((b[at + 1] & 0xF0) | (value >> 8));
  }
}

class FatCorruptTest : public ZnrTest {
 protected:
  void SetUp() override {
    ZnrTest::SetUp();
    FatImage img(images_.File("BASE.IMG"), 1440, "SOUND");
    img.Put("/VICTIM.BIN", std::string(5000, 'v'));  // clusters 2 to 11
    img.MakeDir("/SUB");                              // cluster 12
    img.Put("/SUB/IN.TXT", "in");
    img.Put("/OTHER.TXT", "other");
    std::string s = img.Bytes();
    base_.assign(s.begin(), s.end());
    victimEntry_ = img.RootEntryOffset("VICTIM  BIN");
    subEntry_ = img.RootEntryOffset("SUB        ");
    ASSERT_EQ(Le16(base_, victimEntry_ + 26), 2u);
    ASSERT_EQ(Le16(base_, subEntry_ + 26), 12u);
  }

  // Mounts the bytes as drive A: (in memory) and gives back the image.
  std::shared_ptr<Bytes> Mount(const Bytes& bytes) {
    auto image = std::make_shared<Bytes>(bytes);
    dos::MountDrive('A', fat::OpenMemoryFatDrive(image));
    return image;
  }

  TempDir images_;
  Bytes base_;
  size_t victimEntry_ = 0, subEntry_ = 0;
};

TEST_F(FatCorruptTest, NoFileSystemGivesErrorsAndNoWrite) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"zeroed boot sector", [](Bytes& b) { std::fill(b.begin(), b.begin() + 512, 0); }},
      {"bytes per sector 0", [](Bytes& b) { Put16(b, 11, 0); }},
      {"bytes per sector 500", [](Bytes& b) { Put16(b, 11, 500); }},
      {"3 sectors per cluster", [](Bytes& b) { b[13] = 3; }},
      {"no reserved sector", [](Bytes& b) { Put16(b, 14, 0); }},
      {"no FAT", [](Bytes& b) { b[16] = 0; }},
      {"no root directory", [](Bytes& b) { Put16(b, 17, 0); }},
      {"FAT size 0 (FAT32 layout)", [](Bytes& b) { Put16(b, 22, 0); }},
      {"FAT too small for the clusters", [](Bytes& b) { Put16(b, 22, 1); }},
      {"media descriptor 12h", [](Bytes& b) { b[21] = 0x12; }},
      {"no sectors at all", [](Bytes& b) { Put16(b, 19, 0); }},
      {"fewer sectors than the system area", [](Bytes& b) { Put16(b, 19, 20); }},
      {"truncated inside the root directory", [](Bytes& b) { b.resize(10 * 1024); }},
      {"truncated to half a sector", [](Bytes& b) { b.resize(256); }},
      {"empty", [](Bytes& b) { b.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = base_;
    c.damage(damaged);
    auto image = Mount(damaged);
    dos::FindData d;
    EXPECT_NE(dos::FindFirst("A:\\*.*", dos::kAttrVolume, d), dos::kOk);
    EXPECT_NE(dos::FindFirst("A:\\*.*", 0x3F, d), dos::kOk);
    uint8_t attr;
    EXPECT_NE(dos::GetAttributes("A:\\VICTIM.BIN", attr), dos::kOk);
    EXPECT_FALSE(EraseFile("A:\\VICTIM.BIN"));
    EXPECT_NE(dos::SetAttributes("A:\\OTHER.TXT", 0), dos::kOk);
    dos::DiskFree f;
    EXPECT_NE(dos::GetFreeSpace(1, f), dos::kOk);
    dos::DriveParameters p;
    EXPECT_NE(dos::GetDriveParameters(1, p), dos::kOk);
    EXPECT_EQ(fat::ExerciseFatImage(image), std::vector<std::string>{});
    EXPECT_EQ(*image, damaged) << "the medium was written";
  }
}

TEST_F(FatCorruptTest, BrokenChainsAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool opens;  // the part of the chain that the file size needs is sound
  } cases[] = {
      {"last cluster links back to the first", [](Bytes& b) { SetFat12(b, 11, 2); }, true},
      {"a link into itself", [](Bytes& b) { SetFat12(b, 5, 5); }, false},
      {"a link beyond the last cluster", [](Bytes& b) { SetFat12(b, 4, 2849); }, false},
      {"a link to a free cluster", [](Bytes& b) { SetFat12(b, 6, 0); }, false},
      {"a link to a bad cluster", [](Bytes& b) { SetFat12(b, 6, 0xFF7); }, false},
      {"a link to the reserved cluster 1", [](Bytes& b) { SetFat12(b, 3, 1); }, false},
      {"first cluster beyond the disk", [this](Bytes& b) { Put16(b, victimEntry_ + 26, 4000); }, false},
      {"first cluster 1", [this](Bytes& b) { Put16(b, victimEntry_ + 26, 1); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = base_;
    c.damage(damaged);
    auto image = Mount(damaged);
    uint16_t h = 0;
    uint16_t e = dos::Open("A:\\VICTIM.BIN", 0, h);
    if (c.opens) {
      EXPECT_EQ(e, dos::kOk);
      dos::Close(h);
    } else {
      EXPECT_EQ(e, dos::kGeneralFailure);
    }
    EXPECT_EQ(dos::Erase("A:\\VICTIM.BIN"), dos::kGeneralFailure);
    EXPECT_EQ(*image, damaged) << "the medium was written";
    // The rest of the diskette stays usable.
    EXPECT_TRUE(EraseFile("A:\\OTHER.TXT"));
  }
  // A file whose chain is shorter than its size cannot be read.
  Bytes shortChain = base_;
  SetFat12(shortChain, 5, 0xFFF);
  Mount(shortChain);
  uint16_t h = 0;
  EXPECT_EQ(dos::Open("A:\\VICTIM.BIN", 0, h), dos::kGeneralFailure);
}

TEST_F(FatCorruptTest, BrokenDirectories) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"subdirectory chain loops", [](Bytes& b) { SetFat12(b, 12, 12); }},
      {"subdirectory without a cluster", [this](Bytes& b) { Put16(b, subEntry_ + 26, 0); }},
      {"subdirectory beyond the disk", [this](Bytes& b) { Put16(b, subEntry_ + 26, 0xFFF); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = base_;
    c.damage(damaged);
    auto image = Mount(damaged);
    dos::FindData d;
    EXPECT_EQ(dos::FindFirst("A:\\SUB\\*.*", 0x3F, d), dos::kGeneralFailure);
    EXPECT_FALSE(EraseFile("A:\\SUB\\IN.TXT"));
    EXPECT_EQ(*image, damaged);
    EXPECT_EQ(dos::FindFirst("A:\\*.*", 0x3F, d), dos::kOk);  // the root is still fine
  }
}

TEST_F(FatCorruptTest, RandomDamageNeverCrashes) {
  std::mt19937 rng(20240601);
  const size_t systemArea = 33 * 512;  // boot sector, both FATs, root directory of a 1.44 MB diskette
  int mounted = 0, refused = 0;
  for (int round = 0; round < 600; ++round) {
    Bytes b;
    switch (round % 4) {
      case 0: {  // random bytes throughout
        b.resize(rng() % 40000);
        for (auto& x : b) x = uint8_t(rng());
        break;
      }
      case 1: {  // a sound boot sector over random bytes
        b.resize(systemArea + rng() % 40000);
        for (auto& x : b) x = uint8_t(rng());
        std::copy(base_.begin(), base_.begin() + 512, b.begin());
        break;
      }
      case 2: {  // flipped bytes in the system area
        b = base_;
        int flips = 1 + int(rng() % 40);
        for (int i = 0; i < flips; ++i) b[rng() % systemArea] ^= uint8_t(1 + rng() % 255);
        break;
      }
      case 3: {  // truncated anywhere
        b = base_;
        b.resize(rng() % (systemArea + 12 * 1024));
        break;
      }
    }
    auto image = std::make_shared<Bytes>(b);
    dos::MountDrive('A', fat::OpenMemoryFatDrive(image));
    dos::FindData d;
    const uint16_t root = dos::FindFirst("A:\\*.*", 0x3F, d);
    if (root == dos::kOk) ++mounted;
    EXPECT_EQ(fat::ExerciseFatImage(image), std::vector<std::string>{}) << "round " << round;
    if (root == fat::kBadFileSystem) {
      // Refused as damaged: not one byte of it was written.
      ++refused;
      EXPECT_TRUE(*image == b) << "round " << round << ": a medium refused as damaged was written";
    }
    fat::FuzzFatImage(b.data(), b.size());
  }
  EXPECT_GT(mounted, 50);  // the damage is not all rejected at the boot sector
  EXPECT_GT(refused, 50);  // and much of it is
}

}  // namespace
}  // namespace znr::test
