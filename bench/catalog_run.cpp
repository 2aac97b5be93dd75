// The catalog program at scale (needs mkfs.fat and mtools): a database of a
// million records (101 MB), first one call of the stand-in catalog program
// on it (rewriting, then with nothing changed), with its time and peak
// memory; then a whole run of ZNR over a changer of 200 diskette images,
// one file chosen on each, which calls the catalog program after every
// diskette. Prints the time per diskette, split into ZNR's own work and the
// catalog program's.
//
//   catalog_run [diskettes [records]]      (defaults 200 and 1000000)
//
// The catalog program's share is measured by this program itself, put in
// as ORBINAX.EXE: it runs the real catalog program and logs its time.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/catalog_record.h"

using namespace znr;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kRealProgram = "CATALOG_RUN_REAL_ORBINAX";
constexpr const char* kLog = "CATALOG_RUN_LOG";

int Sh(const std::string& cmd) { return std::system(cmd.c_str()); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ChildRun {
  int status = -1;
  double seconds = 0;
  long maxRssKb = 0;
};

// Runs a program with the environment of this process and the input file
// as standard input (output to /dev/null); its time and peak memory.
ChildRun Spawn(const std::vector<std::string>& args, const std::string& input = "/dev/null",
               const std::string& dir = "") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(input.c_str(), O_RDONLY), out = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ChildRun r;
  int status = 0;
  struct rusage use {};
  wait4(pid, &status, 0, &use);
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.maxRssKb = use.ru_maxrss;
  return r;
}

// As ORBINAX.EXE: runs the real catalog program with the same arguments
// and standard streams, and adds its time and peak memory to the log.
int Wrapper(int argc, char** argv) {
  const char* real = std::getenv(kRealProgram);
  const char* log = std::getenv(kLog);
  if (!real || !log) return 3;
  std::vector<char*> args = {const_cast<char*>(real)};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execv(real, args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage use {};
  wait4(pid, &status, 0, &use);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%.6f %ld\n", seconds, use.ru_maxrss);
    std::fclose(f);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::string Label(int disk) {
  char s[16];
  std::snprintf(s, sizeof s, "DISK%04d", disk);
  return s;
}

// The database: the three files of every diskette of the run, then other
// diskettes' records up to the number asked for.
void WriteDatabase(const std::string& path, int diskettes, long records) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint8_t> chunk;
  chunk.reserve(10000 * kCatalogRecordSize);
  auto add = [&](const std::string& name, const std::string& label, int32_t size) {
    CatalogRecord r;
    r.fileName = name;
    r.volumeLabel = label;
    r.fileSize = size;
    r.packedDate = EncodeCatalogDate(1992, 3, 5);
    uint8_t bytes[kCatalogRecordSize];
    EncodeCatalogRecord(r, bytes);
    chunk.insert(chunk.end(), bytes, bytes + kCatalogRecordSize);
    if (chunk.size() >= 10000 * kCatalogRecordSize) {
      out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size()));
      chunk.clear();
    }
  };
  long written = 0;
  for (int d = 1; d <= diskettes; ++d, written += 3) {
    add("KEEP.TXT", Label(d), 100);
    add("OLD.BAK", Label(d), 2000);
    add("MORE.DOC", Label(d), 3000);
  }
  for (long i = 0; written < records; ++i, ++written) {
    char name[16], label[16];
    std::snprintf(name, sizeof name, "F%06ld.DAT", i % 1000000);
    std::snprintf(label, sizeof label, "ARCH%05ld", (i / 200) % 100000);
    add(name, label, int32_t(i % 100000));
  }
  out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size()));
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = argv[0];
  if (self.size() >= 11 && self.compare(self.size() - 11, 11, "ORBINAX.EXE") == 0) return Wrapper(argc, argv);
  const int diskettes = argc > 1 ? std::atoi(argv[1]) : 200;
  const long records = argc > 2 ? std::atol(argv[2]) : 1000000;
  if (diskettes < 1 || records < 3L * diskettes) {
    std::fprintf(stderr, "usage: catalog_run [diskettes [records]] (records >= 3 x diskettes)\n");
    return 2;
  }
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 1;
  exe[n] = 0;
  std::string build = exe;
  build = build.substr(0, build.rfind('/'));  // bench/
  build = build.substr(0, build.rfind('/'));
  const std::string znr = build + "/znr", orbinax = build + "/orbinax";

  char tmpl[] = "/tmp/znrcatalogrun.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  Sh("mkdir -p " + dir + "/CAT " + dir + "/DISKS " + dir + "/WORK");
  std::printf("database: %ld records (%.0f MB), %d diskettes in the run\n", records,
              records * double(kCatalogRecordSize) / 1e6, diskettes);
  WriteDatabase(dir + "/CAT/DEMO.DTA", diskettes, records);

  // One diskette image, copied for every diskette with its label patched
  // into the boot sector and the root directory's label entry.
  const std::string first = dir + "/DISKS/" + Label(1) + ".IMG";
  Sh("printf k > " + dir + "/KEEP.TXT && head -c 2000 /dev/zero > " + dir + "/OLD.BAK && head -c 3000 /dev/zero > " +
     dir + "/MORE.DOC");
  if (Sh("mkfs.fat -C -n " + Label(1) + " " + first + " 360 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i " + first +
         " " + dir + "/KEEP.TXT " + dir + "/OLD.BAK " + dir + "/MORE.DOC ::/") != 0) {
    std::fprintf(stderr, "mkfs.fat or mcopy failed\n");
    return 1;
  }
  const std::string image = ReadFile(first);
  std::string changer;
  for (int d = 1; d <= diskettes; ++d) {
    std::string bytes = image;
    for (size_t at = 0; (at = bytes.find(Label(1), at)) != std::string::npos; at += 8) bytes.replace(at, 8, Label(d));
    const std::string path = dir + "/DISKS/" + Label(d) + ".IMG";
    std::ofstream(path, std::ios::binary) << bytes;
    changer += (d > 1 ? "," : "") + path;
  }

  setenv("ZNR_DRIVE_C", dir.c_str(), 1);
  setenv("ORBBASE", "C:\\CAT", 1);

  // One call on the whole database: a rewrite (the first diskette's records
  // change), then the same call again with nothing to change.
  setenv("ZNR_DRIVE_A", first.c_str(), 1);
  std::vector<double> rewrite, unchanged;
  long rewriteRss = 0, unchangedRss = 0;
  for (int i = 0; i < 3; ++i) {
    // The records go back as they were, so that every round rewrites.
    if (i > 0) Sh("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + first + " " + dir + "/MORE.DOC ::/EXTRA" + std::to_string(i) + ".DOC");
    ChildRun a = Spawn({orbinax, "/CATALOG", "/NW", "/NP", "/A:", "/FDEMO"});
    ChildRun b = Spawn({orbinax, "/CATALOG", "/NW", "/NP", "/A:", "/FDEMO"});
    if (a.status != 0 || b.status != 0) {
      std::fprintf(stderr, "the catalog program failed (%d, %d)\n", a.status, b.status);
      return 1;
    }
    rewrite.push_back(a.seconds);
    unchanged.push_back(b.seconds);
    rewriteRss = std::max(rewriteRss, a.maxRssKb);
    unchangedRss = std::max(unchangedRss, b.maxRssKb);
  }
  // The first diskette as it was for the run.
  std::ofstream(first, std::ios::binary) << image;
  std::printf("one call, rewriting the database: %7.3f s, peak memory %6.1f MB (median of 3)\n", Median(rewrite),
              rewriteRss / 1024.0);
  std::printf("one call, nothing to change:      %7.3f s, peak memory %6.1f MB\n", Median(unchanged),
              unchangedRss / 1024.0);

  // The whole run: every offered file (one per diskette) chosen, each
  // diskette put in with F12 and confirmed with Enter.
  Sh("cp " + std::string(exe) + " " + dir + "/CAT/ORBINAX.EXE");
  const std::string log = dir + "/catalog.log";
  setenv(kRealProgram, orbinax.c_str(), 1);
  setenv(kLog, log.c_str(), 1);
  setenv("ZNR_DRIVE_A", changer.c_str(), 1);
  std::string keys(size_t(diskettes), 'Y');
  keys += "\r";
  for (int d = 1; d < diskettes + 5; ++d) keys += std::string("\0\x86\r", 3);
  std::ofstream(dir + "/keys", std::ios::binary) << keys;
  ChildRun run = Spawn({znr, "*.BAK", "/DRIVE=A", "/NORESTART"}, dir + "/keys", dir + "/WORK");
  std::vector<double> calls;
  long catalogRss = 0;
  {
    std::ifstream in(log);
    double s;
    long rss;
    while (in >> s >> rss) {
      calls.push_back(s);
      catalogRss = std::max(catalogRss, rss);
    }
  }
  double catalog = 0;
  for (double s : calls) catalog += s;
  int left = 0;
  for (int d = 1; d <= diskettes; ++d)
    if (Sh("MTOOLS_SKIP_CHECK=1 mdir -i " + dir + "/DISKS/" + Label(d) + ".IMG ::/OLD.BAK >/dev/null 2>&1") == 0) ++left;
  std::printf("whole run of %d diskettes: %.2f s, exit status %d, %zu catalog calls, %d chosen files left\n",
              diskettes, run.seconds, run.status, calls.size(), left);
  const double own = run.seconds - catalog;
  std::printf("per diskette: ZNR's own work %7.2f ms, the catalog program %7.2f ms (peak %.1f MB)\n",
              own / diskettes * 1e3, catalog / diskettes * 1e3, catalogRss / 1024.0);
  std::printf("the catalog program's share of the run: %.1f %%\n", run.seconds > 0 ? 100 * catalog / run.seconds : 0);
  Sh("rm -rf " + dir);
  return run.status == 0 && left == 0 ? 0 : 1;
}
