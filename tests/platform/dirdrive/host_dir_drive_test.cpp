// Directory drives over hostile host directories: case twins, symbolic
// links, FIFOs, sockets and devices, names with a NUL. Nothing outside the
// chosen file is ever changed and no call waits on a special file.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

#include "app/core/exit.h"
#include "console/file_checks.h"
#include "console/strings.h"
#include "platform/dos/dos.h"
#include "platform/runtime/files.h"
#include "test_env.h"

namespace znr::test {
namespace {

std::vector<std::string> Find(const std::string& pattern, uint8_t attr) { return FoundNames(pattern, attr); }

// What a host file is: its bytes, its mode and its DOS attributes.
struct HostState {
  // The defaults stand for a file that is not there, so a file erased in between no longer equals
  // its earlier state.
  bool exists = false;
  std::string bytes;
  mode_t mode = 0;
  std::string dosAttrib;  // the extended attribute, empty when it has none

  // Compares all four members, so one check of the state before and after shows a change of
  // content, mode or DOS attributes alike.
  bool operator==(const HostState&) const = default;
};

// Follows symbolic links, because stat does: the state of a link is that of its target, and a
// dangling link gives exists false. A directory or a special file keeps empty bytes, since only
// regular files are opened and read.
HostState StateOf(const std::string& path) {
  HostState s;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  // Keeps the permission bits with setuid, setgid and sticky and drops the file type: 0100444 of a
  // regular file becomes 0444.
  s.mode = st.st_mode & 07777;
  if (S_ISREG(st.st_mode)) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    char buf[256];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) s.bytes.append(buf, size_t(n));
    if (fd >= 0) ::close(fd);
  }
  char attr[32];
  // A missing attribute gives -1, as does one longer than the 32 bytes of the buffer; dosAttrib
  // then stays empty.
  ssize_t n = ::getxattr(path.c_str(), "user.DOSATTRIB", attr, sizeof attr);
  if (n > 0) s.dosAttrib.assign(attr, size_t(n));
  return s;
}

class DirDriveHostileTest : public ZnrTest {};

TEST_F(DirDriveHostileTest, CaseTwinsAreShownOnceAndEveryUseIsRefused) {
  c_.Write("foo.txt", "lower");
  c_.Write("FOO.TXT", "upper");
  c_.Write("Keep.Txt", "k");
  c_.MakeDir("sub");
  c_.MakeDir("SUB");
  c_.Write("SUB/IN.TXT", "in");
  Configure();
  // Both twins are recorded before the first DOS call, so that the compare at the end covers every
  // refused operation in between.
  const HostState lower = StateOf(c_.File("foo.txt")), upper = StateOf(c_.File("FOO.TXT"));

  // The mask 0x37 is read-only, hidden, system, directory and archive, which is all but the volume
  // label bit. Five host entries in the root give three names.
  EXPECT_EQ(Find("C:\\*.*", 0x37), (std::vector<std::string>{"FOO.TXT", "KEEP.TXT", "SUB"}));
  uint16_t h = 0;
  uint8_t attr = 0;
  // The first two spellings match one twin exactly. That does not settle which file is meant, so
  // they are refused like the mixed one.
  for (const char* name : {"C:\\FOO.TXT", "C:\\foo.txt", "C:\\Foo.Txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(dos::Open(name, dos::kReadOnly, h), dos::kAccessDenied);
    EXPECT_EQ(dos::GetAttributes(name, attr), dos::kAccessDenied);
    EXPECT_EQ(dos::SetAttributes(name, dos::kAttrArchive | dos::kAttrHidden), dos::kAccessDenied);
    EXPECT_EQ(dos::Erase(name), dos::kAccessDenied);
    // Create truncates an existing file, so letting it pick a twin would destroy that file's
    // bytes.
    EXPECT_EQ(dos::Create(name, 0, h), dos::kAccessDenied);
    EXPECT_FALSE(EraseFile(name));
  }
  // The ambiguous name is refused as the target and as the source. KEEP.TXT has to survive this,
  // as it is erased further down.
  EXPECT_EQ(dos::Rename("C:\\KEEP.TXT", "C:\\FOO.TXT"), dos::kAccessDenied);
  EXPECT_EQ(dos::Rename("C:\\FOO.TXT", "C:\\NEW.TXT"), dos::kAccessDenied);
  // Only one of the two directories holds IN.TXT, yet the path is not searched for in both: an
  // ambiguous directory counts as not found, where an ambiguous file gives access denied.
  EXPECT_EQ(dos::Open("C:\\SUB\\IN.TXT", dos::kReadOnly, h), dos::kPathNotFound) << "an ambiguous directory";
  EXPECT_EQ(StateOf(c_.File("foo.txt")), lower);
  EXPECT_EQ(StateOf(c_.File("FOO.TXT")), upper);
  EXPECT_EQ(dos::OpenHandles(), 0u);

  // A name of one host file is still found in any case.
  EXPECT_TRUE(EraseFile("C:\\KEEP.TXT"));
  EXPECT_FALSE(c_.Exists("Keep.Txt"));
}

TEST_F(DirDriveHostileTest, SpecialFilesAreNeverShownFollowedOrChanged) {
  TempDir outside;
  outside.Write("TARGET.TXT", "outside the drive");
  ::chmod(outside.File("TARGET.TXT").c_str(), 0444);
  outside.MakeDir("DIR");
  outside.Write("DIR/FILE.TXT", "in a linked directory");
  ASSERT_EQ(::symlink(outside.File("TARGET.TXT").c_str(), c_.File("LINK.TXT").c_str()), 0);
  ASSERT_EQ(::symlink(outside.File("DIR").c_str(), c_.File("LINKDIR").c_str()), 0);
  // A dangling link is there for lstat but not for stat. Create is the risky call here, since
  // following the link would make a new file.
  ASSERT_EQ(::symlink("NOWHERE.TXT", c_.File("DANGLING.TXT").c_str()), 0);
  ASSERT_EQ(::mkfifo(c_.File("FIFO.TXT").c_str(), 0644), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", c_.File("SOCK.TXT").c_str());
  // Binding makes the socket's node in the drive directory. The host path has to fit into sun_path
  // together with its NUL.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // LINKDIR is not in this list because it stands for a directory; it is tried after the loop as a
  // part of a path.
  std::vector<std::string> names = {"LINK.TXT", "DANGLING.TXT", "FIFO.TXT", "SOCK.TXT"};
  // A device node where the host lets us make one (the null device).
  if (::mknod(c_.File("NULLDEV.TXT").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) names.push_back("NULLDEV.TXT");
  c_.Write("PLAIN.TXT", "p");
  Configure();
  const HostState target = StateOf(outside.File("TARGET.TXT"));
  const HostState inLinkedDir = StateOf(outside.File("DIR/FILE.TXT"));

  EXPECT_EQ(Find("C:\\*.*", 0x37), std::vector<std::string>{"PLAIN.TXT"});
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    const std::string dosName = "C:\\" + n;
    uint16_t h = 0;
    uint8_t attr = 0;
    // A plain open of a FIFO waits for the other end, so the calls run under a time limit and a
    // hang becomes a failed check.
    bool inTime = ReturnsWithin(
        3000,
        [&] {
          EXPECT_NE(dos::Open(dosName, dos::kReadOnly, h), dos::kOk);
          EXPECT_NE(dos::Open(dosName, dos::kReadWrite, h), dos::kOk);
          EXPECT_NE(dos::GetAttributes(dosName, attr), dos::kOk);
          EXPECT_NE(dos::SetAttributes(dosName, dos::kAttrArchive), dos::kOk);
          EXPECT_NE(dos::Erase(dosName), dos::kOk);
          EXPECT_NE(dos::Create(dosName, 0, h), dos::kOk);
          EXPECT_FALSE(FileExists(dosName));
          EXPECT_FALSE(EraseFile(dosName));
        },
        {c_.File(n)});
    EXPECT_TRUE(inTime) << "a call waited on the special file";
    struct stat st {};
    // Looks at the entry itself with lstat; stat would report the target of a link and fail for
    // the dangling one.
    EXPECT_EQ(::lstat(c_.File(n).c_str(), &st), 0) << "still there";
  }
  uint16_t h = 0;
  // FILE.TXT is a regular file, so the linked directory on the way to it is the only reason to
  // refuse.
  EXPECT_NE(dos::Open("C:\\LINKDIR\\FILE.TXT", dos::kReadOnly, h), dos::kOk);
  EXPECT_FALSE(EraseFile("C:\\LINKDIR\\FILE.TXT"));
  EXPECT_NE(dos::ChangeDirectory("C:\\LINKDIR"), dos::kOk);
  EXPECT_EQ(StateOf(outside.File("TARGET.TXT")), target) << "mode 0444 and no DOS attributes";
  EXPECT_EQ(StateOf(outside.File("DIR/FILE.TXT")), inLinkedDir);
  EXPECT_FALSE(outside.Exists("NOWHERE.TXT"));
  EXPECT_EQ(dos::OpenHandles(), 0u);
  ::close(sock);
}

TEST_F(DirDriveHostileTest, WorkFilesThatAreFifosNeitherHangNorAreTakenForWorkFiles) {
  // Both names are valid 8.3 names, so the refusals below come from the file type and not from the
  // name.
  ASSERT_EQ(::mkfifo(c_.File("ZNR$$VOL.DSK").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(c_.File("ZNR$$FIL.DSK").c_str(), 0644), 0);
  Configure();
  const std::vector<std::string> fifos = {c_.File("ZNR$$VOL.DSK"), c_.File("ZNR$$FIL.DSK")};
  EXPECT_TRUE(ReturnsWithin(
      3000,
      [&] {
        rt::File f;
        rt::Assign(f, "ZNR$$VOL.DSK");
        EXPECT_NE(rt::ResetText(f), 0);
        rt::Assign(f, "ZNR$$FIL.DSK");
        EXPECT_NE(rt::Reset(f, 25), 0);
        EXPECT_NE(rt::Rewrite(f, 25), 0) << "a work file is never written into a FIFO";
        EXPECT_FALSE(FileExists("ZNR$$VOL.DSK"));
      },
      fifos));
}

}  // namespace
}  // namespace znr::test
