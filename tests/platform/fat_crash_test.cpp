// An erase interrupted after each of its block writes (the process killed
// there, or the write failing) leaves a diskette that fsck.fat finds at
// worst with lost clusters: never a cross-linked or half-freed file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <random>

#include "app/core/exit.h"
#include "fat_image.h"
#include "platform/dos/dos.h"
#include "platform/faults/fault_switches.h"
#include "platform/setup/host_layers.h"
#include "platform/fat/block_device.h"
#include "test_env.h"

namespace znr::test {
namespace {

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

// Links of lost clusters (allocated, but in no file of the root) that lead
// into a file or outside the disk: a repair tool that turns lost chains
// into files would cross-link them. Read with the format's own rules, in
// every FAT copy.
std::string BadLostLinks(const std::string& img) {
  auto u8 = [&](size_t at) { return uint32_t(uint8_t(img[at])); };
  auto le16 = [&](size_t at) { return u8(at) | u8(at + 1) << 8; };
  const uint32_t bps = le16(11), spc = u8(13), reserved = le16(14), fats = u8(16), rootEntries = le16(17);
  const uint32_t total = le16(19) ? le16(19) : le16(32) | le16(34) << 16, fatSize = le16(22);
  const uint32_t rootStart = (reserved + fats * fatSize) * bps;
  const uint32_t dataStart = reserved + fats * fatSize + (rootEntries * 32 + bps - 1) / bps;
  const uint32_t clusters = (total - dataStart) / spc, highest = clusters + 1;
  const bool fat12 = clusters < 4085;
  const uint32_t eoc = fat12 ? 0xFF8 : 0xFFF8;
  std::string problems;
  for (uint32_t copy = 0; copy < fats; ++copy) {
    const size_t fat = (reserved + copy * fatSize) * bps;
    auto entry = [&](uint32_t c) {
      if (!fat12) return le16(fat + c * 2);
      uint32_t v = le16(fat + c + c / 2);
      return c & 1 ? v >> 4 : v & 0xFFF;
    };
    std::vector<bool> live(highest + 1, false);
    for (uint32_t i = 0; i < rootEntries; ++i) {
      size_t at = rootStart + i * 32;
      if (u8(at) == 0) break;
      if (u8(at) == 0xE5 || (u8(at + 11) & 0x08)) continue;
      for (uint32_t c = le16(at + 26), n = 0; c >= 2 && c <= highest && !live[c] && n <= clusters; c = entry(c), ++n)
        live[c] = true;
    }
    for (uint32_t c = 2; c <= highest; ++c) {
      uint32_t v = entry(c);
      if (live[c] || v == 0 || v >= eoc) continue;
      if (v < 2 || v > highest || live[v])
        problems += "FAT " + std::to_string(copy + 1) + ": lost cluster " + std::to_string(c) + " links to " +
                    std::to_string(v) + "\n";
    }
  }
  return problems;
}

struct CrashCase {
  const char* name;
  int kb;
  const char* mkfs;
  size_t gapBytes, keepBytes;  // alternating files; the gaps are deleted again
  int pairs;
  size_t victimBytes;
  uint64_t minWrites;  // attribute, entry, and the sector runs of each FAT copy
};

class FatCrashTest : public ZnrTest, public ::testing::WithParamInterface<CrashCase> {
 protected:
  // A diskette whose victim file is long and fragmented: it fills gaps that
  // lie in different sectors of the FAT, then runs on, so freeing its chain
  // writes several sector runs in each FAT copy (FAT12 entries that
  // straddle two sectors included).
  void MakeDiskette() {
    const CrashCase& c = GetParam();
    image_ = std::make_unique<FatImage>(images_.File("CRASH.IMG"), c.kb, "CRASH", c.mkfs);
    for (int i = 0; i < c.pairs; ++i) {
      image_->Put("/GAP" + std::to_string(i) + ".BIN", RandomBytes(c.gapBytes, unsigned(i)));
      keep_.push_back({"/KEEP" + std::to_string(i) + ".BIN", RandomBytes(c.keepBytes, 100u + unsigned(i))});
      image_->Put(keep_.back().first, keep_.back().second);
    }
    for (int i = 0; i < c.pairs; ++i) image_->Delete("/GAP" + std::to_string(i) + ".BIN");
    victim_ = RandomBytes(c.victimBytes, 7);
    image_->Put("/VICTIM.BIN", victim_);
    image_->Attrib("+r", "/VICTIM.BIN");  // so that the attribute change writes too
    ASSERT_EQ(image_->Fsck().status, 0) << image_->Fsck().output;
    pristine_ = image_->Bytes();
  }

  // After an interrupted erase: the victim is whole (and the disk clean) or
  // gone (and at worst clusters are lost); every other file is intact.
  void CheckAfterCrash(uint64_t point) {
    SCOPED_TRACE("interrupted after block write " + std::to_string(point));
    CommandResult fsck = image_->Fsck();
    std::vector<std::string> list = image_->List();
    bool victimThere = std::find(list.begin(), list.end(), "/VICTIM.BIN") != list.end();
    if (victimThere) {
      EXPECT_EQ(fsck.status, 0) << fsck.output;
      EXPECT_EQ(image_->Get("/VICTIM.BIN"), victim_);
    } else {
      std::string worse;
      EXPECT_TRUE(OnlyLostClusters(fsck.output, worse)) << worse << "\nfull output:\n" << fsck.output;
      EXPECT_EQ(BadLostLinks(image_->Bytes()), "");
    }
    for (const auto& [name, bytes] : keep_) EXPECT_EQ(image_->Get(name), bytes) << name;
  }

  TempDir images_;
  std::unique_ptr<FatImage> image_;
  std::vector<std::pair<std::string, std::string>> keep_;
  std::string victim_;
  std::string pristine_;
};

TEST_P(FatCrashTest, EveryCrashPointLeavesAtWorstLostClusters) {
  MakeDiskette();
  Configure({{"ZNR_DRIVE_A", image_->path()}});

  fat::SetBlockFaultPlan({});
  ASSERT_TRUE(EraseFile("A:\\VICTIM.BIN"));
  const uint64_t writes = fat::BlockWriteCount();
  ASSERT_GE(writes, GetParam().minWrites);
  EXPECT_EQ(image_->Fsck().status, 0) << image_->Fsck().output;

  for (uint64_t point = 1; point <= writes; ++point) {
    image_->SetBytes(pristine_);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      fat::SetBlockFaultPlan({0, point});
      EraseFile("A:\\VICTIM.BIN");
      _exit(3);  // not reached: the plan kills the process first
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    CheckAfterCrash(point);
  }
  // A write that fails once: before the directory entry is gone it stops
  // the erase and the file stays; after it, the FAT write is tried again and
  // the erase completes. Either way the disk is consistent.
  for (uint64_t point = 1; point <= writes; ++point) {
    SCOPED_TRACE("block write " + std::to_string(point) + " fails");
    image_->SetBytes(pristine_);
    fat::SetBlockFaultPlan({point, 0});
    bool erased = EraseFile("A:\\VICTIM.BIN");
    std::vector<std::string> list = image_->List();
    bool victimThere = std::find(list.begin(), list.end(), "/VICTIM.BIN") != list.end();
    EXPECT_EQ(erased, !victimThere);
    EXPECT_EQ(fat::BlockWriteCount(), erased ? writes + 1 : point);
    CommandResult fsck = image_->Fsck();
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    if (victimThere) {
      EXPECT_EQ(image_->Get("/VICTIM.BIN"), victim_);
    }
    for (const auto& [name, bytes] : keep_) EXPECT_EQ(image_->Get(name), bytes) << name;
  }
  fat::SetBlockFaultPlan({});
  std::cout << "[ crash points ] " << GetParam().name << ": " << writes << " kills and " << writes
            << " failed writes\n";
}

class FatFaultEnvironmentTest : public ZnrTest {};

TEST_F(FatFaultEnvironmentTest, TheFaultPlanComesFromTheEnvironment) {
  TempDir images;
  FatImage img(images.File("ENV.IMG"), 720);
  img.Put("/A.TXT", "a");
  img.Put("/B.TXT", "b");
  img.Attrib("+r", "/A.TXT");
  img.Attrib("+r", "/B.TXT");
  Configure({{"ZNR_DRIVE_A", img.path()}});
  faults::ApplyFaultSwitches({{"ZNR_FAULT_BLOCK_WRITE", "2"}});
  EXPECT_FALSE(EraseFile("A:\\A.TXT"));  // the attribute change goes through, the entry does not
  EXPECT_EQ(fat::BlockWriteCount(), 2u);
  EXPECT_TRUE(EraseFile("A:\\A.TXT"));
  EXPECT_EQ(img.List(), std::vector<std::string>{"/B.TXT"});

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setup::ConfigureDrives({{"ZNR_DRIVE_A", img.path()}}, "/");
    faults::ApplyFaultSwitches({{"ZNR_FAULT_BLOCK_STOP", "1"}});
    EraseFile("A:\\B.TXT");
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  uint8_t attr = 0;
  ASSERT_EQ(dos::GetAttributes("A:\\B.TXT", attr), dos::kOk);
  EXPECT_EQ(attr, dos::kAttrArchive);  // killed right after the first write

  Configure({{"ZNR_DRIVE_A", img.path()}});  // a new drive table: no faults
  EXPECT_TRUE(EraseFile("A:\\B.TXT"));
  EXPECT_EQ(img.Fsck().status, 0) << img.Fsck().output;
}

INSTANTIATE_TEST_SUITE_P(
    Diskettes, FatCrashTest,
    ::testing::Values(CrashCase{"360 KB FAT12", 360, "", 8 * 1024, 30 * 1024, 6, 150 * 1024, 4},
                      CrashCase{"1.44 MB FAT12", 1440, "", 20 * 1024, 190 * 1024, 6, 250 * 1024, 10},
                      CrashCase{"8 MB FAT16", 8192, "-F 16 -s 1", 40 * 1024, 600 * 1024, 6, 2500 * 1024, 14}),
    [](const auto& info) { return std::to_string(info.param.kb) + "KB"; });

}  // namespace
}  // namespace znr::test
