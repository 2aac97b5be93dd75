// znrundo: puts files that ZNR erased back onto their diskette, from the
// copies ZNR kept in the quarantine directory (ZNR_QUARANTINE).
//
//   znrundo [name..] /DRIVE=d        restore the named files (all without names)
//   znrundo --list /DRIVE=d          show what the quarantine holds for the diskette
//   znrundo --help | --version
//
// The diskette is the one now in drive d (ZNR's drive configuration, the
// ZNR_DRIVE_x variables); its volume label picks the quarantine's copies.
// Each file goes back into the root directory with its bytes, date, time
// and attributes; a file of the same name on the diskette is never
// overwritten (it is reported and left alone). Of several copies of one
// name the latest is restored. The copies stay in the quarantine. Then the
// catalog program catalogues the diskette into the database ZNR erased from,
// with the command line ZNR gives it, so the database lists the files again.
//
// Exit status: 0 everything asked for was restored; 1 something was not
// (exists, not in the quarantine, a write failed); 2 a usage or set-up error.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/core/run_settings.h"
#include "console/strings.h"
#include "platform/dos/dos.h"
#include "platform/runtime/host_settings.h"
#include "platform/setup/host_layers.h"
#include "removal/mount_check.h"
#include "removal/quarantine.h"
#include "removal/recatalog.h"
#include "runner/dos_child.h"
#include "runner/host_child.h"
#include "runner/swap_exec.h"
#include "common/tool_options.h"

#if ZNR_FAULT_SWITCHES
#include "platform/faults/fault_switches.h"
#endif

namespace {
using namespace znr;

const tools::ToolText kTool = {
    "znrundo",
    "Usage: znrundo [name..] /DRIVE=d\n"
    "       znrundo --list /DRIVE=d\n",
    "Puts the files ZNR erased from the diskette in drive d back into its root\n"
    "directory, from the copies kept in the quarantine directory ZNR_QUARANTINE,\n"
    "with their bytes, date, time and attributes; without names, every file the\n"
    "quarantine holds for the diskette's volume label. A file of the same name on\n"
    "the diskette is never overwritten. Then the catalog program catalogues the\n"
    "diskette, as ZNR has it do, so the database lists the files again.\n"
    "\n"
    "  /DRIVE=d     the drive that holds the diskette (as ZNR's /DRIVE=)\n"
    "  --list       show the quarantined files of the diskette; change nothing\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Environment: ZNR_QUARANTINE (required), ZNR_DRIVE_x and the other drive\n"
    "settings as ZNR reads them, ORBBASE, ORBINAX and ORBPARM for the catalog\n"
    "program.\n"
    "\n"
    "Exit status: 0 everything asked for was restored, 1 something was not, 2 a\n"
    "usage or set-up error.\n"};

int UsageError(const std::string& text) { return tools::UsageError(kTool, text); }

std::string AttributeLetters(uint8_t attr) {
  std::string s;
  s += attr & dos::kAttrReadOnly ? 'R' : '-';
  s += attr & dos::kAttrHidden ? 'H' : '-';
  s += attr & dos::kAttrSystem ? 'S' : '-';
  s += attr & dos::kAttrArchive ? 'A' : '-';
  return s;
}

std::string DateTime(const QuarantineEntry& e) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", (e.date >> 9) + 1980, (e.date >> 5) & 15,
                e.date & 31, e.time >> 11, (e.time >> 5) & 63, (e.time & 31) * 2);
  return buf;
}

// Writes one copy back as a new file of the root directory; false with why.
bool Restore(const std::string& root, char drive, const QuarantineEntry& e, std::string& why) {
  const std::string path = std::string(1, drive) + ":\\" + e.dosName;
  dos::FindData found;
  const uint8_t anything = dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrDirectory;
  if (dos::FindFirst(path, anything, found) == dos::kOk) {
    why = "a file of that name is on the diskette; left alone";
    return false;
  }
  std::string bytes;
  if (!ReadQuarantinedCopy(root, e, bytes, why)) return false;
  const uint8_t attr = e.attr & (dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive);
  uint16_t h = 0;
  if (uint16_t err = dos::Create(path, attr, h)) {
    why = "cannot be created (DOS error " + std::to_string(err) + ")";
    return false;
  }
  uint32_t written = 0;
  uint16_t err = bytes.empty() ? dos::kOk : dos::Write(h, bytes.data(), uint32_t(bytes.size()), written);
  bool full = err == dos::kOk && written < bytes.size();
  if (err == dos::kOk) err = dos::SetFileDateTime(h, e.date, e.time);
  uint16_t closed = dos::Close(h);
  if (err == dos::kOk) err = closed;
  if (full && err == dos::kOk) err = dos::kDiskFull;
  if (err != dos::kOk) {
    why = err == dos::kDiskFull ? "the diskette is full" : "cannot be written (DOS error " + std::to_string(err) + ")";
    return false;
  }
  // A directory drive adds the archive bit at the create; the copy's
  // attributes are what it had.
  uint8_t now = 0;
  if (dos::GetAttributes(path, now) == dos::kOk && (now & 0x27) != attr) dos::SetAttributes(path, attr);
  return true;
}

// Runs the catalog program for the diskette, into the database, with the
// command line ZNR gives it. False with why when it could not be started.
bool Recatalog(char drive, const std::string& database, std::string& why) {
  RunSettings run;
  std::string inax = TrimBlanks(dos::GetEnv("ORBINAX").value_or(""));
  std::string parm = TrimBlanks(dos::GetEnv("ORBPARM").value_or(""));
  run.catalogParameters = TrimBlanks(inax + " " + parm);
  run.diskDrive = std::string(1, drive) + ":\\";
  run.databaseShortName = database;
  std::string line = CatalogCommandLine(run);
  size_t blank = line.find(' ');
  std::string program = line.substr(0, blank), tail = blank == std::string::npos ? "" : line.substr(blank);
  // Through the runner ZNR uses: a DOS catalog program runs in the
  // emulated PC, with the diskette and the database it is for.
  std::string base = dos::GetEnv("ORBBASE").value_or("");
  if (!base.empty() && base.back() != '\\' && base.back() != ':') base += '\\';
  SetDosChildSettings({drive, true, base + database + ".DTA"});
  uint16_t e = RunProgram(program, tail);
  const DosChildOutcome& dosRun = LastDosChildOutcome();
  if (!dosRun.writeBackNote.empty()) std::fprintf(stderr, "znrundo: %s\n", dosRun.writeBackNote.c_str());
  if (e) {
    why = line + " could not be started (DOS error " + std::to_string(e) + ")";
    if (!dosRun.text.empty()) why += ": " + dosRun.text;
    return false;
  }
  std::printf("catalogued %c: into %s: %s\n", drive, database.c_str(), line.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tools::ParsedOptions parsed;
  if (int status = tools::ParseToolOptions(kTool, {{"list"}}, argc, argv, parsed); status != tools::kGoOn) return status;
  const bool list = parsed.Has("list");
  char drive = 0;
  std::vector<std::string> names;
  for (const std::string& arg : parsed.words) {
    std::string upper = UpperCase(arg);
    if (upper.rfind("/DRIVE=", 0) == 0) {
      if (upper.size() != 8 || upper[7] < 'A' || upper[7] > 'Z') return UsageError("/DRIVE=d takes one drive letter");
      drive = upper[7];
    } else if (arg.rfind("/", 0) == 0) {
      return UsageError(tools::UnknownOptionText(arg));
    } else {
      names.push_back(upper);
    }
  }
  if (!drive) return UsageError("no drive given (/DRIVE=d)");
  for (const auto& problem : setup::ConfigureDrivesFromProcess()) std::fprintf(stderr, "znrundo: %s\n", problem.c_str());
#if ZNR_FAULT_SWITCHES
  faults::ApplyFaultSwitches(rt::ProcessEnvironment());
#endif
  const std::string root = rt::ReadHostSettings(rt::ProcessEnvironment()).settings.quarantine;
  if (root.empty()) return UsageError("ZNR_QUARANTINE is not set");
  if (!dos::DriveFor(drive)) return UsageError(std::string("drive ") + drive + ": is not configured");

  dos::FindData found;
  if (dos::FindFirst(std::string(1, drive) + ":\\*.*", dos::kAttrVolume, found) != dos::kOk) {
    std::fprintf(stderr, "znrundo: the diskette in %c: has no volume label (or cannot be read)\n", drive);
    return 2;
  }
  const std::string label = TrimBlanks(LabelFromSearchName(found.name));
  std::vector<QuarantineEntry> entries;
  std::string why;
  if (!ReadManifest(root, label, entries, why)) {
    std::fprintf(stderr, "znrundo: %s\n", why.c_str());
    return 2;
  }
  if (list) {
    if (entries.empty()) std::fprintf(stderr, "znrundo: nothing of %s is in the quarantine\n", label.c_str());
    for (const QuarantineEntry& e : entries)
      std::printf("%-12s %10u  %s  %s  copied %s  as %s\n", e.dosName.c_str(), e.size, DateTime(e).c_str(),
                  AttributeLetters(e.attr).c_str(), e.copiedAt.c_str(), e.storedName.c_str());
    return 0;
  }
  // The latest copy of each name, in the order the names were first copied.
  std::vector<std::string> order;
  std::map<std::string, QuarantineEntry> latest;
  for (const QuarantineEntry& e : entries) {
    std::string key = UpperCase(e.dosName);
    if (!latest.count(key)) order.push_back(key);
    latest[key] = e;
  }
  int status = 0;
  std::set<std::string> wanted(names.begin(), names.end());
  for (const std::string& n : wanted) {
    if (!latest.count(n)) {
      std::fprintf(stderr, "znrundo: %s: not in the quarantine of %s\n", n.c_str(), label.c_str());
      status = 1;
    }
  }
  if (entries.empty() && wanted.empty()) std::fprintf(stderr, "znrundo: nothing of %s is in the quarantine\n", label.c_str());
  std::vector<std::string> databases;
  for (const std::string& key : order) {
    if (!wanted.empty() && !wanted.count(key)) continue;
    const QuarantineEntry& e = latest[key];
    if (!Restore(root, drive, e, why)) {
      std::fprintf(stderr, "znrundo: %s: not restored: %s\n", e.dosName.c_str(), why.c_str());
      status = 1;
      continue;
    }
    std::printf("restored %s (%u bytes, %s, %s)\n", e.dosName.c_str(), e.size, DateTime(e).c_str(),
                AttributeLetters(e.attr).c_str());
    bool known = false;
    for (const auto& d : databases) known = known || d == e.database;
    if (!known && !e.database.empty()) databases.push_back(e.database);
  }
  for (const std::string& database : databases) {
    if (!Recatalog(drive, database, why)) {
      std::fprintf(stderr, "znrundo: the diskette was not catalogued: %s\n", why.c_str());
      status = 1;
    }
  }
  return status;
}
