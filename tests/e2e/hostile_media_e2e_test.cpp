// Whole runs of ZNR over hostile media, every offered file chosen: a host
// directory with case twins, a link to a read-only file outside it, a FIFO
// and a catalogued name with a NUL; and a changer of diskette images with a
// damaged entry, a cross-link and a write-protected image. The run ends
// normally, only the sound chosen files go, nothing else changes (bytes,
// attributes, dates) and fsck.fat finds no new fault.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>

#include "catalog_fixture.h"
#include "fat_image.h"
#include "scenario.h"
#include "test_env.h"

namespace znr::test {
namespace {

using namespace std::string_literals;

// A host file as ZNR must leave it: bytes, mode, DOS attributes, date.
std::string HostState(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  std::string s = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtime);
  char attr[32];
  ssize_t n = ::lgetxattr(path.c_str(), "user.DOSATTRIB", attr, sizeof attr);
  if (n > 0) s += " " + std::string(attr, size_t(n));
  if (S_ISREG(st.st_mode)) {
    std::ifstream in(path, std::ios::binary);
    s += " " + std::string(std::istreambuf_iterator<char>(in), {});
  }
  return s;
}

// fsck.fat's complaints about an image, without its closing count of files
// and clusters (which an erase changes).
std::string Complaints(const FatImage& img) {
  std::string out = img.Fsck().output, kept;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    if (line.find(" files, ") == std::string::npos && line.rfind("fsck.fat ", 0) != 0) kept += line + "\n";
    pos = end + 1;
  }
  return kept;
}

uint32_t Le16(const std::string& b, size_t at) { return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8; }
void Put16(std::string& b, size_t at, uint32_t v) {
  b[at] = char(v);
  b[at + 1] = char(v >> 8);
}
// The FAT12 link of a cluster, in the first copy.
uint32_t Fat12(const std::string& b, uint32_t c) {
  size_t at = Le16(b, 14) * Le16(b, 11) + c + c / 2;
  uint32_t v = Le16(b, at);
  return c & 1 ? v >> 4 : v & 0xFFF;
}
void SetFat12(std::string& b, uint32_t c, uint32_t value) {
  size_t at = Le16(b, 14) * Le16(b, 11) + c + c / 2;
  if (c & 1) {
    b[at] = char((uint8_t(b[at]) & 0x0F) | (value << 4));
    b[at + 1] = char(value >> 4);
  } else {
    b[at] = char(value);
    b[at + 1] = char((uint8_t(b[at + 1]) & 0xF0) | (value >> 8));
  }
}
// The 32-byte directory entry of a name in directory form.
std::string EntryBytes(const std::string& image, const std::string& raw) {
  size_t at = image.find(raw);
  return at == std::string::npos ? std::string() : image.substr(at, 32);
}

TEST(HostileMediaEndToEnd, AHostDirectoryDiskette) {
  Scenario s;
  const std::string disk = s.dir() + "/hostdir", outside = s.dir() + "/outside";
  ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
  auto write = [](const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; };
  write(disk + "/GONE.TXT", "chosen and sound");
  write(disk + "/KEEP.DOC", "not chosen");
  ::setxattr((disk + "/KEEP.DOC").c_str(), "user.DOSATTRIB", "0x22", 4, 0);
  write(disk + "/foo.txt", "lower twin");
  write(disk + "/FOO.TXT", "upper twin");
  write(outside + "/TARGET.TXT", "outside the drive");
  ::chmod((outside + "/TARGET.TXT").c_str(), 0444);
  ASSERT_EQ(::symlink((outside + "/TARGET.TXT").c_str(), (disk + "/LINK.TXT").c_str()), 0);
  ASSERT_EQ(::mkfifo((disk + "/FIFO.TXT").c_str(), 0644), 0);
  write(disk + "/X", "the host file a NUL would reach");
  WriteCatalog(s.dir() + "/catalog/HOSTILE.DTA", {{"GONE.TXT", "HOSTDIR"},
                                                  {"KEEP.DOC", "HOSTDIR"},
                                                  {"FOO.TXT", "HOSTDIR"},
                                                  {"LINK.TXT", "HOSTDIR"},
                                                  {"FIFO.TXT", "HOSTDIR"},
                                                  {"X\0FILE.TXT"s, "HOSTDIR"}});
  const std::vector<std::string> untouched = {"KEEP.DOC", "foo.txt", "FOO.TXT", "LINK.TXT", "FIFO.TXT", "X"};
  std::map<std::string, std::string> before;
  for (const auto& n : untouched) before[n] = HostState(disk + "/" + n);
  const std::string target = HostState(outside + "/TARGET.TXT");

  ProgramRun r = s.Run({"*.TXT", "/BASE=HOSTILE", "/DRIVE=A", "/NORESTART"}, RunKeys("YYYYY", 3),
                       {{"ZNR_DRIVE_A", disk}, {"ZNR_LABEL_A", "HOSTDIR"}});
  EXPECT_TRUE(Completed(s, r)) << r.out << r.err;
  EXPECT_EQ(HostState(disk + "/GONE.TXT"), "missing");
  for (const auto& n : untouched) EXPECT_EQ(HostState(disk + "/" + n), before[n]) << n;
  EXPECT_EQ(HostState(outside + "/TARGET.TXT"), target) << "the file outside the drive";
  // Four of the five chosen files were refused.
  size_t errors = 0;
  for (size_t at = 0; (at = r.out.find("ERROR", at)) != std::string::npos; ++at) ++errors;
  EXPECT_EQ(errors, 4u) << r.out;
}

TEST(HostileMediaEndToEnd, DamagedCrossLinkedAndWriteProtectedDiskettes) {
  Scenario s;
  const std::string dir = s.dir() + "/hostile";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // DAMAGED: a read-only hidden file whose chain loops, and a sound one.
  FatImage damaged(dir + "/DAMAGED.IMG", 1440, "DAMAGED");
  damaged.Put("/VICTIM.BIN", std::string(5000, 'v'));
  damaged.Put("/OTHER.BIN", "sound");
  damaged.Put("/KEEP.DOC", "kept");
  damaged.Attrib("+r +h", "/VICTIM.BIN");
  std::string bytes = damaged.Bytes();
  const size_t victim = bytes.find("VICTIM  BIN");
  uint32_t c = Le16(bytes, victim + 26);
  while (Fat12(bytes, c) < 0xFF8) c = Fat12(bytes, c);
  SetFat12(bytes, c, Le16(bytes, victim + 26));  // the last cluster links back to the first
  damaged.SetBytes(bytes);
  // XLINKED: B.DAT (not chosen) points into A.BIN's chain.
  FatImage xlinked(dir + "/XLINKED.IMG", 1440, "XLINKED");
  xlinked.Put("/A.BIN", std::string(1500, 'a'));
  xlinked.Put("/B.DAT", "b");
  bytes = xlinked.Bytes();
  const size_t a = bytes.find("A       BIN");
  Put16(bytes, bytes.find("B       DAT") + 26, Fat12(bytes, Le16(bytes, a + 26)));
  xlinked.SetBytes(bytes);
  // PROTECT: an image without its owner's write bit.
  FatImage protect(dir + "/PROTECT.IMG", 720, "PROTECT");
  protect.Put("/P.BIN", "protected");
  ::chmod(protect.path().c_str(), 0444);

  WriteCatalog(s.dir() + "/catalog/HOSTILE.DTA",
               {{"VICTIM.BIN", "DAMAGED"}, {"OTHER.BIN", "DAMAGED"}, {"KEEP.DOC", "DAMAGED"}, {"A.BIN", "XLINKED"},
                {"B.DAT", "XLINKED"}, {"P.BIN", "PROTECT"}});
  const std::string damagedComplaints = Complaints(damaged), xlinkedComplaints = Complaints(xlinked);
  const std::string damagedBefore = damaged.Bytes(), xlinkedBefore = xlinked.Bytes(), protectBefore = protect.Bytes();
  EXPECT_NE(xlinkedComplaints, "");

  // The labels in order: DAMAGED, PROTECT, XLINKED; F12 goes on to the next.
  const std::string changer = damaged.path() + "," + protect.path() + "," + xlinked.path();
  ProgramRun r = s.Run({"*.BIN", "/BASE=HOSTILE", "/DRIVE=A", "/NORESTART"}, RunKeys("YYYY", 6),
                       {{"ZNR_DRIVE_A", changer}});
  EXPECT_TRUE(Completed(s, r)) << r.out << r.err;
  EXPECT_EQ(damaged.List(), (std::vector<std::string>{"/KEEP.DOC", "/VICTIM.BIN"})) << "only OTHER.BIN went";
  EXPECT_EQ(EntryBytes(damaged.Bytes(), "VICTIM  BIN"), EntryBytes(damagedBefore, "VICTIM  BIN")) << "attributes kept";
  EXPECT_EQ(EntryBytes(damaged.Bytes(), "KEEP    DOC"), EntryBytes(damagedBefore, "KEEP    DOC"));
  EXPECT_EQ(damaged.Get("/KEEP.DOC"), "kept");
  EXPECT_EQ(Complaints(damaged), damagedComplaints) << "no new fault";
  EXPECT_EQ(xlinked.Bytes(), xlinkedBefore);
  EXPECT_EQ(protect.Bytes(), protectBefore);
  EXPECT_EQ(Complaints(xlinked), xlinkedComplaints);
  CommandResult fsck = protect.Fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

}  // namespace
}  // namespace znr::test
