// New files written on FAT12 and FAT16 images through the DOS handle calls,
// checked with the host's own FAT tools: contents, attributes, date and
// time, a sound file system; and the refusals that leave the medium as it
// was (full diskette, full root directory, a name that exists).
#include <algorithm>
#include <random>

#include "fat_image.h"
#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "test_env.h"

namespace znr::test {
namespace {

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

uint16_t DosDate(int y, int m, int d) { return uint16_t((y - 1980) << 9 | m << 5 | d); }
uint16_t DosTime(int h, int m, int s) { return uint16_t(h << 11 | m << 5 | s / 2); }

struct NewFile {
  const char* name;
  size_t size;
  uint8_t attr;
  uint16_t date, time;
};

// Writes a file the way a restoring program does: create with its
// attributes, write in pieces, set date and time, close. The first DOS
// error, or the close's.
uint16_t WriteThroughDos(const std::string& path, const std::string& bytes, uint8_t attr, uint16_t date,
                         uint16_t time, uint32_t* stored = nullptr) {
  uint16_t h = 0;
  if (uint16_t e = dos::Create(path, attr, h)) return e;
  uint32_t total = 0;
  for (size_t at = 0; at < bytes.size();) {
    uint32_t piece = uint32_t(std::min<size_t>(bytes.size() - at, 1000 + at % 3001)), n = 0;
    if (uint16_t e = dos::Write(h, bytes.data() + at, piece, n)) {
      dos::Close(h);
      return e;
    }
    total += n;
    if (n < piece) break;  // the disk is full
    at += piece;
  }
  if (stored) *stored = total;
  dos::SetFileDateTime(h, date, time);
  return dos::Close(h);
}

uint32_t Le16(const std::string& b, size_t at) { return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8; }

struct Format {
  const char* name;
  int kb;
  const char* mkfs;
  int rootEntries;
};

class FatWriterTest : public ZnrTest, public ::testing::WithParamInterface<Format> {
 protected:
  // A diskette whose free space is broken into gaps by erased files, so
  // that new files get chains that jump across the FAT.
  std::unique_ptr<FatImage> FragmentedDiskette() {
    const Format& f = GetParam();
    auto img = std::make_unique<FatImage>(images_.File("W.IMG"), f.kb, "WRITER", f.mkfs);
    for (int i = 0; i < 5; ++i) {
      img->Put("/GAP" + std::to_string(i) + ".BIN", RandomBytes(3000 + 1500 * i, unsigned(i)));
      keep_.push_back({"/KEEP" + std::to_string(i) + ".BIN", RandomBytes(5000, 50u + unsigned(i))});
      img->Put(keep_.back().first, keep_.back().second);
    }
    for (int i = 0; i < 5; ++i) img->Delete("/GAP" + std::to_string(i) + ".BIN");
    Configure({{"ZNR_DRIVE_A", img->path()}});
    return img;
  }
  void ExpectKeptFilesIntact(const FatImage& img) {
    for (const auto& [name, bytes] : keep_) EXPECT_EQ(img.Get(name), bytes) << name;
  }

  TempDir images_;
  std::vector<std::pair<std::string, std::string>> keep_;
};

TEST_P(FatWriterTest, NewFilesReadBackByteForByteWithTheirAttributesDateAndTime) {
  auto img = FragmentedDiskette();
  const std::vector<NewFile> files = {
      {"EMPTY.TXT", 0, dos::kAttrArchive, DosDate(1980, 1, 1), DosTime(0, 0, 0)},
      {"ONE.BYT", 1, 0, DosDate(1992, 3, 5), DosTime(14, 5, 20)},
      {"RO.TXT", 2048, dos::kAttrReadOnly, DosDate(1999, 12, 31), DosTime(23, 59, 58)},
      {"HIDSYS.DAT", 12345, dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive, DosDate(2024, 2, 29),
       DosTime(8, 30, 0)},
      {"LONG.BIN", 40000, dos::kAttrArchive, DosDate(1991, 6, 15), DosTime(12, 0, 2)},
  };
  std::map<std::string, std::string> contents;
  for (const NewFile& f : files) {
    contents[f.name] = RandomBytes(f.size, unsigned(f.size) + 9);
    EXPECT_EQ(WriteThroughDos(std::string("A:\\") + f.name, contents[f.name], f.attr, f.date, f.time), dos::kOk)
        << f.name;
  }
  CommandResult fsck = img->Fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  std::vector<std::string> listed = img->List();
  const std::string bytes = img->Bytes();
  for (const NewFile& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_NE(std::find(listed.begin(), listed.end(), std::string("/") + f.name), listed.end());
    EXPECT_EQ(img->Get(std::string("/") + f.name), contents[f.name]);
    std::string raw = f.name;
    size_t dot = raw.find('.');
    raw = raw.substr(0, dot) + std::string(8 - dot, ' ') + raw.substr(dot + 1);
    raw.resize(11, ' ');
    size_t at = img->RootEntryOffset(raw);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(uint8_t(bytes[at + 11]), f.attr);
    EXPECT_EQ(Le16(bytes, at + 22), f.time);
    EXPECT_EQ(Le16(bytes, at + 24), f.date);
    EXPECT_EQ(Le16(bytes, at + 28) | Le16(bytes, at + 30) << 16, f.size);
  }
  ExpectKeptFilesIntact(*img);
  // The DOS layer sees them as it sees files that were there before.
  dos::FindData d;
  ASSERT_EQ(dos::FindFirst("A:\\HIDSYS.DAT", dos::kAttrHidden | dos::kAttrSystem, d), dos::kOk);
  EXPECT_EQ(d.size, 12345u);
  EXPECT_EQ(d.date, DosDate(2024, 2, 29));
}

TEST_P(FatWriterTest, AFileThatDoesNotFitLeavesTheDisketteAsItWas) {
  auto img = FragmentedDiskette();
  dos::DiskFree free;
  ASSERT_EQ(dos::GetFreeSpace(1, free), dos::kOk);
  const std::string before = img->Bytes();
  uint32_t stored = 0;
  EXPECT_EQ(WriteThroughDos("A:\\BIG.BIN", RandomBytes(size_t(free.FreeBytes()) + 1, 3), 0, DosDate(1990, 1, 1),
                            0, &stored),
            dos::kDiskFull);
  EXPECT_EQ(stored, uint32_t(free.FreeBytes()));  // the write that ran out stored what fits, as DOS does
  EXPECT_EQ(img->Bytes(), before);
  // Exactly the free space fits, and fills the diskette to its last cluster.
  const std::string exact = RandomBytes(size_t(free.FreeBytes()), 4);
  EXPECT_EQ(WriteThroughDos("A:\\BIG.BIN", exact, 0, DosDate(1990, 1, 1), 0), dos::kOk);
  ASSERT_EQ(dos::GetFreeSpace(1, free), dos::kOk);
  EXPECT_EQ(free.availableClusters, 0u);
  EXPECT_EQ(img->Get("/BIG.BIN"), exact);
  EXPECT_EQ(img->Fsck().status, 0) << img->Fsck().output;
  const std::string full = img->Bytes();
  EXPECT_EQ(WriteThroughDos("A:\\ONE.BYT", "x", 0, DosDate(1990, 1, 1), 0), dos::kDiskFull);
  EXPECT_EQ(img->Bytes(), full);
  // An empty file needs no cluster.
  EXPECT_EQ(WriteThroughDos("A:\\EMPTY", "", 0, DosDate(1990, 1, 1), 0), dos::kOk);
  ExpectKeptFilesIntact(*img);
}

TEST_P(FatWriterTest, AFullRootDirectoryRefusesTheCreate) {
  const Format& f = GetParam();
  FatImage img(images_.File("ROOT.IMG"), f.kb, "FULLROOT", f.mkfs);
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i + 1 < f.rootEntries; ++i) many.push_back({"F" + std::to_string(i) + ".TXT", "x"});
  img.PutMany("/", many);  // with the label, every entry is taken
  Configure({{"ZNR_DRIVE_A", img.path()}});
  const std::string before = img.Bytes();
  uint16_t h = 0;
  EXPECT_EQ(dos::Create("A:\\NEW.TXT", 0, h), dos::kAccessDenied);
  EXPECT_EQ(img.Bytes(), before);
  // An erased entry is free again and takes the new file.
  img.Delete("/F7.TXT");
  EXPECT_EQ(WriteThroughDos("A:\\NEW.TXT", "new", 0, DosDate(1993, 3, 3), 0), dos::kOk);
  EXPECT_EQ(img.Get("/NEW.TXT"), "new");
  EXPECT_EQ(img.Fsck().status, 0) << img.Fsck().output;
}

TEST_P(FatWriterTest, WhatCannotBeCreatedIsRefusedAndNothingIsWritten) {
  auto img = FragmentedDiskette();
  img->MakeDir("/SUB");
  const std::string before = img->Bytes();
  struct Refusal {
    const char* path;
    uint8_t attr;
    uint16_t error;
  };
  for (const Refusal& r : {Refusal{"A:\\KEEP1.BIN", 0, dos::kAccessDenied},  // never over a file
                           Refusal{"A:\\keep1.bin", 0, dos::kAccessDenied},
                           Refusal{"A:\\SUB", 0, dos::kAccessDenied},  // nor over a directory
                           Refusal{"A:\\SUB\\NEW.TXT", 0, dos::kAccessDenied},  // only in the root
                           Refusal{"A:\\LABEL.TXT", dos::kAttrVolume, dos::kAccessDenied},
                           Refusal{"A:\\DIR.TXT", dos::kAttrDirectory, dos::kAccessDenied},
                           Refusal{"A:\\BAD?.TXT", 0, dos::kPathNotFound},
                           Refusal{"A:\\TOOLONGNAME.TXT", 0, dos::kPathNotFound}}) {
    uint16_t h = 0;
    EXPECT_EQ(dos::Create(r.path, r.attr, h), r.error) << r.path;
  }
  EXPECT_EQ(img->Bytes(), before);
  // Two files created at once under one name: the second close finds the
  // name taken and writes nothing.
  uint16_t a = 0, b = 0;
  uint32_t n = 0;
  ASSERT_EQ(dos::Create("A:\\TWICE.TXT", 0, a), dos::kOk);
  ASSERT_EQ(dos::Create("A:\\TWICE.TXT", 0, b), dos::kOk);
  dos::Write(a, "first", 5, n);
  dos::Write(b, "second", 6, n);
  EXPECT_EQ(dos::Close(a), dos::kOk);
  const std::string once = img->Bytes();
  EXPECT_EQ(dos::Close(b), dos::kAccessDenied);
  EXPECT_EQ(img->Bytes(), once);
  EXPECT_EQ(img->Get("/TWICE.TXT"), "first");
}

// The label entry is no file: a file may have the label's 11 bytes as its
// name, and the label stays as it was.
TEST_P(FatWriterTest, AFileNamedLikeTheLabelIsCreatedBesideIt) {
  struct Case {
    const char* label;
    const char* file;
    const char* listed;
  } cases[] = {
      {"DISK1", "DISK1", "/DISK1"},
      {"ARCHIVE_92", "ARCHIVE_.92", "/ARCHIVE_.92"},
      {"WRITER", "writer", "/WRITER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FatImage img(images_.File("L.IMG"), GetParam().kb, c.label, GetParam().mkfs);
    Configure({{"ZNR_DRIVE_A", img.path()}});
    const std::string path = std::string("A:\\") + c.file;
    ASSERT_EQ(WriteThroughDos(path, "bytes", dos::kAttrArchive, DosDate(1992, 5, 6), 0), dos::kOk);
    EXPECT_EQ(img.List(), std::vector<std::string>{c.listed});
    EXPECT_EQ(img.Get(c.listed), "bytes");
    uint16_t h = 0;
    ASSERT_EQ(dos::Open(path, dos::kReadOnly, h), dos::kOk);
    char buf[8] = {};
    uint32_t got = 0;
    EXPECT_EQ(dos::Read(h, buf, sizeof buf, got), dos::kOk);
    EXPECT_EQ(std::string(buf, got), "bytes");
    dos::Close(h);
    dos::FindData found;
    ASSERT_EQ(dos::FindFirst("A:\\*.*", dos::kAttrVolume, found), dos::kOk);
    EXPECT_EQ(dos::LabelFromSearchName(found.name), dos::LabelRaw(c.label));
    EXPECT_EQ(img.Fsck().status, 0) << img.Fsck().output;
    // A second file of the name is still refused.
    EXPECT_EQ(dos::Create(path, 0, h), dos::kAccessDenied);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FatWriterTest,
                         ::testing::Values(Format{"360 KB FAT12", 360, "", 112}, Format{"1.44 MB FAT12", 1440, "", 224},
                                           Format{"16 MB FAT16", 16384, "-F 16", 512}),
                         [](const auto& info) { return std::to_string(info.param.kb) + "KB"; });

}  // namespace
}  // namespace znr::test
