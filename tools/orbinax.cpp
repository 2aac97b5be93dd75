// A stand-in for the catalog program ORBINAX, installed as ORBINAX.EXE in the
// ORBBASE directory.
//
//   ORBINAX.EXE [params] /CATALOG /NW /NP /d: /Fname
//
// Catalogues the diskette in drive d: into the database name.DTA in the
// ORBBASE directory: the records of that diskette's volume label are replaced
// by one record per file now in its root directory (at the place of the first
// old one, or at the end), every other record stays as it was and where it
// was. The database is replaced as a whole (a new file, synced, renamed over
// the old one), so a run that fails leaves the old database. Options it does
// not know are passed over. Exit codes: 0 done; 1 no /CATALOG, no drive or no
// database name; 2 the drive is unknown, has no volume label or cannot be
// read; 3 no ORBBASE, or the database cannot be read or replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/catalog_record.h"
#include "console/strings.h"
#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "platform/setup/host_layers.h"
#include "selection/selection_record.h"

namespace {
using namespace znr;

int Fail(int code, const std::string& text) {
  std::fprintf(stderr, "ORBINAX: %s\n", text.c_str());
  return code;
}

CatalogRecord RecordOf(const dos::FindData& f, const std::string& label) {
  CatalogRecord r;  // the bytes ZNR does not read stay zero
  r.fileName = f.name;
  r.volumeLabel = label;
  r.fileSize = int32_t(f.size);
  int year = (f.date >> 9) + 1980, month = (f.date >> 5) & 15, day = f.date & 31;
  int seconds = (f.time >> 11) * 3600 + ((f.time >> 5) & 63) * 60 + (f.time & 31) * 2;
  r.packedDate = EncodeCatalogDate(year, month, day, seconds);
  return r;
}

bool ReadWhole(const std::string& path, std::string& bytes, bool& exists) {
  exists = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  exists = true;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, size_t(n));
  }
  ::close(fd);
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Writes a new file beside the old one, syncs it and renames it over the
// old one; the old file's permissions and DOS attributes are kept.
bool ReplaceAtomically(const std::string& path, const std::string& bytes, bool exists) {
  std::string dir = path.substr(0, path.rfind('/'));
  if (dir.empty()) dir = "/";
  std::string temp = (dir == "/" ? "" : dir) + "/.ORBINAX-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  struct stat st {};
  mode_t mode = 0644;
  if (exists && stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  char attr[32];
  ssize_t attrLength = exists ? getxattr(path.c_str(), "user.DOSATTRIB", attr, sizeof attr) : -1;
  bool ok = WriteAll(fd, bytes) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  if (attrLength > 0) fsetxattr(fd, "user.DOSATTRIB", attr, size_t(attrLength), 0);
  ok = ::close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  // The rename itself is made durable with the directory.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    ::close(dirFd);
  }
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
    std::printf("usage: orbinax [params] /CATALOG /NW /NP /d: /Fname\n"
                "Catalogues the diskette in drive d: into name.DTA in the ORBBASE directory.\n"
                "  --help     show this text\n"
                "  --version  show the version\n");
    return 0;
  }
  for (const auto& problem : setup::ConfigureDrivesFromProcess()) std::fprintf(stderr, "ORBINAX: %s\n", problem.c_str());
  bool catalog = false;
  char drive = 0;
  std::string database;
  for (int i = 1; i < argc; ++i) {
    std::string arg = UpperCase(argv[i]);
    if (arg == "/CATALOG") catalog = true;
    else if (arg.size() == 3 && arg[0] == '/' && arg[2] == ':' && arg[1] >= 'A' && arg[1] <= 'Z') drive = arg[1];
    else if (arg.size() > 2 && arg.compare(0, 2, "/F") == 0) database = std::string(argv[i]).substr(2);
  }
  if (!catalog) return Fail(1, "only /CATALOG runs are supported");
  if (!drive) return Fail(1, "no drive given (/d:)");
  if (database.empty()) return Fail(1, "no database given (/Fname)");
  if (!dos::DriveFor(drive)) return Fail(2, std::string("drive ") + drive + ": is not known");

  std::string root = std::string(1, drive) + ":\\*.*";
  dos::FindData found;
  if (dos::FindFirst(root, dos::kAttrVolume, found) != dos::kOk)
    return Fail(2, std::string("the diskette in ") + drive + ": has no volume label");
  std::string label = TrimBlanks(dos::LabelFromSearchName(found.name));
  std::string labelKey = NormalizeVolumeLabel(label);

  std::vector<CatalogRecord> fresh;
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
    return Fail(3, "the database " + base + database + ".DTA is not on a host directory");
  std::string old;
  bool exists = false;
  if (!ReadWhole(hostPath, old, exists)) return Fail(3, "the database " + hostPath + " cannot be read");
  if (old.size() % kCatalogRecordSize != 0) return Fail(3, "the database " + hostPath + " is damaged");
  // Read-only is the owner's write bit, for the catalog program as for DOS.
  struct stat st {};
  if (exists && stat(hostPath.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR))
    return Fail(3, "the database " + hostPath + " is read-only");

  std::string out;
  auto append = [&out](const CatalogRecord& r) {
    uint8_t bytes[kCatalogRecordSize];
    EncodeCatalogRecord(r, bytes);
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  };
  bool placed = false;
  for (size_t at = 0; at < old.size(); at += kCatalogRecordSize) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(old.data() + at);
    if (NormalizeVolumeLabel(DecodeCatalogRecord(bytes).volumeLabel) != labelKey) {
      out.append(old, at, kCatalogRecordSize);
      continue;
    }
    if (!placed) {
      for (const auto& r : fresh) append(r);
      placed = true;
    }
  }
  if (!placed)
    for (const auto& r : fresh) append(r);
  if (!ReplaceAtomically(hostPath, out, exists)) return Fail(3, "the database " + hostPath + " cannot be replaced");
  return 0;
}
