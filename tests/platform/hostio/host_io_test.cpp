// The host calls under the directory backend and the block device answering
// as a full disk, a failing disk, a refusing host or an interrupted call
// would, and a host file system without extended attributes.
#include <cerrno>
#include <string>

#include "console/screen.h"
#include "fat_image.h"
#include "platform/dos/dos.h"
#include "platform/hostio/host_io.h"
#include "test_env.h"

namespace znr::test {
namespace {

int interruptions = 0;  // calls still to fail with EINTR

ssize_t InterruptedWrite(int fd, const void* data, size_t size) {
  if (interruptions > 0 && interruptions--) {
    errno = EINTR;
    return -1;
  }
  return ::write(fd, data, size);
}
ssize_t InterruptedRead(int fd, void* data, size_t size) {
  if (interruptions > 0 && interruptions--) {
    errno = EINTR;
    return -1;
  }
  return ::read(fd, data, size);
}
ssize_t InterruptedPwrite(int fd, const void* data, size_t size, off_t at) {
  if (interruptions > 0 && interruptions--) {
    errno = EINTR;
    return -1;
  }
  return ::pwrite(fd, data, size, at);
}
// A disk with room for 3 more bytes per call, then none.
ssize_t FullDiskWrite(int fd, const void* data, size_t size) {
  static thread_local bool full = false;
  if (full) {
    full = false;
    errno = ENOSPC;
    return -1;
  }
  full = true;
  return ::write(fd, data, size < 3 ? size : 3);
}
ssize_t FailingRead(int, void*, size_t) {
  errno = EIO;
  return -1;
}
ssize_t FailingPread(int, void*, size_t, off_t) {
  errno = EIO;
  return -1;
}
ssize_t NoXattrGet(const char*, const char*, void*, size_t) {
  errno = ENOTSUP;
  return -1;
}
int NoXattrSet(const char*, const char*, const void*, size_t, int) {
  errno = ENOTSUP;
  return -1;
}

class HostCallsTest : public ZnrTest {
 protected:
  void TearDown() override {
    hostio::ResetFileCalls();
    interruptions = 0;
    ZnrTest::TearDown();
  }
  uint16_t Create(const std::string& name) {
    uint16_t h = 0;
    EXPECT_EQ(dos::Create(name, 0, h), dos::kOk);
    return h;
  }
};

TEST_F(HostCallsTest, AFullDiskIsAShortWriteAndAFailingOneAReadFault) {
  hostio::Calls().write = FullDiskWrite;
  uint16_t h = Create("FULL.DAT");
  uint32_t written = 99;
  EXPECT_EQ(dos::Write(h, "abcdefgh", 8, written), dos::kOk);  // DOS reports fewer bytes, no error
  EXPECT_EQ(written, 3u);
  dos::Close(h);
  EXPECT_EQ(c_.Read("FULL.DAT"), "abc");

  hostio::Calls().read = FailingRead;
  ASSERT_EQ(dos::Open("FULL.DAT", dos::kReadOnly, h), dos::kOk);
  char buf[8];
  uint32_t got = 77;
  EXPECT_EQ(dos::Read(h, buf, sizeof buf, got), dos::kReadFault);
  EXPECT_EQ(got, 77u);  // unchanged on failure
  dos::Close(h);
}

TEST_F(HostCallsTest, InterruptedCallsAreMadeAgain) {
  hostio::Calls().write = InterruptedWrite;
  hostio::Calls().read = InterruptedRead;
  interruptions = 3;
  uint16_t h = Create("AGAIN.DAT");
  uint32_t written = 0;
  EXPECT_EQ(dos::Write(h, "whole", 5, written), dos::kOk);
  EXPECT_EQ(written, 5u);
  uint32_t pos = 0, got = 0;
  dos::Seek(h, 0, 0, pos);
  interruptions = 2;
  char buf[8] = {};
  EXPECT_EQ(dos::Read(h, buf, 5, got), dos::kOk);
  EXPECT_EQ(std::string(buf, got), "whole");
  dos::Close(h);
}

TEST_F(HostCallsTest, AttributesLiveInTheProcessWhereTheHostKeepsNone) {
  hostio::Calls().lgetxattr = NoXattrGet;
  hostio::Calls().lsetxattr = NoXattrSet;
  c_.Write("PLAIN.TXT", "x");
  uint8_t attr = 0;
  ASSERT_EQ(dos::GetAttributes("PLAIN.TXT", attr), dos::kOk);
  EXPECT_EQ(attr, dos::kAttrArchive);  // a file without the attribute reads as archive
  ASSERT_EQ(dos::SetAttributes("PLAIN.TXT", dos::kAttrHidden | dos::kAttrSystem), dos::kOk);
  ASSERT_EQ(dos::GetAttributes("PLAIN.TXT", attr), dos::kOk);
  EXPECT_EQ(attr, dos::kAttrHidden | dos::kAttrSystem);
  // The hidden file is left out of a plain search, as with stored attributes.
  dos::FindData d;
  EXPECT_EQ(dos::FindFirst("PLAIN.TXT", 0, d), dos::kNoMoreFiles);
  EXPECT_EQ(dos::FindFirst("PLAIN.TXT", dos::kAttrHidden | dos::kAttrSystem, d), dos::kOk);
  // A file created then carries archive in the process too.
  uint16_t h = Create("NEW.TXT");
  dos::Close(h);
  ASSERT_EQ(dos::GetAttributes("NEW.TXT", attr), dos::kOk);
  EXPECT_EQ(attr, dos::kAttrArchive);
}

TEST_F(HostCallsTest, ADisketteThatCannotBeReadOrIsInterruptedWhileWritten) {
  TempDir images;
  FatImage img(images.File("A.IMG"), 360, "DISK");
  img.Put("/ONE.TXT", "one");
  img.Put("/TWO.TXT", "two");
  Configure({{"ZNR_DRIVE_A", img.path()}});

  hostio::Calls().pwrite = InterruptedPwrite;
  interruptions = 4;
  EXPECT_EQ(dos::Erase("A:\\ONE.TXT"), dos::kOk);
  EXPECT_EQ(interruptions, 0);
  EXPECT_EQ(img.List(), std::vector<std::string>{"/TWO.TXT"});
  EXPECT_EQ(img.Fsck().status, 0) << img.Fsck().output;

  hostio::Calls().pread = FailingPread;
  const std::string before = img.Bytes();
  dos::FindData d;
  EXPECT_EQ(dos::FindFirst("A:\\*.*", 0, d), dos::kReadFault);
  EXPECT_EQ(dos::Erase("A:\\TWO.TXT"), dos::kReadFault);
  EXPECT_EQ(img.Bytes(), before);  // nothing written when nothing could be read
}

// A host call that refuses is the DOS error of its errno, and the file is
// left as it was: the directory backend reaches the host only through the
// table, so each of its name and open calls can be made to fail there.
TEST_F(HostCallsTest, RefusedNameAndOpenCallsAreDosErrorsAndChangeNothing) {
  struct Case {
    const char* name;
    void (*refuse)();
    uint16_t (*call)();
    uint16_t want;
  };
  const Case cases[] = {
      {"erase refused by the host",
       [] { hostio::Calls().unlink = [](const char*) { return errno = EACCES, -1; }; },
       [] { return dos::Erase("KEEP.TXT"); }, dos::kAccessDenied},
      {"rename on a read-only host",
       [] { hostio::Calls().rename = [](const char*, const char*) { return errno = EROFS, -1; }; },
       [] { return dos::Rename("KEEP.TXT", "MOVED.TXT"); }, dos::kWriteProtected},
      {"open with no descriptor left",
       [] { hostio::Calls().open = [](const char*, int, mode_t) { return errno = EMFILE, -1; }; },
       [] {
         uint16_t h = 0;
         uint16_t r = dos::Open("KEEP.TXT", dos::kReadOnly, h);
         if (r == dos::kOk) dos::Close(h);
         return r;
       },
       dos::kTooManyOpenFiles},
      {"create over it on a full disk",
       [] { hostio::Calls().open = [](const char*, int, mode_t) { return errno = ENOSPC, -1; }; },
       [] {
         uint16_t h = 0;
         uint16_t r = dos::Create("KEEP.TXT", 0, h);
         if (r == dos::kOk) dos::Close(h);
         return r;
       },
       dos::kDiskFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c_.Write("KEEP.TXT", "keep");
    c.refuse();
    EXPECT_EQ(c.call(), c.want);
    hostio::ResetFileCalls();
    EXPECT_EQ(c_.Read("KEEP.TXT"), "keep");
    EXPECT_FALSE(c_.Exists("MOVED.TXT"));
    // With the host's calls back the same call goes through.
    EXPECT_EQ(c.call(), dos::kOk);
    dos::Erase("MOVED.TXT");
  }
}

}  // namespace
}  // namespace znr::test
