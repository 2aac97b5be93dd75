// A FAT drive keeps what it read of its medium from one operation to the
// next, and must never act on it once the medium has changed: a change
// written in place through another handle, another image put in at the
// path, a write through another drive letter over the same image, or the
// drive's own erase. The fault this catches is an erase that trusts an old
// walk of the tree and frees clusters another file now uses.
#include <cstdio>
#include <functional>

#include "app/core/exit.h"
#include "fat_image.h"
#include "platform/dos/dos.h"
#include "platform/fat/fat_volume.h"
#include "test_env.h"

namespace znr::test {
namespace {

uint32_t Le16(const std::string& b, size_t at) { return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8; }

std::vector<std::string> RootNames() {
  std::vector<std::string> names;
  dos::FindData d;
  for (uint16_t e = dos::FindFirst("A:\\*.*", 0x37, d); e == dos::kOk; e = dos::FindNext(d)) names.push_back(d.name);
  return names;
}

class FatMountCacheTest : public ZnrTest {
 protected:
  TempDir images_;
};

TEST_F(FatMountCacheTest, AnEraseSeesEveryChangeMadeSinceTheLastOperation) {
  FatImage img(images_.File("X.IMG"), 1440, "CACHED");
  img.Put("/A.DAT", std::string(1500, 'a'));  // three clusters
  img.Put("/B.DAT", std::string(1500, 'b'));
  img.MakeDir("/SUB");
  img.Put("/SUB/C.DAT", std::string(1500, 'c'));
  img.Put("/D.DAT", std::string(1500, 'd'));
  const std::string sound = img.Bytes();
  const FatLinks links(sound);
  const size_t aFirst = links.FirstClusterAt(sound, "A       DAT");
  ASSERT_NE(aFirst, std::string::npos);
  // Another entry pointed at the first cluster of A.DAT: the two files then
  // share every cluster of A's chain.
  auto sharing = [&](size_t entryFirstCluster) {
    std::string b = sound;
    b[entryFirstCluster] = sound[aFirst];
    b[entryFirstCluster + 1] = sound[aFirst + 1];
    return b;
  };
  const std::string rootShares = sharing(links.FirstClusterAt(sound, "B       DAT"));
  const size_t cAt = sound.find("C       DAT");
  ASSERT_NE(cAt, std::string::npos);
  const std::string subShares = sharing(cAt + 26);
  ASSERT_NE(Le16(subShares, cAt + 26), Le16(sound, cAt + 26));

  struct Case {
    const char* name;
    std::function<std::string()> change;  // makes the change; gives the image it leaves
  } cases[] = {
      {"a root entry written in place through another handle",
       [&] {
         img.SetBytes(rootShares);
         return rootShares;
       }},
      {"an entry of a subdirectory written in place",
       [&] {
         img.SetBytes(subShares);
         return subShares;
       }},
      {"another image put in at the path",
       [&] {
         const std::string other = images_.File("OTHER.IMG");
         FatImage(other, 1440).SetBytes(rootShares);
         EXPECT_EQ(std::rename(other.c_str(), img.path().c_str()), 0);
         return rootShares;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    img.SetBytes(sound);
    Configure({{"ZNR_DRIVE_A", img.path()}});
    // Everything an erase rests on is read once: the listing, the
    // attributes, the walk of the tree that the attribute change checks;
    // the drive's own erase keeps it.
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"A.DAT", "B.DAT", "SUB", "D.DAT"}));
    ASSERT_EQ(dos::SetAttributes("A:\\A.DAT", dos::kAttrArchive), dos::kOk);
    ASSERT_EQ(EraseFileReason("A:\\D.DAT"), dos::kOk);
    const std::string changed = c.change();
    EXPECT_EQ(EraseFileReason("A:\\A.DAT"), fat::kBadFileSystem);
    EXPECT_EQ(dos::ExtendedErrorText(), "cross-linked with another file");
    EXPECT_EQ(img.Bytes(), changed) << "the erase wrote on the medium";
  }
}

TEST_F(FatMountCacheTest, WritesThroughAnyDriveAreSeenByTheNextOperation) {
  FatImage img(images_.File("S.IMG"), 1440, "SHARED");
  for (const char* name : {"/ONE.TXT", "/TWO.TXT", "/THREE.TXT"}) img.Put(name, std::string(2000, name[1]));
  // Two letters over one image: each drive keeps its own view.
  Configure({{"ZNR_DRIVE_A", img.path()}, {"ZNR_DRIVE_B", img.path()}});
  ASSERT_EQ(RootNames(), (std::vector<std::string>{"ONE.TXT", "TWO.TXT", "THREE.TXT"}));
  ASSERT_EQ(dos::SetAttributes("A:\\TWO.TXT", dos::kAttrArchive), dos::kOk);

  ASSERT_EQ(EraseFileReason("B:\\ONE.TXT"), dos::kOk);
  EXPECT_EQ(RootNames(), (std::vector<std::string>{"TWO.TXT", "THREE.TXT"}));
  uint16_t h = 0;
  EXPECT_EQ(dos::Open("A:\\ONE.TXT", 0, h), dos::kFileNotFound);
  // The drive's own erase, then one through the other letter again.
  ASSERT_EQ(EraseFileReason("A:\\TWO.TXT"), dos::kOk);
  uint8_t attr = 0;
  EXPECT_EQ(dos::GetAttributes("A:\\TWO.TXT", attr), dos::kFileNotFound);
  ASSERT_EQ(EraseFileReason("B:\\THREE.TXT"), dos::kOk);
  EXPECT_EQ(RootNames(), std::vector<std::string>{});
  dos::DiskFree free;
  ASSERT_EQ(dos::GetFreeSpace(1, free), dos::kOk);
  EXPECT_EQ(free.availableClusters, free.totalClusters) << "a freed cluster was missed";
  const CommandResult fsck = img.Fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

}  // namespace
}  // namespace znr::test
