#include "scenario.h"

#include "test_env.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "catalog/catalog_record.h"
#include "fat_image.h"
#include "selection/selection_record.h"

extern char** environ;

namespace znr::test {
namespace {

std::string Capture(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string MakeTempDir(const char* prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) std::abort();
  return buf.data();
}

// Each collection is made once per test program and copied for each scenario.
std::string MakePristine(const std::string& labels, bool copies) {
  std::string d = MakeTempDir("znr-pristine");
  std::string cmd = std::string(ZNR_SOURCE_DIR) + "/scripts/make-demo.sh " + ShellQuote(d + "/s") + " " +
                    ShellQuote(ZNR_BINARY_DIR) + (labels.empty() ? "" : " " + ShellQuote(labels)) + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "making the demo collection failed\n");
  if (copies) {
    // from-disk name to-disks..., then each changed disk catalogued again.
    const std::string script =
        "set -e; cd " + ShellQuote(d + "/s") + "; export MTOOLS_SKIP_CHECK=1 ZNR_DRIVE_C=$PWD ORBBASE='C:\\CATALOG'\n"
        "mkdir -p copies\n"
        "for c in '1 REPORT.BAK 4' '2 LETTERS.BAK 3' '3 SETUP.BAK 1 4' '2 INDEX.DAT 4' '4 GAME.CFG 1'; do\n"
        "  set -- $c; from=$1 name=$2; shift 2\n"
        "  mcopy -m -n -i disks/DISK$from.IMG ::$name copies/$name\n"
        "  for to in \"$@\"; do mcopy -m -i disks/DISK$to.IMG copies/$name ::$name; done\n"
        "done\n"
        "rm -rf copies\n"
        "for n in 1 3 4; do ZNR_DRIVE_A=disks/DISK$n.IMG catalog/ORBINAX.EXE /CATALOG /NW /NP /A: /FDEMO; done\n";
    if (std::system(("bash -c " + ShellQuote(script) + " >/dev/null 2>&1").c_str()) != 0)
      std::fprintf(stderr, "making the collection with copies failed\n");
  }
  return d + "/s";
}

// The collections made by this test program, removed when it ends (each
// holds a copy of the catalog program: left behind, every test program
// would leave megabytes in /tmp).
// A child forked by a test that ends through exit() leaves them to the
// test program.
struct PristineCollections {
  std::map<Collection, std::string> made;
  pid_t owner = getpid();
  ~PristineCollections() {
    if (getpid() != owner) return;
    for (const auto& [collection, dir] : made) {
      (void)collection;
      std::string top = dir.substr(0, dir.size() - 2);  // the temporary folder, without "/s"
      if (top.rfind("/tmp/znr-pristine.", 0) == 0) std::system(("rm -rf " + ShellQuote(top)).c_str());
    }
  }
};

const std::string& Pristine(Collection collection) {
  static std::mutex m;
  static PristineCollections collections;
  auto& made = collections.made;
  std::lock_guard<std::mutex> lock(m);
  auto it = made.find(collection);
  if (it == made.end())
    it = made.emplace(collection, MakePristine(collection == Collection::kLowerCaseLabels
                                                   ? "projects,Archive_92,OLD  STUFF,misc"
                                                   : "",
                                               collection == Collection::kCopies))
             .first;
  return it->second;
}
}  // namespace

std::string RunKeys(const std::string& answers, int mountTries) {
  std::string keys = answers + "\r";
  for (int i = 0; i < mountTries; ++i) keys += std::string("\0\x86\r", 3);
  return keys;
}

const std::vector<std::string>& EndTexts() {
  static const std::vector<std::string> texts = {
      "No databases found !", "Error while init the picklist !", "Error on selection !", "Error on DTA-file",
      "Error on ZNR$$FIL.DSK file", "No files found !", "Open error on ZNR$$FIL.DSK file",
      "Error on ZNR$$FIL.DSK-element in sort-routine", "Sort error on ZNR$$FIL.DSK", "Error on ZNR$$FIL.DSK",
      "WARNING, ZNR$$FIL.DSK is left on disk, restart is possible !", "ORBBASE env.var. is not a valid directory !"};
  return texts;
}

Scenario::Scenario(Collection collection) {
  const std::string& pristine = Pristine(collection);
  dir_ = MakeTempDir("znr-scenario");
  std::system(("cp -a " + ShellQuote(pristine) + "/. " + ShellQuote(dir_) + "/").c_str());
  for (int d = 1; d <= kDisks; ++d) original_.push_back(Files(d));
  originalCatalog_ = Catalog();
}

Scenario::~Scenario() {
  if (!std::getenv("ZNR_KEEP_SCENARIOS")) std::system(("rm -rf " + ShellQuote(dir_)).c_str());
}

std::map<std::string, std::string> Scenario::Environment() const {
  std::string images;
  for (int d = 1; d <= kDisks; ++d) images.append(d > 1 ? "," : "").append(Image(d));
  // The scenarios' keys change diskettes by hand (F12 until the label is
  // right); a test of the changer's own insertion turns it on.
  return {{"ZNR_DRIVE_C", dir_},
          {"ORBBASE", "C:\\CATALOG"},
          {"ZNR_DRIVE_A", images},
          {"LANG", "C.UTF-8"},
          {"ZNR_CHANGER_AUTO", "0"}};
}

std::string Scenario::Image(int disk) const { return dir_ + "/disks/DISK" + std::to_string(disk) + ".IMG"; }

DiskFiles Scenario::Files(int disk) const {
  DiskFiles files;
  std::string out = Capture("MTOOLS_SKIP_CHECK=1 mdir -a -i " + ShellQuote(Image(disk)) + " :: 2>/dev/null");
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // "NAME     EXT     12000 1992-03-05   0:00"
    if (line.size() < 13 || line[0] == ' ' || line.find("<DIR>") != std::string::npos) continue;
    std::string base = line.substr(0, 8), ext = line.substr(9, 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    std::istringstream rest(line.substr(12));
    uint32_t size = 0;
    if (!(rest >> size)) continue;
    files[ext.empty() ? base : base + "." + ext] = size;
  }
  return files;
}

bool Scenario::FsckClean(int disk, std::string* report) const {
  int status = 0;
  std::string out = Capture("fsck.fat -n " + ShellQuote(Image(disk)) + " 2>&1", &status);
  if (report) *report = out;
  return status == 0;
}

std::string Scenario::Label(int disk) const {
  std::string out = Capture("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + ShellQuote(Image(disk)) + " :: 2>/dev/null");
  // " Volume label is PROJECTS"
  auto pos = out.find(" is ");
  std::string label = pos == std::string::npos ? "" : out.substr(pos + 4);
  while (!label.empty() && (label.back() == '\n' || label.back() == ' ')) label.pop_back();
  return NormalizeVolumeLabel(label);
}

bool Scenario::Exists(const std::string& relative) const {
  struct stat st {};
  return stat((dir_ + "/" + relative).c_str(), &st) == 0;
}

bool Scenario::WorkFilesGone() const { return !Exists("work/ZNR$$FIL.DSK") && !Exists("work/ZNR$$VOL.DSK"); }

std::map<std::string, DiskFiles> Scenario::Catalog(bool* wellFormed) const {
  std::string bytes = ReadFile(dir_ + "/catalog/DEMO.DTA");
  if (wellFormed) *wellFormed = !bytes.empty() && bytes.size() % kCatalogRecordSize == 0;
  std::map<std::string, DiskFiles> out;
  for (size_t off = 0; off + kCatalogRecordSize <= bytes.size(); off += kCatalogRecordSize) {
    CatalogRecord r = DecodeCatalogRecord(reinterpret_cast<const uint8_t*>(bytes.data() + off));
    out[NormalizeVolumeLabel(r.volumeLabel)][r.fileName] = uint32_t(r.fileSize);
  }
  return out;
}

namespace {
// The process environment without ZNR_ and ORB settings, then the scenario's.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& scenario,
                                          const std::map<std::string, std::string>& extra,
                                          const std::vector<std::string>& unset = {}) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos && kv.compare(0, 4, "ZNR_") != 0 && kv.compare(0, 3, "ORB") != 0)
      env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : scenario) env[k] = v;
  for (auto& [k, v] : extra) env[k] = v;
  for (const auto& k : unset) env.erase(k);
  std::vector<std::string> out;
  for (auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void Finish(pid_t pid, int status, ProgramRun& run) {
  (void)pid;
  if (run.timedOut) return;
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
}
}  // namespace

ProgramRun Scenario::RunInTerminal(const std::vector<std::string>& args, const std::vector<std::string>& keyCycle,
                                   int killAfterMs, int timeoutSeconds, int keyIntervalMs) const {
  std::vector<std::string> envStrings = ChildEnvironment(Environment(), {{"TERM", "xterm"}});
  std::vector<char*> envp = Pointers(envStrings);
  std::string program = std::string(ZNR_BINARY_DIR) + "/znr";
  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv = Pointers(argStrings);
  std::string work = dir_ + "/work";
  struct winsize ws {};
  ws.ws_row = 26;
  ws.ws_col = 80;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    if (chdir(work.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ProgramRun run;
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::seconds(timeoutSeconds);
  auto nextKey = start;
  size_t keyIndex = 0;
  bool killed = false;
  int status = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 2) > 0) {
      char buf[8192];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0 && run.out.size() < (1u << 20)) run.out.append(buf, size_t(n));
    }
    auto now = std::chrono::steady_clock::now();
    if (!keyCycle.empty() && now >= nextKey) {
      const std::string& key = keyCycle[keyIndex++ % keyCycle.size()];
      ssize_t w = write(master, key.data(), key.size());
      (void)w;
      nextKey = now + std::chrono::milliseconds(keyIntervalMs);
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (!killed && killAfterMs >= 0 && now - start >= std::chrono::milliseconds(killAfterMs)) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (now > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.timedOut = true;
      break;
    }
  }
  close(master);
  Finish(pid, status, run);
  return run;
}

ProgramRun Scenario::Run(const std::vector<std::string>& args, const std::string& keys,
                         const std::map<std::string, std::string>& extraEnv, int timeoutSeconds,
                         const RunOptions& options) const {
  static std::mutex countMutex;
  static int counter = 0;
  int id;
  {
    std::lock_guard<std::mutex> lock(countMutex);
    id = ++counter;
  }
  std::string base = dir_ + "/run" + std::to_string(id);
  std::string inPath = base + ".in", outPath = base + ".out", errPath = base + ".err";
  {
    std::ofstream in(inPath, std::ios::binary);
    in << keys;
  }
  // With a signal to send, the keys come through a pipe that stays open
  // until then, so that a prompt waits instead of seeing the input end.
  int inputPipe[2] = {-1, -1};
  if (options.signal != 0) {
    ::signal(SIGPIPE, SIG_IGN);  // a program that ended early must not end the test
    if (pipe(inputPipe) != 0) inputPipe[0] = inputPipe[1] = -1;
  }
  std::vector<std::string> envStrings = ChildEnvironment(Environment(), extraEnv, options.unset);
  std::vector<char*> envp = Pointers(envStrings);
  std::string program = std::string(ZNR_BINARY_DIR) + "/" + (options.program.empty() ? "znr" : options.program);
  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv = Pointers(argStrings);
  std::string work = dir_ + "/work";

  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int in = inputPipe[0] >= 0 ? inputPipe[0] : open(inPath.c_str(), O_RDONLY);
    if (inputPipe[1] >= 0) close(inputPipe[1]);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (options.uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(gid_t(options.uid)) != 0 ||
                             setuid(uid_t(options.uid)) != 0))
      _exit(125);
    if (chdir(work.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (inputPipe[0] >= 0) {
    close(inputPipe[0]);
    ssize_t n = write(inputPipe[1], keys.data(), keys.size());
    (void)n;
  }
  ProgramRun run;
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::seconds(timeoutSeconds);
  bool signalled = options.signal == 0;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    auto now = std::chrono::steady_clock::now();
    if (!signalled && now - start >= std::chrono::milliseconds(options.signalAfterMs) &&
        (options.signalWhenExists.empty() || Exists(options.signalWhenExists))) {
      kill(pid, options.signal);
      signalled = true;
    }
    if (now > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (inputPipe[1] >= 0) close(inputPipe[1]);
  Finish(pid, status, run);
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  std::remove(inPath.c_str());
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return run;
}

bool Completed(const Scenario& s, const ProgramRun& r) {
  if (r.exitCode != 0 || !s.WorkFilesGone()) return false;
  for (const auto& t : EndTexts())
    if (r.out.find(t) != std::string::npos) return false;
  return true;
}

void CheckNothingWronglyDeleted(const Scenario& s, const Choice& chosen,
                                const std::string& what, Checks& o) {
  for (int d = 1; d <= Scenario::kDisks; ++d) {
    DiskFiles now = s.Files(d);
    auto it = chosen.find(s.Label(d));
    for (const auto& [name, size] : s.Original()[size_t(d - 1)]) {
      bool isChosen = it != chosen.end() && it->second.count(name);
      if (!isChosen && !now.count(name)) o.Add(what + ": " + name + " on disk " + std::to_string(d) + " deleted");
    }
  }
}

// strictCatalog: every diskette must have been re-catalogued (a run without
// faults); otherwise a diskette's records may also be the old ones, since a
// catalog program that could not be started is not reported.
void CheckFinalState(const Scenario& s, const Choice& chosen, const std::string& what, Checks& o,
                     bool strictCatalog, const std::set<std::string>& mayRemain, bool killed) {
  for (int d = 1; d <= Scenario::kDisks; ++d) {
    DiskFiles now = s.Files(d);
    auto it = chosen.find(s.Label(d));
    for (const auto& [name, size] : s.Original()[size_t(d - 1)]) {
      bool isChosen = it != chosen.end() && it->second.count(name);
      if (!isChosen || !now.count(name)) continue;
      if (mayRemain.count(name)) ++o.failedDeletions;
      else o.Add(what + ": chosen " + name + " still on disk " + std::to_string(d));
    }
    std::string report, worse;
    if (!s.FsckClean(d, &report)) {
      if (killed && OnlyLostClusters(report, worse)) ++o.lostClusters;
      else o.Add(what + ": fsck of disk " + std::to_string(d) + ": " + report);
    }
  }
  bool wellFormed = false;
  auto catalog = s.Catalog(&wellFormed);
  if (!wellFormed) o.Add(what + ": catalog truncated or half-written");
  for (int d = 1; d <= Scenario::kDisks; ++d) {
    std::string label = s.Label(d);
    DiskFiles inCatalog = catalog.count(label) ? catalog[label] : DiskFiles{};
    auto orig = s.OriginalCatalog().find(label);
    bool unchanged = !strictCatalog && orig != s.OriginalCatalog().end() && orig->second == inCatalog;
    if (!unchanged && inCatalog != s.Files(d)) o.Add(what + ": catalog of " + label + " neither old nor rewritten");
  }
  if (!s.WorkFilesGone()) o.Add(what + ": work files left after completion");
}

Choice BakTmpOldChoice(const Scenario& s) {
  Choice chosen;
  for (const auto& [label, files] : s.OriginalCatalog())
    for (const auto& [name, size] : files) {
      auto ends = [&](const char* ext) { return name.size() > 4 && name.substr(name.size() - 4) == ext; };
      if (ends(".BAK") || ends(".TMP") || name.find("OLD") != std::string::npos) chosen[label].insert(name);
    }
  return chosen;
}

}  // namespace znr::test
