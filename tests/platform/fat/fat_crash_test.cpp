// An erase interrupted after each of its block writes (a crash there,
// replayed from the recorded writes, or the write failing) leaves a
// diskette that fsck.fat finds at worst with lost clusters: never a
// cross-linked or half-freed file. One test kills the process for real.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <random>

#include "app/core/exit.h"
#include "block_recorder.h"
#include "fat_image.h"
#include "platform/dos/dos.h"
#include "platform/faults/block_faults.h"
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
    std::vector<std::string> names = {"/VICTIM.BIN"};
    for (const auto& kept : keep_) names.push_back(kept.first);
    const std::vector<std::string> read = image_->GetMany(names);
    if (victimThere) {
      EXPECT_EQ(fsck.status, 0) << fsck.output;
      EXPECT_TRUE(read[0] == victim_) << "VICTIM.BIN differs";
    } else {
      std::string worse;
      EXPECT_TRUE(OnlyLostClusters(fsck.output, worse)) << worse << "\nfull output:\n" << fsck.output;
      EXPECT_EQ(BadLostLinks(image_->Bytes()), "");
    }
    for (size_t i = 0; i < keep_.size(); ++i) EXPECT_TRUE(read[i + 1] == keep_[i].second) << keep_[i].first;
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

  // The erase once, its block writes recorded; a crash right after each of
  // them is that many writes made on the diskette as it was.
  BlockWriteRecorder recorder;
  ASSERT_TRUE(EraseFile("A:\\VICTIM.BIN"));
  const uint64_t writes = recorder.Writes().size();
  ASSERT_GE(writes, GetParam().minWrites);
  EXPECT_EQ(image_->Fsck().status, 0) << image_->Fsck().output;
  EXPECT_EQ(recorder.After(pristine_, writes), image_->Bytes()) << "a write went past the recorder";

  for (uint64_t point = 1; point <= writes; ++point) {
    image_->SetBytes(recorder.After(pristine_, point));
    CheckAfterCrash(point);
  }
  // A write that fails once: before the directory entry is gone it stops
  // the erase and the file stays; after it, the FAT write is tried again and
  // the erase completes. Either way the disk is consistent.
  for (uint64_t point = 1; point <= writes; ++point) {
    SCOPED_TRACE("block write " + std::to_string(point) + " fails");
    image_->SetBytes(pristine_);
    faults::SetBlockFaultPlan({point, 0});
    bool erased = EraseFile("A:\\VICTIM.BIN");
    std::vector<std::string> list = image_->List();
    bool victimThere = std::find(list.begin(), list.end(), "/VICTIM.BIN") != list.end();
    EXPECT_EQ(erased, !victimThere);
    EXPECT_EQ(faults::BlockWriteCount(), erased ? writes + 1 : point);
    CommandResult fsck = image_->Fsck();
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    std::vector<std::string> names = {"/VICTIM.BIN"};
    for (const auto& kept : keep_) names.push_back(kept.first);
    const std::vector<std::string> read = image_->GetMany(names);
    if (victimThere) {
      EXPECT_TRUE(read[0] == victim_) << "VICTIM.BIN differs";
    }
    for (size_t i = 0; i < keep_.size(); ++i) EXPECT_TRUE(read[i + 1] == keep_[i].second) << keep_[i].first;
  }
  faults::SetBlockFaultPlan({});
  std::cout << "[ crash points ] " << GetParam().name << ": " << writes << " crash points and " << writes
            << " failed writes\n";
}

// A new file written over the same gaps, interrupted after each of its
// block writes: the file is absent (at worst with lost clusters whose links
// lead nowhere but into other lost clusters) or there and whole.
TEST_P(FatCrashTest, EveryCrashPointOfANewFileLeavesAtWorstLostClusters) {
  MakeDiskette();
  image_->Delete("/VICTIM.BIN");  // its clusters and the gaps are free now
  pristine_ = image_->Bytes();
  Configure({{"ZNR_DRIVE_A", image_->path()}});
  const std::string fresh = RandomBytes(GetParam().victimBytes, 11);
  auto write = [&fresh] {
    uint16_t h = 0;
    if (dos::Create("A:\\FRESH.BIN", dos::kAttrArchive, h)) return false;
    uint32_t n = 0;
    bool ok = dos::Write(h, fresh.data(), uint32_t(fresh.size()), n) == dos::kOk && n == fresh.size();
    dos::SetFileDateTime(h, uint16_t(12 << 9 | 3 << 5 | 5), 0);
    return dos::Close(h) == dos::kOk && ok;
  };
  BlockWriteRecorder recorder;
  ASSERT_TRUE(write());
  const uint64_t writes = recorder.Writes().size();
  ASSERT_GE(writes, GetParam().minWrites);
  ASSERT_EQ(image_->Get("/FRESH.BIN"), fresh);
  EXPECT_EQ(recorder.After(pristine_, writes), image_->Bytes()) << "a write went past the recorder";
  auto check = [&](uint64_t point, bool reported) {
    CommandResult fsck = image_->Fsck();
    std::vector<std::string> list = image_->List();
    bool there = std::find(list.begin(), list.end(), "/FRESH.BIN") != list.end();
    std::vector<std::string> names = {"/FRESH.BIN"};
    for (const auto& kept : keep_) names.push_back(kept.first);
    const std::vector<std::string> read = image_->GetMany(names);
    if (there) {
      EXPECT_TRUE(read[0] == fresh) << "FRESH.BIN differs";
      EXPECT_EQ(fsck.status, 0) << fsck.output;
    } else {
      std::string worse;
      EXPECT_TRUE(OnlyLostClusters(fsck.output, worse)) << worse << "\nfull output:\n" << fsck.output;
      EXPECT_EQ(BadLostLinks(image_->Bytes()), "");
    }
    if (reported) {
      EXPECT_EQ(there, point > writes);
    }
    for (size_t i = 0; i < keep_.size(); ++i) EXPECT_TRUE(read[i + 1] == keep_[i].second) << keep_[i].first;
  };
  for (uint64_t point = 1; point <= writes; ++point) {
    SCOPED_TRACE("crashed after block write " + std::to_string(point));
    image_->SetBytes(recorder.After(pristine_, point));
    check(point, false);
  }
  // A write that fails stops the file there: it is reported and not shown.
  for (uint64_t point = 1; point <= writes; ++point) {
    SCOPED_TRACE("block write " + std::to_string(point) + " fails");
    image_->SetBytes(pristine_);
    faults::SetBlockFaultPlan({point, 0});
    EXPECT_FALSE(write());
    check(point, true);
  }
  faults::SetBlockFaultPlan({});
  std::cout << "[ crash points ] new file, " << GetParam().name << ": " << writes << " crash points and " << writes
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
  EXPECT_EQ(faults::BlockWriteCount(), 2u);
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
