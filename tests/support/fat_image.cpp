/*
 * Builds and inspects images by running host tools through the shell, and parses the boot sector
 * and FAT itself where a test needs offsets or damaged links. FatImage keeps just a path, so its
 * calls see the file as it is at that moment. BadLostLinks and FatLinks work on image bytes in a
 * string, and a change made there must be written back, as SetBytes does, to reach the file.
 * LoopDevice holds a lock file from construction to destruction, across ejects and inserts.
 */
#include "fat_image.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace znr::test {
namespace {

// Only the image path is quoted here, so callers quote the paths in args. In those, "::" stands
// for the image given with -i.
std::string Mtools(const std::string& tool, const std::string& image, const std::string& args) {
  return "MTOOLS_SKIP_CHECK=1 " + tool + " -i " + ShellQuote(image) + " " + args;
}

// A failed ASSERT returns from this function alone; the caller carries on, which lets Put still
// remove its temporary file.
void MustRun(const std::string& command) {
  CommandResult r = RunCommand(command);
  ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
}

}  // namespace

CommandResult RunCommand(const std::string& command) {
  CommandResult r;
  // The parentheses make the redirection cover a whole command list, not just its last command.
  std::string full = "(" + command + ") 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

FatImage::FatImage(std::string path, int kb, const std::string& label, const std::string& mkfsOptions)
    : path_(std::move(path)) {
  // mkfs.fat -C refuses to create an image over an existing file.
  unlink(path_.c_str());
  std::string cmd = "mkfs.fat -C " + mkfsOptions + " ";
  if (!label.empty()) cmd += "-n " + ShellQuote(label) + " ";
  MustRun(cmd + ShellQuote(path_) + " " + std::to_string(kb));
}

void FatImage::Put(const std::string& dosPath, const std::string& bytes) const {
  char tmpl[] = "/tmp/znrfatput.XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    // The enclosing block closes the stream, and so flushes it, before mcopy reads the file.
    std::ofstream out(tmpl, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // With -o mcopy overwrites an existing file instead of asking.
  MustRun(Mtools("mcopy", path_, "-o " + ShellQuote(tmpl) + " " + ShellQuote("::" + dosPath)));
  unlink(tmpl);
}

void FatImage::PutMany(const std::string& dosDir,
                       const std::vector<std::pair<std::string, std::string>>& files) const {
  char tmpl[] = "/tmp/znrfatmany.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl, args;
  for (const auto& [name, bytes] : files) {
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out << bytes;
    args.append(" ").append(ShellQuote(dir + "/" + name));
  }
  // The result is asserted only after the directory is removed, so a failed copy leaves no files
  // behind.
  CommandResult r = RunCommand(Mtools("mcopy", path_, "-o" + args + " " + ShellQuote("::" + dosDir)));
  RunCommand("rm -rf " + ShellQuote(dir));
  ASSERT_EQ(r.status, 0) << r.output;
}

void FatImage::MakeDir(const std::string& dosPath) const { MustRun(Mtools("mmd", path_, ShellQuote("::" + dosPath))); }

void FatImage::Attrib(const std::string& flags, const std::string& dosPath) const {
  MustRun(Mtools("mattrib", path_, flags + " " + ShellQuote("::" + dosPath)));
}

void FatImage::Delete(const std::string& dosPath) const { MustRun(Mtools("mdel", path_, ShellQuote("::" + dosPath))); }

std::vector<std::string> FatImage::List() const {
  CommandResult r = RunCommand(Mtools("mdir", path_, "-/ -b -a ::/"));
  std::vector<std::string> out;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    // Listed paths start with "::", so "::/SUB/" becomes "/SUB/"; lines without that prefix, such
    // as error messages, are dropped.
    if (line.rfind("::", 0) == 0) out.push_back(line.substr(2));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Standard error is part of the output, so for a missing file this returns the tool's message, not
// an empty string.
std::string FatImage::Get(const std::string& dosPath) const {
  return RunCommand(Mtools("mtype", path_, ShellQuote("::" + dosPath))).output;
}

std::vector<std::string> FatImage::GetMany(const std::vector<std::string>& dosPaths) const {
  char tmpl[] = "/tmp/znrfatget.XXXXXX";
  std::vector<std::string> out(dosPaths.size());
  if (!mkdtemp(tmpl)) {
    ADD_FAILURE() << "no temporary directory";
    return out;
  }
  const std::string dir = tmpl;
  std::string args;
  for (const std::string& p : dosPaths) args += " " + ShellQuote("::" + p);
  RunCommand(Mtools("mcopy", path_, "-n" + args + " " + ShellQuote(dir)));  // a missing file is left out
  for (size_t i = 0; i < dosPaths.size(); ++i) {
    // mcopy stores each file under its last path component: "/SUB/FILE.TXT" is read back as
    // "FILE.TXT". Without a slash, npos + 1 wraps to 0 and the whole name is used.
    std::ifstream in(dir + "/" + dosPaths[i].substr(dosPaths[i].find_last_of('/') + 1), std::ios::binary);
    if (in) out[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  RunCommand("rm -rf " + ShellQuote(dir));
  return out;
}

CommandResult FatImage::Fsck() const { return RunCommand("fsck.fat -n " + ShellQuote(path_)); }

std::string FatImage::Bytes() const {
  std::ifstream in(path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void FatImage::SetBytes(const std::string& bytes) const {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out << bytes;
}

size_t FatImage::RootEntryOffset(const std::string& raw) const {
  std::string b = Bytes();
  // The casts to uint8_t keep bytes from 0x80 up from being sign-extended where char is signed.
  auto le16 = [&](size_t at) { return size_t(uint8_t(b[at])) | size_t(uint8_t(b[at + 1])) << 8; };
  size_t bps = le16(11), reserved = le16(14), fats = uint8_t(b[16]), entries = le16(17), fatSize = le16(22);
  // The root directory follows the reserved sectors and the FAT copies: with 1 reserved sector and
  // two FATs of 9 sectors of 512 bytes, it starts at 19 * 512 = 9728.
  size_t root = (reserved + fats * fatSize) * bps;
  for (size_t i = 0; i < entries; ++i) {
    size_t at = root + i * 32;
    // The lengths are compared too, so a raw that is not exactly 11 bytes long never matches.
    if (b.compare(at, 11, raw) == 0) return at;
  }
  return std::string::npos;
}

bool OnlyLostClusters(const std::string& fsckOutput, std::string& worse) {
  auto startsWith = [](const std::string& s, const char* p) { return s.rfind(p, 0) == 0; };
  auto endsWith = [](const std::string& s, const char* p) {
    std::string t = p;
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
  };
  worse.clear();
  std::istringstream in(fsckOutput);
  for (std::string line; std::getline(in, line);) {
    // A line not listed here counts as worse, so an unfamiliar message is reported, not passed
    // over. The last test lets through the closing summary, which ends in "clusters".
    bool harmless = line.empty() || startsWith(line, "fsck.fat ") ||
                    line == "FATs differ but appear to be intact." || line == "  Using first FAT." ||
                    (startsWith(line, "Reclaimed ") && line.find(" unused cluster") != std::string::npos) ||
                    line == "Leaving filesystem unchanged." || endsWith(line, " clusters");
    if (!harmless) worse += line + "\n";
  }
  return worse.empty();
}

// Works on each FAT copy in two passes: the first marks the clusters reached from root entries as
// live, the second checks the links of the allocated clusters left over. A subdirectory's own
// chain is marked, but its entries are not followed, so the files inside it count as lost.
std::string BadLostLinks(const std::string& img) {
  auto u8 = [&](size_t at) { return uint32_t(uint8_t(img[at])); };
  auto le16 = [&](size_t at) { return u8(at) | u8(at + 1) << 8; };
  const uint32_t bps = le16(11), spc = u8(13), reserved = le16(14), fats = u8(16), rootEntries = le16(17);
  // The 16-bit sector count is 0 when the volume needs the 32-bit one at offset 32.
  const uint32_t total = le16(19) ? le16(19) : le16(32) | le16(34) << 16, fatSize = le16(22);
  const uint32_t rootStart = (reserved + fats * fatSize) * bps;
  // The root directory is rounded up to whole sectors. On a 1.44 MB diskette 224 entries take 14
  // sectors, so data starts at sector 1 + 18 + 14 = 33, leaving 2847 clusters, numbered 2 to 2848.
  const uint32_t dataStart = reserved + fats * fatSize + (rootEntries * 32 + bps - 1) / bps;
  const uint32_t clusters = (total - dataStart) / spc, highest = clusters + 1;
  const bool fat12 = clusters < 4085;
  const uint32_t eoc = fat12 ? 0xFF8 : 0xFFF8;
  std::string problems;
  for (uint32_t copy = 0; copy < fats; ++copy) {
    const size_t fat = (reserved + copy * fatSize) * bps;
    auto entry = [&](uint32_t c) {
      if (!fat12) return le16(fat + c * 2);
      // FAT12 packs two entries into three bytes: cluster 4 is the low 12 bits of the word at
      // offset 6, cluster 5 the high 12 bits of the word at offset 7.
      uint32_t v = le16(fat + c + c / 2);
      return c & 1 ? v >> 4 : v & 0xFFF;
    };
    std::vector<bool> live(highest + 1, false);
    for (uint32_t i = 0; i < rootEntries; ++i) {
      size_t at = rootStart + i * 32;
      if (u8(at) == 0) break;
      // Skips deleted entries and those with the volume label bit, which long-name entries carry
      // too.
      if (u8(at) == 0xE5 || (u8(at + 11) & 0x08)) continue;
      // Stopping at a live cluster ends loops as well as chains that run into another; end marks
      // lie above highest and stop the walk too.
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

// Keeps only the geometry, so the strings later given to Get and Set must have this same layout.
FatLinks::FatLinks(const std::string& img) {
  auto u8 = [&](size_t at) { return uint32_t(uint8_t(img[at])); };
  auto le16 = [&](size_t at) { return u8(at) | u8(at + 1) << 8; };
  const uint32_t bps = le16(11), spc = u8(13), reserved = le16(14), fatSize = le16(22);
  const uint32_t total = le16(19) ? le16(19) : le16(32) | le16(34) << 16;
  fats = u8(16);
  rootEntries = le16(17);
  fatStart = size_t(reserved) * bps;
  fatBytes = size_t(fatSize) * bps;
  rootStart = fatStart + fats * fatBytes;
  const uint32_t dataStart = reserved + fats * fatSize + uint32_t((rootEntries * 32 + bps - 1) / bps);
  const uint32_t clusters = (total - dataStart) / spc;
  highest = clusters + 1;
  fat12 = clusters < 4085;
}

// Nothing is range-checked: copy must be below fats and c at most highest.
uint32_t FatLinks::Get(const std::string& img, uint32_t copy, uint32_t c) const {
  const size_t fat = fatStart + copy * fatBytes;
  auto le16 = [&](size_t at) { return uint32_t(uint8_t(img[at])) | uint32_t(uint8_t(img[at + 1])) << 8; };
  if (!fat12) return le16(fat + c * 2);
  uint32_t v = le16(fat + c + c / 2);
  return c & 1 ? v >> 4 : v & 0xFFF;
}

// Changes one copy only; to keep the copies alike, call it for each.
void FatLinks::Set(std::string& img, uint32_t copy, uint32_t c, uint32_t value) const {
  const size_t fat = fatStart + copy * fatBytes;
  if (!fat12) {
    img[fat + c * 2] = char(value);
    img[fat + c * 2 + 1] = char(value >> 8);
    return;
  }
  // A FAT12 entry shares a byte with its neighbour, whose four bits must survive. Setting cluster
  // 3 to 0xABC puts C into the high half of byte 4 and 0xAB into byte 5.
  const size_t at = fat + c + c / 2;
  if (c & 1) {
    img[at] = char((uint8_t(img[at]) & 0x0F) | (value << 4));
    img[at + 1] = char(value >> 4);
  } else {
    img[at] = char(value);
    img[at + 1] = char((uint8_t(img[at + 1]) & 0xF0) | ((value >> 8) & 0x0F));
  }
}

size_t FatLinks::FirstClusterAt(const std::string& img, const std::string& raw) const {
  for (size_t i = 0; i < rootEntries; ++i) {
    size_t at = rootStart + i * 32;
    if (img[at] == 0) break;
    // The attribute test passes over a volume label spelled like the file.
    if (img.compare(at, 11, raw) == 0 && !(uint8_t(img[at + 11]) & 0x08)) return at + 26;
  }
  return std::string::npos;
}

LoopDevice::LoopDevice(const std::string& image, bool readOnly) {
  struct stat st {};
  if (stat("/dev/loop-control", &st) != 0) {
    why_ = "no /dev/loop-control";
    return;
  }
  // Close-on-exec matters because a flock lasts as long as any descriptor inherited from this one
  // stays open.
  lock_ = open("/tmp/znr-loop-devices.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock_ >= 0) flock(lock_, LOCK_EX);
  CommandResult r = RunCommand(std::string("losetup -f --show ") + (readOnly ? "-r " : "") + ShellQuote(image));
  std::string dev = r.output.substr(0, r.output.find('\n'));
  // The output may hold an error message instead, so the device name is accepted only with its
  // "/dev/" prefix.
  if (r.status != 0 || dev.rfind("/dev/", 0) != 0) {
    why_ = "losetup does not work here: " + r.output;
    return;
  }
  device_ = dev;
  attached_ = true;
}

// Detaches before releasing the lock, so the next holder does not start while this device is still
// attached.
LoopDevice::~LoopDevice() {
  if (attached_) RunCommand("losetup -d " + ShellQuote(device_));
  if (lock_ >= 0) close(lock_);
}

bool LoopDevice::Eject() {
  if (!attached_) return false;
  // device_ keeps its name for Insert; attached_ alone tells the destructor whether to detach.
  attached_ = false;
  return RunCommand("losetup -d " + ShellQuote(device_)).status == 0;
}

bool LoopDevice::Insert(const std::string& image) {
  if (device_.empty() || attached_) return false;
  // Detaching completes in the background; the node takes the next image
  // once it is free.
  for (int tries = 0; tries < 100; ++tries) {
    if (RunCommand("losetup " + ShellQuote(device_) + " " + ShellQuote(image)).status == 0) {
      attached_ = true;
      return true;
    }
    // A hundred pauses of 20 ms give about two seconds, besides the time losetup takes.
    usleep(20000);
  }
  return false;
}

}  // namespace znr::test
