// A directory drive on the mount point of a FAT medium reports that
// medium's label.
#include "fat_image.h"
#include "platform/dos/dos.h"
#include "platform/fat/fat_drive.h"
#include "platform/fat/mount_label.h"
#include "test_env.h"

namespace znr::test {
namespace {

TEST(FatMountLabel, FindsTheMountOfADirectoryInMountinfo) {
  const std::string info =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 7:0 / /media/floppy rw,nosuid shared:20 - vfat /dev/loop0 rw,fmask=0022\n"
      "41 22 7:1 / /media/my\\040disk rw - msdos /dev/loop1 rw\n"
      "42 40 7:2 / /media/floppy rw master:3 unbindable - vfat /dev/sdb rw\n"
      "broken line\n";
  struct Case {
    const char* dir;
    bool found;
    const char* type;
    const char* source;
  } cases[] = {
      {"/", true, "ext4", "/dev/sda1"},
      {"/media/floppy", true, "vfat", "/dev/sdb"},  // the later mount hides the earlier
      {"/media/my disk", true, "msdos", "/dev/loop1"},
      {"/media", false, "", ""},
      {"/media/floppy/sub", false, "", ""},
  };
  for (const Case& c : cases) {
    fat::MountEntry m;
    ASSERT_EQ(fat::FindMount(info, c.dir, m), c.found) << c.dir;
    if (!c.found) continue;
    EXPECT_EQ(m.mountPoint, c.dir);
    EXPECT_EQ(m.fsType, c.type) << c.dir;
    EXPECT_EQ(m.source, c.source) << c.dir;
  }
}

TEST(FatMountLabel, ReadsTheRootLabelEntryOfADevice) {
  TempDir dir;
  FatImage img(dir.File("L.IMG"), 1440, "MY LABEL");
  EXPECT_EQ(fat::DeviceLabel(img.path()), "MY LABEL   ");
  FatImage none(dir.File("N.IMG"), 1440);
  EXPECT_EQ(fat::DeviceLabel(none.path()), "");
  EXPECT_EQ(fat::DeviceLabel(dir.File("MISSING.IMG")), "");
  EXPECT_EQ(fat::MountedMediumLabel(dir.path()), "");  // not a mount point
}

class FatMountedDirectoryTest : public ZnrTest {};

TEST_F(FatMountedDirectoryTest, AMountedDisketteGivesItsLabelUnlessOneIsSet) {
  TempDir images, mnt;
  FatImage img(images.File("M.IMG"), 1440, "MOUNTED 1");
  img.Put("/FILE.TXT", "f");
  LoopDevice loop(img.path());
  if (loop.path().empty()) GTEST_SKIP() << "no loop devices: " << loop.why();
  CommandResult r = RunCommand("mount -o ro -t vfat " + ShellQuote(loop.path()) + " " + ShellQuote(mnt.path()));
  if (r.status != 0) GTEST_SKIP() << "cannot mount a FAT file system here: " << r.output;
  struct Unmount {
    std::string dir;
    ~Unmount() { RunCommand("umount " + ShellQuote(dir)); }
  } unmount{mnt.path()};

  Configure({{"ZNR_DRIVE_D", mnt.path()}});
  dos::FindData d;
  ASSERT_EQ(dos::FindFirst("D:\\*.*", dos::kAttrVolume, d), dos::kOk);
  EXPECT_EQ(d.name, "MOUNTED.1");
  ASSERT_EQ(dos::FindFirst("D:\\*.*", 0, d), dos::kOk);
  EXPECT_EQ(d.name, "FILE.TXT");

  Configure({{"ZNR_DRIVE_D", mnt.path()}, {"ZNR_LABEL_D", "OTHER"}});
  ASSERT_EQ(dos::FindFirst("D:\\*.*", dos::kAttrVolume, d), dos::kOk);
  EXPECT_EQ(d.name, "OTHER");
}

}  // namespace
}  // namespace znr::test
