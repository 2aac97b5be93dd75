/*
 * Runs the FAT drive over an image held in memory, first reading and then changing it, and
 * collects a message for each failed change that altered the bytes. The drive and the checks share
 * one image buffer, so a comparison with an earlier copy shows what a call wrote. The files found
 * by the first walk are the ones changed afterwards, and a second walk reads what is left. Results
 * of the reading calls are mostly ignored: there the test is that they return at all.
 */
#include "fat_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/fat/fat_drive.h"
#include "platform/fat/fat_volume.h"

namespace znr::fat {
namespace {

// The root is depth 0, so directories down to depth 4 are listed. The limit ends the walk when a
// damaged directory leads back to itself.
constexpr int kMaxDepth = 4;
constexpr size_t kMaxEntries = 64;
// Sixteen full buffers of 4096 bytes; it bounds the work on a cluster chain that loops.
constexpr uint32_t kMaxRead = 64 * 1024;

std::string Shown(const dos::Components& path) {
  std::string s;
  for (const auto& c : path) s += "\\" + c;
  return s.empty() ? "\\" : s;
}

// A call that may change the medium: when it fails, the medium must be as
// it was before.
template <typename Call>
void Changing(const std::shared_ptr<std::vector<uint8_t>>& image, const std::string& what,
              std::vector<std::string>& broken, Call&& call) {
  // A full copy, because the buffer itself is changed in place.
  const std::vector<uint8_t> before = *image;
  uint16_t e = call();
  if (e != dos::kOk && *image != before)
    broken.push_back(what + " failed with error " + std::to_string(e) + " and still changed the medium");
}

void ReadWholeFile(dos::Drive& drive, const dos::Components& path) {
  std::unique_ptr<dos::OpenFile> f;
  if (drive.Open(path, dos::kReadOnly, f) != dos::kOk) return;
  std::vector<uint8_t> buf(4096);
  uint32_t total = 0, got = 0;
  while (total < kMaxRead && f->Read(buf.data(), uint32_t(buf.size()), got) == dos::kOk && got > 0) total += got;
  uint32_t pos = 0;
  // From here on come the odd uses: the last byte, an offset of 1 MB, a write through a read-only
  // handle and a read after closing. On an empty file the first seek aims before the start.
  f->Seek(-1, 2, pos);
  f->Read(buf.data(), 16, got);
  f->Seek(1 << 20, 0, pos);
  f->Read(buf.data(), 16, got);
  f->Write(buf.data(), 1, got);
  f->Close();
  f->Read(buf.data(), 1, got);
}

void Walk(dos::Drive& drive, const dos::Components& dir, int depth, std::vector<dos::Components>& files) {
  std::vector<dos::DirEntry> entries;
  if (drive.ListDirectory(dir, entries) != dos::kOk) return;
  size_t n = 0;
  for (const dos::DirEntry& e : entries) {
    // Counts skipped entries too, so a directory full of unusable names also ends after 64.
    if (++n > kMaxEntries) break;
    // Following "." or ".." would walk the same directories again.
    if (e.name == "." || e.name == ".." || e.name.empty() || (e.attr & dos::kAttrVolume)) continue;
    dos::Components path = dir;
    path.push_back(e.name);
    uint8_t attr = 0;
    drive.GetAttributes(path, attr);
    drive.IsDirectory(path);
    if (e.attr & dos::kAttrDirectory) {
      if (depth < kMaxDepth) Walk(drive, path, depth + 1, files);
    } else {
      ReadWholeFile(drive, path);
      files.push_back(path);
    }
  }
}

}  // namespace

std::vector<std::string> ExerciseFatImage(const std::shared_ptr<std::vector<uint8_t>>& image) {
  std::vector<std::string> broken;
  auto drive = OpenMemoryFatDrive(image);
  std::string label;
  drive->VolumeLabel(label);
  dos::DriveParameters p;
  drive->ParameterBlock(p);
  dos::DiskFree free;
  drive->FreeSpace(free);
  drive->IsDirectory({});
  std::vector<dos::Components> files;
  Walk(*drive, {}, 0, files);
  for (size_t i = 0; i < files.size() && i < 3; ++i) {
    const std::string name = Shown(files[i]);
    // As ZNR deletes a file: the attributes cleared, then the erase. When the
    // erase refuses the file as damaged, the attribute change must not have
    // written either.
    const std::vector<uint8_t> beforeBoth = *image;
    Changing(image, "setting the attributes of " + name, broken,
             [&] { return drive->SetAttributes(files[i], dos::kAttrArchive); });
    uint16_t erased = dos::kOk;
    // The lambda keeps the error code in erased while handing it to Changing, since the next check
    // needs to know why the erase failed.
    Changing(image, "erasing " + name, broken, [&] { return erased = drive->Erase(files[i]); });
    if (erased == kBadFileSystem && *image != beforeBoth)
      broken.push_back("erasing " + name + " refused it as damaged after its attributes had been changed");
    // The file is normally gone by now, so this tries the failure path, which must not write.
    Changing(image, "erasing " + name + " again", broken, [&] { return drive->Erase(files[i]); });
  }
  std::unique_ptr<dos::OpenFile> f;
  Changing(image, "creating \\NEW.TXT", broken, [&] { return drive->Create({"NEW.TXT"}, 0, f); });
  files.clear();
  Walk(*drive, {}, 0, files);
  drive->FreeSpace(free);
  return broken;
}

// Works on a copy, as the input is constant and the exercise writes to its image. All messages are
// printed before the abort, which the fuzzer records as a finding.
int FuzzFatImage(const uint8_t* data, size_t size) {
  std::vector<std::string> broken = ExerciseFatImage(std::make_shared<std::vector<uint8_t>>(data, data + size));
  if (broken.empty()) return 0;
  for (const auto& b : broken) std::fprintf(stderr, "FAT drive: %s\n", b.c_str());
  std::abort();
}

}  // namespace znr::fat
