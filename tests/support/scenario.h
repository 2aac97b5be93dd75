// A whole-program scenario for end-to-end tests: the demo collection of four
// catalogued FAT12 diskette images, ZNR run as a real process on it with
// keys from standard input, and the checks that nothing was lost or wrongly
// deleted.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace znr::test {

struct ProgramRun {
  int exitCode = -1;   // -1 when ended by a signal or the time bound
  int signal = 0;
  bool timedOut = false;
  std::string out;     // the last screen (plain text)
  std::string err;
};

// The files of one diskette image: name -> size.
using DiskFiles = std::map<std::string, uint32_t>;

// The collections a scenario can start from: the demo's, or the same with
// labels in lower and mixed case (projects, Archive_92, OLD  STUFF, misc),
// whose raw order differs from the order of their normalised forms, or the
// demo's with copies of some of its files (date kept) on other diskettes,
// catalogued again: REPORT.BAK also on MISC, LETTERS.BAK on OLD  STUFF,
// SETUP.BAK on PROJECTS and MISC, INDEX.DAT on MISC, GAME.CFG on PROJECTS.
enum class Collection { kDemo, kLowerCaseLabels, kCopies };

// How Run starts its program: another program of the build than znr (a
// companion), and a signal sent after a time while standard input stays
// open (so that a prompt waits for it).
struct RunOptions {
  RunOptions(std::string program_ = {}, int signal_ = 0, int signalAfterMs_ = 0)
      : program(std::move(program_)), signal(signal_), signalAfterMs(signalAfterMs_) {}
  std::string program;  // a program of the build directory; empty: znr
  int signal = 0;
  int signalAfterMs = 0;
  // With a signal: sent only once this file (relative to the scenario's
  // directory) exists, and signalAfterMs has passed.
  std::string signalWhenExists;
  // Variables of the scenario's environment that the program does not get
  // (ZNR_DRIVE_C: the built-in C:, the host root).
  std::vector<std::string> unset;
  // The program runs as this user and group (the test runs as root); -1: as the test.
  int uid = -1;
};

class Scenario {
 public:
  // Makes the collection in a new temporary directory (from a pristine copy
  // made once per test program and collection).
  explicit Scenario(Collection collection = Collection::kDemo);
  ~Scenario();
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  const std::string& dir() const { return dir_; }
  // The environment of a run: C: the scenario's directory, A: the changer
  // over the four images, changed by hand (ZNR_CHANGER_AUTO=0).
  std::map<std::string, std::string> Environment() const;
  // Runs znr in the work directory with these arguments, keys on standard
  // input and extra environment; bounded in time.
  ProgramRun Run(const std::vector<std::string>& args, const std::string& keys,
                 const std::map<std::string, std::string>& extraEnv = {}, int timeoutSeconds = 60,
                 const RunOptions& options = {}) const;

  // Runs znr in a pseudo-terminal of 80 x 26, typing the keys of keyCycle
  // (each as the terminal sends it) over and over, one every keyIntervalMs,
  // whatever the screen shows (keys
  // typed ahead of a prompt are discarded by it, so only keys that every
  // prompt may take belong in the cycle). With killAfterMs >= 0 the process
  // is killed with SIGKILL after that time.
  ProgramRun RunInTerminal(const std::vector<std::string>& args, const std::vector<std::string>& keyCycle, int killAfterMs = -1,
                           int timeoutSeconds = 60, int keyIntervalMs = 5) const;

  static constexpr int kDisks = 4;
  std::string Image(int disk) const;  // 1..4
  // What mdir shows of a diskette's root: its files and its label
  // (normalised, 11 characters), from one listing.
  struct DiskView {
    DiskFiles files;
    std::string label;
  };
  DiskView Look(int disk) const;
  DiskFiles Files(int disk) const { return Look(disk).files; }
  std::string Label(int disk) const { return Look(disk).label; }
  bool FsckClean(int disk, std::string* report = nullptr) const;
  bool WorkFilesGone() const;
  bool Exists(const std::string& relative) const;
  // Catalog records by normalised label: name -> size.
  std::map<std::string, DiskFiles> Catalog(bool* wellFormed = nullptr) const;

  // The files each disk held at the start.
  const std::vector<DiskFiles>& Original() const { return original_; }
  const std::map<std::string, DiskFiles>& OriginalCatalog() const { return originalCatalog_; }

 private:
  std::string dir_;
  std::vector<DiskFiles> original_;
  std::map<std::string, DiskFiles> originalCatalog_;
};

// The user's choice: normalised label -> names of the files chosen there.
using Choice = std::map<std::string, std::set<std::string>>;

struct Checks {
  std::vector<std::string> violations;
  int failedDeletions = 0;  // chosen files whose deletion failed (shown as ERROR)
  int lostClusters = 0;     // images left with lost clusters by a killed erase
  void Add(const std::string& what) { violations.push_back(what); }
};

// The files the masks "*.BAK", "*.TMP" and "=OLD" take in the collection:
// the choice when every offer is answered "Y".
Choice BakTmpOldChoice(const Scenario& s);

// The run completed: exit code 0, no end text, no work files.
bool Completed(const Scenario& s, const ProgramRun& r);
// No file outside the choice is missing from any diskette.
void CheckNothingWronglyDeleted(const Scenario& s, const Choice& chosen, const std::string& what, Checks& c);
// After completion: the chosen files are gone (but for those in mayRemain,
// whose deletion failed and showed "ERROR"), every image passes
// fsck.fat -n, the catalog is whole and, per diskette, either unchanged (not
// with strictCatalog) or as the catalog program wrote it, and no work file is
// left. With killed, an image may also show lost clusters and nothing worse:
// a process killed between the two writes of an erase leaves them, and no
// order of writes on FAT avoids that.
void CheckFinalState(const Scenario& s, const Choice& chosen, const std::string& what, Checks& c,
                     bool strictCatalog, const std::set<std::string>& mayRemain = {}, bool killed = false);

// Keys of a whole run: the answers to the offers, then for the mount prompts
// Enter, and F12 (the changer's next image) + Enter as often as needed.
std::string RunKeys(const std::string& answers, int mountTries = 40);

// Texts with which a run may end (besides completing with no text).
const std::vector<std::string>& EndTexts();

}  // namespace znr::test
