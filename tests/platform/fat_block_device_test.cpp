// A block device as the drive, the way a USB diskette drive appears on the
// host: a loop device over an image stands in for it.
#include "app/core/exit.h"
#include "fat_image.h"
#include "platform/dos/dos.h"
#include "test_env.h"

namespace znr::test {
namespace {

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
    LoopDevice loop(first.path());
    if (loop.path().empty()) GTEST_SKIP() << "no loop devices: " << loop.why();
    Configure({{"ZNR_DRIVE_A", loop.path()}});
    dos::FindData d;
    ASSERT_EQ(dos::FindFirst("A:\\*.*", dos::kAttrVolume, d), dos::kOk);
    EXPECT_EQ(d.name, "FIRST");
    dos::DriveParameters p;
    ASSERT_EQ(dos::GetDriveParameters(1, p), dos::kOk);
    EXPECT_EQ(p.highestCluster, 2848);
    EXPECT_EQ(p.mediaDescriptor, 0xF0);
    EXPECT_TRUE(EraseFile("A:\\GONE.TXT"));
    EXPECT_FALSE(EraseFile("A:\\GONE.TXT"));

    ASSERT_TRUE(loop.Eject());
    EXPECT_NE(dos::FindFirst("A:\\*.*", dos::kAttrVolume, d), dos::kOk);  // an empty drive
    EXPECT_FALSE(EraseFile("A:\\STAYS.TXT"));
    ASSERT_TRUE(loop.Insert(second.path())) << "losetup could not attach the second image";
    ASSERT_EQ(dos::FindFirst("A:\\*.*", dos::kAttrVolume, d), dos::kOk);
    EXPECT_EQ(d.name, "SECOND");
    ASSERT_EQ(dos::GetDriveParameters(1, p), dos::kOk);
    EXPECT_EQ(p.highestCluster, 714);
    ASSERT_EQ(dos::FindFirst("A:\\*.*", 0, d), dos::kOk);
    EXPECT_EQ(d.name, "OTHER.TXT");
  }
  // What reached the first diskette through the device.
  EXPECT_EQ(first.List(), std::vector<std::string>{"/STAYS.TXT"});
  CommandResult fsck = first.Fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

}  // namespace
}  // namespace znr::test
