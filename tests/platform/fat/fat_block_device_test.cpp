// A block device as the drive, the way a USB diskette drive appears on the
// host: a loop device over an image stands in for it.
#include <fcntl.h>
#include <unistd.h>

#include "app/core/exit.h"
#include "fat_image.h"
#include "platform/dos/dos.h"
#include "test_env.h"

namespace znr::test {
namespace {

// Checks a host block device used as drive A:, with a loop device in place of the hardware. Each
// test builds images, attaches one, points the drive at its path and works through DOS calls, then
// examines the image itself to see what was really written. One test swaps the medium under a
// configured drive; the other refuses writes. Where loop devices cannot be had, the tests are
// skipped.
class FatBlockDeviceTest : public ZnrTest {};

TEST_F(FatBlockDeviceTest, ReadsErasesAndSeesTheNextDiskette) {
  TempDir images;
  FatImage first(images.File("FIRST.IMG"), 1440, "FIRST");
  first.Put("/GONE.TXT", std::string(3000, 'g'));
  first.Put("/STAYS.TXT", "stays");
  first.Attrib("+r +h", "/GONE.TXT");
  FatImage second(images.File("SECOND.IMG"), 720, "SECOND");
  second.Put("/OTHER.TXT", "other");
  {
    // Lives in its own block so that the device is detached before the image is listed and
    // checked.
    LoopDevice loop(first.path());
    if (loop.path().empty()) GTEST_SKIP() << "no loop devices: " << loop.why();
    Configure({{"ZNR_DRIVE_A", loop.path()}});
    dos::FindData d;
    ASSERT_EQ(dos::FindFirst("A:\\*.*", dos::kAttrVolume, d), dos::kOk);
    EXPECT_EQ(d.name, "FIRST");
    dos::DriveParameters p;
    ASSERT_EQ(dos::GetDriveParameters(1, p), dos::kOk);
    // Clusters count from 2. A 1440 KB diskette has 2880 sectors, less 1 boot, 18 FAT and 14 root
    // directory sectors: 2847 clusters, the last numbered 2848.
    EXPECT_EQ(p.highestCluster, 2848);
    EXPECT_EQ(p.mediaDescriptor, 0xF0);
    EXPECT_TRUE(EraseFile("A:\\GONE.TXT"));
    EXPECT_FALSE(EraseFile("A:\\GONE.TXT"));

    ASSERT_TRUE(loop.Eject());
    EXPECT_NE(dos::FindFirst("A:\\*.*", dos::kAttrVolume, d), dos::kOk);  // an empty drive
    EXPECT_FALSE(EraseFile("A:\\STAYS.TXT"));
    ASSERT_TRUE(loop.Insert(second.path())) << "losetup could not attach the second image";
    // No new Configure after the swap: the drive has to notice the other medium and its geometry
    // by itself.
    ASSERT_EQ(dos::FindFirst("A:\\*.*", dos::kAttrVolume, d), dos::kOk);
    EXPECT_EQ(d.name, "SECOND");
    ASSERT_EQ(dos::GetDriveParameters(1, p), dos::kOk);
    EXPECT_EQ(p.highestCluster, 714);
    ASSERT_EQ(dos::FindFirst("A:\\*.*", 0, d), dos::kOk);
    EXPECT_EQ(d.name, "OTHER.TXT");
  }
  // What reached the first diskette through the device.
  EXPECT_EQ(first.List(), std::vector<std::string>{"/STAYS.TXT"});
  // Finds clusters the erase failed to free or FAT copies that differ.
  CommandResult fsck = first.Fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

TEST_F(FatBlockDeviceTest, AWriteProtectedOrBusyDisketteIsOnlyRead) {
  TempDir images;
  FatImage img(images.File("RO.IMG"), 720, "LOCKED");
  img.Put("/FILE.TXT", "f");
  const std::string before = img.Bytes();
  {
    LoopDevice loop(img.path(), true);  // the write-protect tab
    if (loop.path().empty()) GTEST_SKIP() << "no loop devices: " << loop.why();
    Configure({{"ZNR_DRIVE_A", loop.path()}});
    dos::FindData d;
    ASSERT_EQ(dos::FindFirst("A:\\*.*", 0, d), dos::kOk);
    EXPECT_EQ(d.name, "FILE.TXT");
    EXPECT_EQ(dos::Erase("A:\\FILE.TXT"), dos::kWriteProtected);
    EXPECT_FALSE(EraseFile("A:\\FILE.TXT"));
  }
  EXPECT_EQ(img.Bytes(), before);
  {
    // Someone else has the device open for writing (a host mount does the same).
    LoopDevice loop(img.path());
    ASSERT_FALSE(loop.path().empty()) << loop.why();
    // On Linux, O_EXCL without O_CREAT claims a block device exclusively, so another exclusive
    // open fails while this one lasts.
    int holder = open(loop.path().c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    Configure({{"ZNR_DRIVE_A", loop.path()}});
    dos::FindData d;
    ASSERT_EQ(dos::FindFirst("A:\\*.*", dos::kAttrVolume, d), dos::kOk);
    EXPECT_EQ(d.name, "LOCKED");
    EXPECT_EQ(dos::Erase("A:\\FILE.TXT"), dos::kWriteProtected);
    EXPECT_EQ(img.Bytes(), before);
    close(holder);
    // Works without configuring again, so the earlier refusal was not kept for the drive.
    EXPECT_TRUE(EraseFile("A:\\FILE.TXT"));
  }
  EXPECT_TRUE(img.List().empty());
  EXPECT_EQ(img.Fsck().status, 0) << img.Fsck().output;
}

}  // namespace
}  // namespace znr::test
