#include "scenario.h"

#include "test_env.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "catalog/catalog_record.h"
#include "child_wait.h"
#include "fat_image.h"
#include "selection/selection_record.h"

extern char** environ;

namespace znr::test {
namespace {

// Runs a program (found on PATH) to its end, without a shell, and gives what
// it wrote on standard output, and with withErrors on standard error too;
// mtools' drive checks are off. The exit code goes to status (-1 for a
// program that could not start or was ended by a signal).
std::string Output(const std::vector<std::string>& args, bool withErrors = false, int* status = nullptr) {
  if (status) *status = -1;
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  envStrings.emplace_back("MTOOLS_SKIP_CHECK=1");
  std::vector<char*> envp, argv;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (withErrors) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  if (err == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) text.append(buf, size_t(n));
  }
  close(out[0]);
  if (err != 0) return text;
  int st = 0;
  if (!WaitForChild(pid, st)) ADD_FAILURE() << args[0] << " did not end";
  if (status && WIFEXITED(st)) *status = WEXITSTATUS(st);
  return text;
}

// The files and label of a diskette image, from one mdir listing.
Scenario::DiskView LookAt(const std::string& image) {
  Scenario::DiskView view;
  std::istringstream in(Output({"mdir", "-a", "-i", image, "::"}));
  std::string line;
  while (std::getline(in, line)) {
    // " Volume in drive : is PROJECTS   " (or "has no label")
    const std::string labelLead = " Volume in drive : is ";
    if (line.rfind(labelLead, 0) == 0) {
      std::string label = line.substr(labelLead.size());
      while (!label.empty() && (label.back() == ' ' || label.back() == '\r')) label.pop_back();
      view.label = label;
      continue;
    }
    // "NAME     EXT     12000 1992-03-05   0:00"
    if (line.size() < 13 || line[0] == ' ' || line.find("<DIR>") != std::string::npos) continue;
    std::string base = line.substr(0, 8), ext = line.substr(9, 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    std::istringstream rest(line.substr(12));
    uint32_t size = 0;
    if (!(rest >> size)) continue;
    view.files[ext.empty() ? base : base + "." + ext] = size;
  }
  view.label = NormalizeVolumeLabel(view.label);
  return view;
}

// Copies one file with its mode and modification time. Both ends are opened
// close-on-exec: the scenarios of a test run side by side, and a program
// started meanwhile must not keep this one's copy of the catalog program
// open for writing (its run would then fail with "text file busy").
void CopyFile(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (in < 0 || fstat(in, &st) != 0) std::abort();
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) std::abort();
  for (off_t left = st.st_size; left > 0;) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
    if (n <= 0) std::abort();
    left -= n;
  }
  if (fchmod(out, st.st_mode & 07777) != 0) std::abort();
  close(in);
  close(out);
  std::filesystem::last_write_time(to, std::filesystem::last_write_time(from));
}

// Copies a tree as cp -a does for what a collection holds: directories,
// files and links, with their modes and modification times.
void CopyTree(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  std::vector<std::pair<fs::path, fs::path>> dirs;
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    fs::path target = fs::path(to) / fs::relative(it->path(), from);
    if (it->is_symlink()) {
      fs::copy_symlink(it->path(), target);
    } else if (it->is_directory()) {
      fs::create_directory(target);
      fs::permissions(target, it->status().permissions());
      dirs.emplace_back(it->path(), target);
    } else {
      CopyFile(it->path(), target);
    }
  }
  // Deepest first, so that filling a directory does not change its time again.
  for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) fs::last_write_time(d->second, fs::last_write_time(d->first));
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
// With each, what its diskettes hold, which every scenario starts from.
struct PristineCollection {
  std::string dir;
  std::vector<DiskFiles> files;
};
struct PristineCollections {
  std::map<Collection, PristineCollection> made;
  pid_t owner = getpid();
  ~PristineCollections() {
    if (getpid() != owner) return;
    for (const auto& [collection, pristine] : made) {
      (void)collection;
      const std::string& dir = pristine.dir;
      std::string top = dir.substr(0, dir.size() - 2);  // the temporary folder, without "/s"
      std::error_code ignored;
      if (top.rfind("/tmp/znr-pristine.", 0) == 0) std::filesystem::remove_all(top, ignored);
    }
  }
};

const PristineCollection& Pristine(Collection collection) {
  static std::mutex m;
  static PristineCollections collections;
  auto& made = collections.made;
  std::lock_guard<std::mutex> lock(m);
  auto it = made.find(collection);
  if (it == made.end()) {
    PristineCollection pristine;
    pristine.dir = MakePristine(
        collection == Collection::kLowerCaseLabels ? "projects,Archive_92,OLD  STUFF,misc" : "",
        collection == Collection::kCopies);
    for (int d = 1; d <= Scenario::kDisks; ++d)
      pristine.files.push_back(LookAt(pristine.dir + "/disks/DISK" + std::to_string(d) + ".IMG").files);
    it = made.emplace(collection, std::move(pristine)).first;
  }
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
  const PristineCollection& pristine = Pristine(collection);
  dir_ = MakeTempDir("znr-scenario");
  CopyTree(pristine.dir, dir_);
  original_ = pristine.files;
  originalCatalog_ = Catalog();
}

Scenario::~Scenario() {
  std::error_code ignored;
  if (!std::getenv("ZNR_KEEP_SCENARIOS")) std::filesystem::remove_all(dir_, ignored);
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

Scenario::DiskView Scenario::Look(int disk) const { return LookAt(Image(disk)); }

bool Scenario::FsckClean(int disk, std::string* report) const {
  int status = 0;
  std::string out = Output({"fsck.fat", "-n", Image(disk)}, true, &status);
  if (report) *report = out;
  return status == 0;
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
  // The program leads a session of its own, whose controlling terminal is
  // the pseudo-terminal's other end (opened by it after setsid). Started
  // without a fork of the test program, whose pool of runs holds much memory.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char slaveName[128] = "";
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, slaveName, sizeof slaveName) != 0 || ioctl(master, TIOCSWINSZ, &ws) != 0) {
    if (master >= 0) close(master);
    ADD_FAILURE() << "no pseudo-terminal";
    return {};
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, slaveName, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    close(master);
    ADD_FAILURE() << program << " could not be started";
    return {};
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

  // In a process group of its own, so that a run that overstays its bound is
  // ended with everything it started. Started without copying the test
  // program (a fork of a sanitized test program copies its whole mapping);
  // only a change of user needs the fork.
  pid_t pid = -1;
  if (options.uid < 0) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inputPipe[0] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, inputPipe[0], 0);
      posix_spawn_file_actions_addclose(&actions, inputPipe[1]);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    if (posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  } else if ((pid = fork()) == 0) {
    setpgid(0, 0);
    int in = inputPipe[0] >= 0 ? inputPipe[0] : open(inPath.c_str(), O_RDONLY);
    if (inputPipe[1] >= 0) close(inputPipe[1]);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (setgroups(0, nullptr) != 0 || setgid(gid_t(options.uid)) != 0 || setuid(uid_t(options.uid)) != 0)
      _exit(125);
    if (chdir(work.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) {
    if (inputPipe[0] >= 0) close(inputPipe[0]);
    if (inputPipe[1] >= 0) close(inputPipe[1]);
    ProgramRun failed;
    ADD_FAILURE() << program << " could not be started";
    return failed;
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
    const Scenario::DiskView view = s.Look(d);
    const DiskFiles& now = view.files;
    auto it = chosen.find(view.label);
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
  std::vector<Scenario::DiskView> views;
  for (int d = 1; d <= Scenario::kDisks; ++d) {
    const Scenario::DiskView view = s.Look(d);
    const DiskFiles& now = view.files;
    auto it = chosen.find(view.label);
    views.push_back(view);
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
  for (const auto& view : views) {
    const std::string& label = view.label;
    DiskFiles inCatalog = catalog.count(label) ? catalog[label] : DiskFiles{};
    auto orig = s.OriginalCatalog().find(label);
    bool unchanged = !strictCatalog && orig != s.OriginalCatalog().end() && orig->second == inCatalog;
    if (!unchanged && inCatalog != view.files) o.Add(what + ": catalog of " + label + " neither old nor rewritten");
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
