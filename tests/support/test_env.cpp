/*
 * Builds the surroundings a test runs the program in, and takes them down again. SetUp starts the
 * host layers on a temporary drive C: with a virtual console and clears state that is global to
 * the process, such as the settings, the journal and the fault plan, so that one test does not
 * affect the next. Program code then runs through RunEnds, which turns the end of the process into
 * a return value, and the row helpers read the screen it left.
 */
#include "test_env.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/core/journal.h"
#include "app/core/run_report.h"
#include "app/core/run_settings.h"
#include "app/run/run_sequence.h"
#include "console/screen.h"
#include "platform/faults/dos_faults.h"
#include "platform/heap/heap.h"
#include "platform/hostio/host_io.h"
#include "platform/setup/host_layers.h"

namespace znr::test {

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
  // added and the quoting opened again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> FoundNames(const std::string& pattern, uint8_t attr) {
  std::vector<std::string> names;
  dos::FindData d;
  for (uint16_t e = dos::FindFirst(pattern, attr, d); e == dos::kOk; e = dos::FindNext(d)) names.push_back(d.name);
  std::sort(names.begin(), names.end());
  return names;
}

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
  return std::max(1, CPU_COUNT(&set));
}

bool ReturnsWithin(int milliseconds, const std::function<void()>& body, const std::vector<std::string>& fifos) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread worker([&] {
    body();
    done.set_value();
  });
  // The answer is settled here; the loop below only gets the worker to finish, because body and
  // the promise are captured by reference and must outlive it. The loop has no time bound, so body
  // has to return once its FIFOs are released.
  bool inTime = finished.wait_for(std::chrono::milliseconds(milliseconds)) == std::future_status::ready;
  while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    for (const std::string& f : fifos) {
      // Opening for writing releases a waiting reader, and opening for reading a waiting writer.
      // O_NONBLOCK keeps this thread from waiting itself, and the rounds repeat because body may
      // open a FIFO later.
      for (int mode : {O_WRONLY, O_RDONLY}) {
        int fd = ::open(f.c_str(), mode | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    }
  }
  worker.join();
  return inTime;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/znrtest.XXXXXX";
  char* p = mkdtemp(tmpl);
  if (!p) std::abort();
  path_ = p;
}

TempDir::~TempDir() {
  // Errors go to ec, since an exception must not leave a destructor.
  std::error_code ec;
  // Files may have been made read-only by a test.
  for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempDir::Exists(const std::string& name) const {
  struct stat st {};
  return stat(File(name).c_str(), &st) == 0;
}

void TempDir::MakeDir(const std::string& name) const { mkdir(File(name).c_str(), 0755); }

void ZnrTest::SetUp() {
  dos::Environment env = env_;
  env["ZNR_DRIVE_C"] = c_.path();
  auto vc = std::make_unique<platform::VirtualConsole>();
  // The plain pointer is taken before ownership moves into the layers, so that tests can still
  // reach the console.
  console_ = vc.get();
  setup::HostLayers layers = setup::ForTests(env, c_.path(), std::move(vc));
  // The settings are read out before layers is moved from in the next statement.
  HandDownHostSettings(layers.settings);
  for (auto& p : setup::StartHostLayers(std::move(layers))) ADD_FAILURE() << "drive set-up: " << p;
  // No DOS fault of an earlier test is left pending.
  faults::SetDosFaultPlan({});
  SetTextAttr(0x07);
  SetInputEndedHandler(nullptr);
  CloseJournal(RunJournal());
  ResetRunReport();
  Report().exitStatusWanted = false;
  Settings() = RunSettings{};
}

void ZnrTest::TearDown() {
  hostio::ResetFileCalls();
  setup::StopHostLayers();
  faults::SetDosFaultPlan({});
}

namespace {
std::string closeFailsFor;
// The host's close, then EIO for the file named (as a close that could not
// write back what it held reports).
int FailingClose(int fd) {
  // The name has to be looked up while the descriptor is open, as its /proc entry goes away with
  // the close. readlink adds no terminating zero, hence the view with an explicit length.
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  ssize_t n = ::readlink(link, target, sizeof target);
  std::string_view path(target, n > 0 ? size_t(n) : 0);
  // The path must be longer than the name and have a slash just before it: for A.DAT, /tmp/x/A.DAT
  // matches and /tmp/x/BA.DAT does not.
  bool fails = path.size() > closeFailsFor.size() && path.substr(path.size() - closeFailsFor.size()) == closeFailsFor &&
               path[path.size() - closeFailsFor.size() - 1] == '/';
  int r = ::close(fd);
  if (!fails) return r;
  errno = EIO;
  return -1;
}
}  // namespace

void FailCloseOf(const std::string& name) {
  closeFailsFor = name;
  hostio::Calls().close = FailingClose;
}

void ZnrTest::Configure(const dos::Environment& extra) {
  // Starts from env_ each time, so extras of an earlier call do not carry over; an extra may also
  // replace C:.
  dos::Environment env = env_;
  env["ZNR_DRIVE_C"] = c_.path();
  for (auto& [k, v] : extra) env[k] = v;
  auto problems = setup::ConfigureDrives(env, c_.path());
  for (auto& p : problems) ADD_FAILURE() << "drive set-up: " << p;
}

bool ZnrTest::RunEnds(const std::function<void()>& body) {
  try {
    body();
  } catch (const rt::ProcessEnded& e) {
    exitCode_ = e.exitCode;
    return true;
  }
  return false;
}

void ZnrTest::SetCommandLine(const std::string& line) { dos::SetCommandLine({line}); }

const platform::VideoState& ZnrTest::screen() { return platform::Video(); }
std::string ZnrTest::Row(int row1) const { return platform::RowText(platform::Video(), row1); }
std::string ZnrTest::Row(int row1, int col1, int width) const {
  return platform::RowText(platform::Video(), row1, col1, width);
}
uint8_t ZnrTest::Attr(int row1, int col1) const { return platform::Video().At(row1 - 1, col1 - 1).attr; }
std::string ZnrTest::Trimmed(int row1) const {
  std::string t = Row(row1);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

}  // namespace znr::test
