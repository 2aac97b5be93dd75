// A stand-in for the catalog program ORBINAX, installed as ORBINAX.EXE in the
// ORBBASE directory.
//
//   ORBINAX.EXE [params] /CATALOG /NW /NP /d: /Fname
//
// Catalogues the diskette in drive d: into the database name.DTA in the
// ORBBASE directory: the records of that diskette's volume label are replaced
// by one record per file now in its root directory (at the place of the first
// old one, or at the end), every other record stays as it was and where it
// was, byte for byte. The database is replaced as a whole (a new file,
// synced, renamed over the old one), so a run that fails leaves the old
// database; when the diskette's records come out as they were, it is not
// rewritten at all. It is locked while it is rewritten, so catalog runs at
// the same time wait for each other and lose no update. A database that is
// a link stays one: the file it points to is replaced. The database is
// streamed through a fixed buffer, so any size needs the same little memory.
// The label is stored as the diskette has it, leading blanks too. A date
// after the last one the catalog's date code can hold (31 December 2022) is
// stored as that date. Options it does not know are passed over. Exit
// codes: 0 done; 1 no /CATALOG, no drive or no database name; 2 the drive is
// unknown, has no volume label or cannot be read; 3 no ORBBASE, or the
// database cannot be read or replaced.
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/catalog_record.h"
#include "common/tool_text.h"
#include "console/strings.h"
#include "platform/dos/attrib_xattr.h"
#include "platform/dos/date_time.h"
#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "platform/setup/host_layers.h"
#include "selection/selection_record.h"
#include "platform/hostio/host_io.h"

namespace {
using namespace znr;

constexpr const char* kUsage = "Usage: orbinax [params] /CATALOG /NW /NP /d: /Fname\n";

// The text on standard error, its first line after "ORBINAX: ", each line
// kept whole (a name in it cannot break one or reach the terminal).
int Fail(int code, const std::string& text) {
  std::string out = "ORBINAX: ";
  for (size_t start = 0; start < text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    out += tools::ShownHostText(text.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  std::fputs(out.c_str(), stderr);
  return code;
}

using RecordBytes = std::array<uint8_t, kCatalogRecordSize>;

RecordBytes RecordOf(const dos::FindData& f, const std::string& label) {
  CatalogRecord r;  // the bytes ZNR does not read stay zero
  r.fileName = f.name;
  r.volumeLabel = label;
  r.fileSize = int32_t(f.size);
  const dos::DosDateTime stamp{f.date, f.time};
  r.packedDate = StoredCatalogDate(stamp.Year(), stamp.Month(), stamp.Day(), stamp.SecondOfDay());
  RecordBytes bytes;
  EncodeCatalogRecord(r, bytes.data());
  return bytes;
}

// Whether a stored record's label is the diskette's, compared as ZNR
// compares labels (NUL as blank, padded to 11, upper case), on the raw bytes.
bool LabelIs(const uint8_t* record, const std::string& key) {
  const uint32_t length = std::min<uint32_t>(record[27], kCatalogLabelField);
  for (uint32_t i = 0; i < kCatalogLabelField; ++i) {
    uint8_t c = i < length ? record[28 + i] : uint8_t(' ');
    if (c == 0) c = ' ';
    if (UpperChar(c) != uint8_t(key[i])) return false;
  }
  return true;
}

// The database is streamed through one buffer of whole records, so a call
// needs the same little memory for any size of database.
constexpr size_t kBufferRecords = 10240;

bool ReadAt(int fd, uint8_t* buffer, size_t count, uint64_t offset) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = hostio::Calls().pread(fd, buffer + done, count - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Copies bytes of the old database to the end of the new one: in the
// kernel where it can, else through the buffer.
bool CopyRange(int from, int to, uint64_t offset, uint64_t count, std::vector<uint8_t>& buffer) {
  off_t in = off_t(offset);
  while (count > 0) {
    ssize_t n = hostio::Calls().copy_file_range(from, &in, to, nullptr, size_t(std::min<uint64_t>(count, 1 << 30)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // not offered here: the buffer does it
    count -= uint64_t(n);
  }
  while (count > 0) {
    size_t piece = size_t(std::min<uint64_t>(count, buffer.size()));
    if (!ReadAt(from, buffer.data(), piece, uint64_t(in)) || hostio::WriteAll(to, buffer.data(), piece) != 0) return false;
    in += off_t(piece);
    count -= piece;
  }
  return true;
}

// Where the diskette's old records lie: runs of record numbers [first, end).
struct Runs {
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  bool unchanged = true;  // they are, byte for byte and in place, the fresh records
};

bool FindOldRecords(int fd, uint64_t records, const std::string& key, const std::vector<RecordBytes>& fresh,
                    std::vector<uint8_t>& buffer, Runs& out) {
  Runs r;
  uint64_t matched = 0;
  for (uint64_t at = 0; at < records; at += kBufferRecords) {
    const uint64_t n = std::min<uint64_t>(kBufferRecords, records - at);
    if (!ReadAt(fd, buffer.data(), size_t(n * kCatalogRecordSize), at * kCatalogRecordSize)) return false;
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* rec = buffer.data() + i * kCatalogRecordSize;
      if (!LabelIs(rec, key)) continue;
      const uint64_t index = at + i;
      if (!r.runs.empty() && r.runs.back().second == index) r.runs.back().second = index + 1;
      else r.runs.emplace_back(index, index + 1);
      if (r.unchanged && (matched >= fresh.size() || r.runs.size() > 1 ||
                          std::memcmp(rec, fresh[matched].data(), kCatalogRecordSize) != 0))
        r.unchanged = false;
      ++matched;
    }
  }
  if (matched != fresh.size()) r.unchanged = false;
  out = std::move(r);
  return true;
}

// Opens the database and holds its lock: one catalog run at a time
// rewrites it. The lock is taken on the file the name stands for once the
// lock is had (a run that held it before may have put a new file there).
// A database that does not exist yet is made empty first.
bool LockDatabase(const std::string& path, int& fd) {
  for (;;) {
    int f = hostio::Calls().open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (f < 0) return false;
    struct stat held {}, now {};
    if (hostio::Calls().flock(f, LOCK_EX) != 0 || hostio::Calls().fstat(f, &held) != 0 || !S_ISREG(held.st_mode)) {
      hostio::Calls().close(f);
      return false;
    }
    if (hostio::Calls().stat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
      fd = f;
      return true;
    }
    hostio::Calls().close(f);
  }
}

// Writes the new database beside the old one (its mode and DOS attributes
// kept), syncs it and renames it over the old one: the old records but the
// diskette's, copied as they are, and the fresh ones at the place of the
// first old one (at the end when there was none).
bool Rewrite(const std::string& path, int oldFd, uint64_t records, const Runs& old,
             const std::vector<RecordBytes>& fresh, std::vector<uint8_t>& buffer) {
  std::string dir = path.substr(0, path.rfind('/'));
  if (dir.empty()) dir = "/";
  std::string temp = (dir == "/" ? "" : dir) + "/.ORBINAX-XXXXXX";
  int fd = hostio::Calls().mkstemp(temp.data());
  if (fd < 0) return false;
  struct stat st {};
  bool ok = hostio::Calls().fstat(oldFd, &st) == 0 && hostio::Calls().fchmod(fd, st.st_mode & 07777) == 0;
  char attr[64];
  ssize_t attrLength = hostio::Calls().fgetxattr(oldFd, dos::kAttribXattrName, attr, sizeof attr);
  if (ok && attrLength > 0) hostio::Calls().fsetxattr(fd, dos::kAttribXattrName, attr, size_t(attrLength), 0);
  auto writeFresh = [&] {
    for (const RecordBytes& r : fresh)
      if (hostio::WriteAll(fd, r.data(), r.size()) != 0) return false;
    return true;
  };
  uint64_t next = 0;  // the first old record not yet copied or dropped
  for (size_t i = 0; ok && i < old.runs.size(); ++i) {
    auto [first, end] = old.runs[i];
    ok = CopyRange(oldFd, fd, next * kCatalogRecordSize, (first - next) * kCatalogRecordSize, buffer) &&
         (i > 0 || writeFresh());
    next = end;
  }
  ok = ok && CopyRange(oldFd, fd, next * kCatalogRecordSize, (records - next) * kCatalogRecordSize, buffer) &&
       (!old.runs.empty() || writeFresh()) && hostio::Calls().fsync(fd) == 0;
  ok = hostio::Calls().close(fd) == 0 && ok;
  if (!ok || hostio::Calls().rename(temp.c_str(), path.c_str()) != 0) {
    hostio::Calls().unlink(temp.c_str());
    return false;
  }
  // The rename itself is made durable with the directory.
  hostio::SyncDirectory(dir);
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  // Only as the sole argument, so that a catalog command line is never taken for them.
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("orbinax (znr) %s\n", ZNR_VERSION);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::printf("%s"
                "Catalogues the diskette in drive d: into name.DTA in the ORBBASE directory.\n"
                "  --help     show this text\n"
                "  --version  show the version\n",
                kUsage);
    return 0;
  }
  for (const auto& problem : setup::ConfigureDrivesFromProcess()) tools::Notice("ORBINAX", problem);
  bool catalog = false;
  char drive = 0;
  std::string database;
  for (int i = 1; i < argc; ++i) {
    std::string arg = UpperCase(argv[i]);
    if (arg == "/CATALOG") catalog = true;
    else if (arg.size() == 3 && arg[0] == '/' && arg[2] == ':' && arg[1] >= 'A' && arg[1] <= 'Z') drive = arg[1];
    else if (arg.size() > 2 && arg.compare(0, 2, "/F") == 0) database = std::string(argv[i]).substr(2);
  }
  // A command line it cannot carry out: what it needs, on standard error.
  // The status stays 1, the catalog program's own (2 and 3 tell of the
  // diskette and the database).
  if (!catalog) return Fail(1, std::string("only /CATALOG runs are supported\n") + kUsage);
  if (!drive) return Fail(1, std::string("no drive given (/d:)\n") + kUsage);
  if (database.empty()) return Fail(1, std::string("no database given (/Fname)\n") + kUsage);
  if (!dos::DriveFor(drive)) return Fail(2, std::string("drive ") + drive + ": is not known");

  std::string root = std::string(1, drive) + ":\\*.*";
  dos::FindData found;
  if (dos::FindFirst(root, dos::kAttrVolume, found) != dos::kOk)
    return Fail(2, std::string("the diskette in ") + drive + ": has no volume label");
  // The label as the diskette has it, leading blanks too (ZNR compares it
  // so); only the blanks that pad it are dropped.
  std::string label = dos::LabelFromSearchName(found.name);
  while (!label.empty() && label.back() == ' ') label.pop_back();
  const std::string labelKey = NormalizeVolumeLabel(label);

  std::vector<RecordBytes> fresh;
  uint16_t e = dos::FindFirst(root, dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem, found);
  while (e == dos::kOk) {
    if (!(found.attr & (dos::kAttrVolume | dos::kAttrDirectory))) fresh.push_back(RecordOf(found, label));
    e = dos::FindNext(found);
  }
  if (e != dos::kNoMoreFiles) return Fail(2, std::string("the diskette in ") + drive + ": cannot be read");

  std::string base = AddBackslash(dos::GetEnv("ORBBASE").value_or(""));
  if (base.empty()) return Fail(3, "ORBBASE is not set");
  std::string hostPath;
  if (dos::HostPathOf(base + database + ".DTA", hostPath) != dos::kOk)
    return Fail(3, "the database " + tools::ShownDosText(base + database) + ".DTA is not on a host directory");
  // A database that is a link is the file it points to: that file is
  // rewritten, and the link stays.
  struct stat st {};
  if (hostio::Calls().lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    if (!::realpath(hostPath.c_str(), target)) return Fail(3, "the database " + hostPath + " links to nothing");
    hostPath = target;
  }
  // Read-only is the owner's write bit, for the catalog program as for DOS.
  if (hostio::Calls().stat(hostPath.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR))
    return Fail(3, "the database " + hostPath + " is read-only");
  int fd = -1;
  if (!LockDatabase(hostPath, fd)) return Fail(3, "the database " + hostPath + " cannot be read");
  if (hostio::Calls().fstat(fd, &st) != 0 || uint64_t(st.st_size) % kCatalogRecordSize != 0)
    return Fail(3, "the database " + hostPath + " is damaged");
  const uint64_t records = uint64_t(st.st_size) / kCatalogRecordSize;
  std::vector<uint8_t> buffer(kBufferRecords * kCatalogRecordSize);
  Runs old;
  if (!FindOldRecords(fd, records, labelKey, fresh, buffer, old))
    return Fail(3, "the database " + hostPath + " cannot be read");
  // A diskette whose records come out as they are leaves the database alone.
  if (old.unchanged) return 0;
  if (!Rewrite(hostPath, fd, records, old, fresh, buffer))
    return Fail(3, "the database " + hostPath + " cannot be replaced");
  return 0;
}
