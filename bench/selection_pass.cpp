// The selection pass over a large database with no record offered: records
// per second with one mask and with fifty, and the ratio of its time to
// reading the same file with cat (page cache warm).
//
//   selection_pass [records]      (default 1000000)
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
#include "console/screen.h"
#include "platform/dos/dos.h"
#include "platform/setup/host_layers.h"
#include "platform/heap/heap.h"
#include "platform/runtime/exit_chain.h"
#include "platform/terminal/console_device.h"
#include "platform/terminal/virtual_console.h"
#include "selection/selection_pass.h"

using namespace znr;
using Clock = std::chrono::steady_clock;

namespace {

// Record i is derived from i alone, so the same count gives the same database each time. With i =
// 4 the name is "F0004   .PAS", with i = 5 "FILE0005.OBJ". No extension in kExt may match a mask
// used in main, or PassSeconds ends the program.
void WriteDatabase(const std::string& path, long records) {
  static const char* const kExt[] = {"DOC", "TXT", "EXE", "COM", "PAS", "OBJ", "DAT", "ZIP"};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint8_t> block;
  block.reserve(size_t(kCatalogRecordSize) * 10000);
  CatalogRecord r;
  for (long i = 0; i < records; ++i) {
    char name[32];
    // Every fourth name is stored the catalog program's way, blank-padded.
    if (i % 4 == 0) std::snprintf(name, sizeof name, "F%04ld   .%s", i % 10000, kExt[i % 8]);
    else std::snprintf(name, sizeof name, "FILE%04ld.%s", i % 10000, kExt[i % 8]);
    r.fileName = name;
    char label[32];
    // 400 consecutive records share a label: 0 to 399 get DISK0000, record 400 starts DISK0001,
    // and a million records end at DISK2499.
    std::snprintf(label, sizeof label, "DISK%04ld", i / 400);
    r.volumeLabel = label;
    r.fileSize = int32_t(i * 37 % 1000000);
    // Days stop at 28, so every month and year combination is a real date.
    r.packedDate = EncodeCatalogDate(1985 + int(i % 10), 1 + int(i % 12), 1 + int(i % 28), int(i % 100000));
    uint8_t bytes[kCatalogRecordSize];
    EncodeCatalogRecord(r, bytes);
    block.insert(block.end(), bytes, bytes + kCatalogRecordSize);
    // The block is written out at exactly the reserved 10000 records, so it never reallocates.
    if (block.size() >= size_t(kCatalogRecordSize) * 10000) {
      out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
      block.clear();
    }
  }
  // Writes the remainder when the count is no multiple of 10000; otherwise the block is empty and
  // nothing is added.
  out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The time covers starting the process as well as reading; the best of five leaves out the first,
// possibly uncached, read.
double CatSeconds(const std::string& path) {
  double best = 1e9;
  for (int rep = 0; rep < 5; ++rep) {
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
      execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    best = std::min(best, Seconds(t0, Clock::now()));
  }
  return best;
}

// The masks go into the shared run settings, which SelectFiles reads. Entries past maskCount may
// remain from an earlier call.
double PassSeconds(const std::vector<std::string>& masks) {
  RunSettings& run = Settings();
  run.maskCount = uint16_t(masks.size());
  for (size_t i = 0; i < masks.size(); ++i) run.masks[i] = masks[i];
  double best = 1e9;
  for (int rep = 0; rep < 5; ++rep) {
    // The count and the screen state are reset before the clock starts, so each repetition begins
    // alike and the reset is not timed.
    run.selectedCount = 0;
    platform::Video() = platform::VideoState{};
    auto t0 = Clock::now();
    SelectFiles();
    best = std::min(best, Seconds(t0, Clock::now()));
    if (run.selectedCount != 0) {
      std::fprintf(stderr, "a record was selected: the benchmark's masks are wrong\n");
      std::exit(1);
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const long records = argc > 1 ? std::atol(argv[1]) : 1000000;
  char tmpl[] = "/tmp/znrbench.XXXXXX";
  // mkdtemp replaces the X's in place, so tmpl must be a writable array.
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string db = dir + "/BENCH.DTA";
  WriteDatabase(db, records);

  heap::Init(heap::kDefaultKb * 1024);
  platform::SetConsole(std::make_unique<platform::VirtualConsole>());
  // C: is mapped to the temporary directory, which makes C:\BENCH.DTA below the same file as db.
  setup::ConfigureDrives({{"ZNR_DRIVE_C", dir}}, dir);
  Settings() = RunSettings{};
  Settings().catalogPath = "C:\\BENCH.DTA";

  std::vector<std::string> fifty;
  // 20 + 15 + 10 + 5 masks make the fifty; this group covers the extensions B10 to B29.
  for (int i = 0; i < 20; ++i) fifty.push_back("*.B" + std::to_string(10 + i));
  for (int i = 0; i < 15; ++i) fifty.push_back("=ZQ" + std::to_string(i));
  for (int i = 0; i < 10; ++i) fifty.push_back("OLD" + std::to_string(i) + "????.TMP");
  // These begin like many names in the database and differ in the extension.
  for (int i = 0; i < 5; ++i) fifty.push_back("FILE" + std::to_string(i) + "*.BAK");

  const double cat = CatSeconds(db);  // also warms the page cache
  const double one = PassSeconds({"*.BAK"});
  const double many = PassSeconds(fifty);
  const double mb = double(records) * kCatalogRecordSize / 1e6;
  std::printf("database: %ld records, %.1f MB (best of 5 runs each)\n", records, mb);
  std::printf("cat:                 %8.1f ms  %6.2f M records/s\n", cat * 1e3, records / cat / 1e6);
  // For a million records, 0.200 s against 0.050 s for cat prints 200.0 ms, 5.00 M records/s and
  // 4.00 x cat.
  std::printf("pass, one mask:      %8.1f ms  %6.2f M records/s  %5.2f x cat\n", one * 1e3, records / one / 1e6,
              one / cat);
  std::printf("pass, fifty masks:   %8.1f ms  %6.2f M records/s  %5.2f x cat\n", many * 1e3, records / many / 1e6,
              many / cat);

  // With an error code given, a failed removal does not throw and the exit status stays 0.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
