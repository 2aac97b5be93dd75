// FAT disk images for the tests, made and inspected with the host's own
// tools: mkfs.fat and fsck.fat (dosfstools), mcopy, mmd, mattrib, mlabel and
// mdir (mtools, with MTOOLS_SKIP_CHECK=1 and "-i image", so no mtools
// configuration is needed).
#pragma once

#include "test_env.h"

#include <cstdint>
#include <string>
#include <vector>

namespace znr::test {

struct CommandResult {
  int status = -1;  // exit status, -1 when the command did not end normally
  std::string output;  // standard output and standard error
};
CommandResult RunCommand(const std::string& command);

class FatImage {
 public:
  // Formats a new image of kb kilobytes; a standard diskette size gets its
  // standard geometry. A label given here goes into the boot sector and the
  // root directory alike.
  FatImage(std::string path, int kb, const std::string& label = "", const std::string& mkfsOptions = "");
  const std::string& path() const { return path_; }

  void Put(const std::string& dosPath, const std::string& bytes) const;  // e.g. "/SUB/FILE.TXT"
  // Many files into one directory in one go, in the order given.
  void PutMany(const std::string& dosDir, const std::vector<std::pair<std::string, std::string>>& files) const;
  void MakeDir(const std::string& dosPath) const;
  void Attrib(const std::string& flags, const std::string& dosPath) const;  // "+r", "+h +s"
  void Delete(const std::string& dosPath) const;
  // Every file and directory, as "/NAME.EXT" and "/SUB/" (mdir -/ -b), sorted.
  std::vector<std::string> List() const;
  std::string Get(const std::string& dosPath) const;
  // Several files read in one go (files of distinct names), in the order
  // given; empty for one that is not there.
  std::vector<std::string> GetMany(const std::vector<std::string>& dosPaths) const;
  // fsck.fat -n: status 0 and no complaint when the file system is sound.
  CommandResult Fsck() const;

  std::string Bytes() const;
  void SetBytes(const std::string& bytes) const;
  // Byte offset of the first root directory entry whose 11 name bytes are raw
  // (a label or an 8.3 name in directory form); npos when there is none.
  size_t RootEntryOffset(const std::string& raw) const;

 private:
  std::string path_;
};

// fsck.fat -n output that shows nothing worse than lost clusters (and FAT
// copies that differ while both are intact). Lines that say more go to
// worse.
bool OnlyLostClusters(const std::string& fsckOutput, std::string& worse);

// Links of lost clusters (allocated, but in no file of the root) that lead
// into a file or outside the disk: a repair tool that turns lost chains
// into files would cross-link them. Read with the format's own rules, in
// every FAT copy.
std::string BadLostLinks(const std::string& imageBytes);

// The FAT of an image, read and changed with the format's own rules (for
// fixtures of damaged media): the links of every copy.
struct FatLinks {
  explicit FatLinks(const std::string& image);
  uint32_t Get(const std::string& image, uint32_t copy, uint32_t cluster) const;
  void Set(std::string& image, uint32_t copy, uint32_t cluster, uint32_t value) const;
  // Where the directory entry of a root file (11 name bytes) keeps its first cluster.
  size_t FirstClusterAt(const std::string& image, const std::string& raw) const;

  bool fat12 = true;
  uint32_t fats = 0, highest = 0;
  size_t fatStart = 0, fatBytes = 0, rootStart = 0, rootEntries = 0;
};

// A loop device over an image, detached at destruction. Empty path()
// where loop devices cannot be had (the reason in why()). Loop devices of
// the tests are had one at a time (a lock file), so that a detached
// device is not taken by another test before its next image goes in.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image, bool readOnly = false);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& path() const { return device_; }
  const std::string& why() const { return why_; }
  // The diskette comes out: the device stays, with no medium behind it.
  bool Eject();
  // Another diskette goes into the same device.
  bool Insert(const std::string& image);
  bool Change(const std::string& image) { return Eject() && Insert(image); }

 private:
  std::string device_;
  std::string why_;
  bool attached_ = false;
  int lock_ = -1;
};

}  // namespace znr::test
