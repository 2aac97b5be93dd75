// The duplicates of a large collection: znrplan --duplicates over a database
// of 10^6 records in which 10^5 files are catalogued twice (time and peak
// memory of the whole program, best of three), and the copies index that a
// run with ZNR_MIN_COPIES=1 makes before its removal pass, over the
// selection that znrplan wrote (page cache warm).
//
//   duplicates [records] [duplicated]      (default 1000000 100000)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/core/run_settings.h"
#include "catalog/catalog_record.h"
#include "platform/heap/heap.h"
#include "platform/setup/host_layers.h"
#include "platform/terminal/console_device.h"
#include "platform/terminal/virtual_console.h"
#include "removal/safety_nets.h"

using namespace znr;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long kPerDiskette = 400;

// Record i: a file of its own, but for the last 2 * duplicated records,
// which hold each of `duplicated` files twice, on two diskettes.
void WriteDatabase(const std::string& path, long records, long duplicated) {
  static const char* const kExt[] = {"DOC", "TXT", "EXE", "COM", "PAS", "OBJ", "DAT", "ZIP"};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  CatalogRecord r;
  const long unique = records - 2 * duplicated;
  for (long i = 0; i < records; ++i) {
    const long file = i < unique ? i : unique + (i - unique) / 2;
    char name[32];
    std::snprintf(name, sizeof name, "F%07ld.%s", file % 10000000, kExt[file % 8]);
    r.fileName = name;
    // The two records of a duplicated file lie on diskettes far apart.
    const long slot = i < unique ? i : unique + ((i - unique) % 2) * duplicated + (i - unique) / 2;
    char label[32];
    std::snprintf(label, sizeof label, "DISK%05ld", slot / kPerDiskette);
    r.volumeLabel = label;
    r.fileSize = int32_t(file * 37 % 1000000);
    r.packedDate = EncodeCatalogDate(1985 + int(file % 10), 1 + int(file % 12), 1 + int(file % 28), int(file % 86400));
    uint8_t bytes[kCatalogRecordSize];
    EncodeCatalogRecord(r, bytes);
    out.write(reinterpret_cast<const char*>(bytes), kCatalogRecordSize);  // the stream buffers
  }
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double CpuSeconds(const struct rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Processor time of this process so far (user and system).
double OwnCpuSeconds() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return CpuSeconds(u);
}

struct ChildRun {
  double seconds = 0;
  double cpuSeconds = 0;  // user and system: less moved by a loaded machine
  long maxRssKb = 0;
  int status = -1;
};

// znrplan of this build in dir/WORK with C: as dir, its output to outFile.
ChildRun RunPlan(const std::string& dir, const std::vector<std::string>& args, const std::string& outFile) {
  ChildRun run;
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir((dir + "/WORK").c_str()) != 0) _exit(127);
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
    setenv("ZNR_DRIVE_C", dir.c_str(), 1);
    setenv("ORBBASE", "C:\\", 1);
    std::vector<std::string> words = {ZNR_BINARY_DIR "/znrplan"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  run.seconds = Seconds(t0, Clock::now());
  run.maxRssKb = usage.ru_maxrss;
  run.cpuSeconds = CpuSeconds(usage);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

long Lines(const std::string& path) {
  std::ifstream in(path);
  long n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const long records = argc > 1 ? std::atol(argv[1]) : 1000000;
  const long duplicated = argc > 2 ? std::atol(argv[2]) : 100000;
  if (records < 2 * duplicated) return 2;
  char tmpl[] = "/tmp/znrbench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  std::filesystem::create_directory(dir + "/WORK");
  WriteDatabase(dir + "/BENCH.DTA", records, duplicated);
  const std::string out = dir + "/plan.out";

  RunPlan(dir, {"--duplicates"}, out);  // warms the page cache
  ChildRun best;
  for (int rep = 0; rep < 3; ++rep) {
    ChildRun r = RunPlan(dir, {"--duplicates"}, out);
    if (r.status != 0) {
      std::fprintf(stderr, "znrplan --duplicates ended with status %d\n", r.status);
      return 1;
    }
    if (rep == 0 || r.seconds < best.seconds) best.seconds = r.seconds;
    if (rep == 0 || r.cpuSeconds < best.cpuSeconds) best.cpuSeconds = r.cpuSeconds;
    best.maxRssKb = std::max(best.maxRssKb, r.maxRssKb);
  }
  // One line per duplicated file, one per diskette of the copies removed, TOTAL.
  const long lines = Lines(out);
  const long expected = duplicated + (duplicated + kPerDiskette - 1) / kPerDiskette + 1;
  ChildRun json = RunPlan(dir, {"--duplicates", "--json"}, out);
  ChildRun written = RunPlan(dir, {"--duplicates", "--write-selection"}, dir + "/written.out");

  // The index of a run with the copies guard over the written selection.
  heap::Init(heap::kDefaultKb * 1024);
  platform::SetConsole(std::make_unique<platform::VirtualConsole>());
  if (chdir((dir + "/WORK").c_str()) != 0) return 1;
  setup::ConfigureDrives({{"ZNR_DRIVE_C", dir}}, dir + "/WORK");
  Settings() = RunSettings{};
  Settings().catalogPath = "C:\\BENCH.DTA";
  double index[2] = {1e9, 1e9}, indexCpu[2] = {1e9, 1e9};
  for (int withVerify = 0; withVerify < 2; ++withVerify) {
    SafetyNetSettings settings;
    settings.minCopies = 1;
    settings.verify = withVerify == 1;
    SetSafetyNetSettings(settings);
    for (int rep = 0; rep < 3; ++rep) {
      auto t0 = Clock::now();
      const double cpu0 = OwnCpuSeconds();
      PrepareSafetyNets();
      index[withVerify] = std::min(index[withVerify], Seconds(t0, Clock::now()));
      indexCpu[withVerify] = std::min(indexCpu[withVerify], OwnCpuSeconds() - cpu0);
      // The index of a run is made once: the next one starts from none.
      SetSafetyNetSettings({});
      PrepareSafetyNets();
      SetSafetyNetSettings(settings);
    }
  }
  SetSafetyNetSettings({});

  std::printf("database: %ld records (%.1f MB), %ld files catalogued twice, %ld diskettes\n", records,
              double(records) * kCatalogRecordSize / 1e6, duplicated, (records + kPerDiskette - 1) / kPerDiskette);
  std::printf("znrplan --duplicates:            %8.1f ms  peak %6.1f MB  (%ld lines%s; %.1f ms of processor time)\n",
              best.seconds * 1e3, best.maxRssKb / 1024.0, lines, lines == expected ? "" : ", NOT as expected",
              best.cpuSeconds * 1e3);
  std::printf("znrplan --duplicates --json:     %8.1f ms  peak %6.1f MB\n", json.seconds * 1e3, json.maxRssKb / 1024.0);
  std::printf("  ... --write-selection:         %8.1f ms  peak %6.1f MB  (status %d)\n", written.seconds * 1e3,
              written.maxRssKb / 1024.0, written.status);
  std::printf("copies index at the run's start: %8.1f ms  (%.1f ms of processor time; with ZNR_VERIFY too: %.1f ms, "
              "%.1f ms)\n",
              index[0] * 1e3, indexCpu[0] * 1e3, index[1] * 1e3, indexCpu[1] * 1e3);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return lines == expected && written.status == 0 ? 0 : 1;
}
