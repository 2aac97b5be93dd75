// znrundo: puts files that ZNR erased back onto their diskette, from the
// copies ZNR kept in the quarantine directory (ZNR_QUARANTINE).
//
//   znrundo [name..] /DRIVE=d        restore the named files (all without names)
//   znrundo --list /DRIVE=d          show what the quarantine holds for the diskette
//   znrundo --force [name..] /DRIVE=d  the same onto a diskette of another serial
//   znrundo --purge [LABEL..] --older-than DAYS   remove old copies
//   znrundo --help | --version
//
// The diskette is the one now in drive d (ZNR's drive configuration, the
// ZNR_DRIVE_x variables); its volume label picks the quarantine's copies.
// Each file goes back into the root directory with its bytes, date, time
// and attributes; a file of the same name on the diskette is never
// overwritten (it is reported and left alone). Of several copies of one
// name the latest is restored. A copy of a medium with a volume serial goes
// back only onto a diskette with that serial (unless --force), and a line
// that would write anything but a plain file of the root directory with a
// possible date is refused. The copies stay in the quarantine. Then the
// catalog program catalogues the diskette into the database ZNR erased from,
// with the command line ZNR gives it, so the database lists the files again.
//
// Exit status: 0 everything asked for was restored; 1 something was not
// (exists, not in the quarantine, a refused or unreadable manifest line, a
// write or the catalog run failed); 2 a usage or set-up error.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/run_settings.h"
#include "console/strings.h"
#include "platform/dos/date_time.h"
#include "platform/dos/dos.h"
#include "platform/dos/drive.h"
#include "platform/dos/names.h"
#include "platform/runtime/host_settings.h"
#include "platform/setup/host_layers.h"
#include "platform/terminal/locale_text.h"
#include "removal/delete_file.h"
#include "removal/mount_check.h"
#include "removal/quarantine.h"
#include "removal/recatalog.h"
#include "runner/dos_child.h"
#include "runner/host_child.h"
#include "runner/swap_exec.h"
#include "common/tool_options.h"
#include "common/tool_text.h"

#if ZNR_FAULT_SWITCHES
#include "platform/faults/fault_switches.h"
#endif

namespace {
using namespace znr;

const tools::ToolText kTool = {
    "znrundo",
    "Usage: znrundo [--force] [name..] /DRIVE=d\n"
    "       znrundo --list /DRIVE=d\n"
    "       znrundo --purge [LABEL..] --older-than DAYS\n",
    "Puts the files ZNR erased from the diskette in drive d back into its root\n"
    "directory, from the copies kept in the quarantine directory ZNR_QUARANTINE,\n"
    "with their bytes, date, time and attributes; without names, every file the\n"
    "quarantine holds for the diskette's volume label. A file of the same name on\n"
    "the diskette is never overwritten. Then the catalog program catalogues the\n"
    "diskette, as ZNR has it do, so the database lists the files again.\n"
    "Copies of a medium with a volume serial go back only onto a diskette with\n"
    "that serial.\n"
    "\n"
    "  /DRIVE=d     the drive that holds the diskette (as ZNR's /DRIVE=)\n"
    "  --list       show the quarantined files of the diskette; change nothing\n"
    "  --force      restore onto a diskette whose volume serial is not the copies'\n"
    "  --purge      remove the copies (of the labels given, else of every label)\n"
    "               made more than --older-than DAYS days ago, listing each\n"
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

std::string DateTime(const QuarantineEntry& e) { return dos::DosDateTime{e.date, e.time}.Text(); }

// Names and labels as znr's notices show them: code page 437 in the
// locale's character set, control bytes as \xNN.
std::string Shown(const std::string& dosText) { return tools::ShownDosText(dosText); }
// Host names (the copy files, the manifest) and messages: control bytes as \xNN.
std::string ShownHost(const std::string& hostText) { return tools::ShownHostText(hostText); }
void Notice(const std::string& text) { tools::Notice(kTool.name, text); }

std::string SerialText(uint32_t serial) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X-%04X", serial >> 16, serial & 0xFFFF);
  return buf;
}

// Why a manifest line may not be written onto a diskette: the checks of
// a hand-edited manifest. Empty when it may.
std::string RefusalOf(const QuarantineEntry& e) {
  if (dos::IsDeviceName(e.dosName)) return "the name of a DOS device";
  if (!IsPlainShortName(e.dosName)) return "not a plain 8.3 file name";
  const dos::DosDateTime stamp{e.date, e.time};
  if (!stamp.DateValid() || !stamp.TimeValid()) return "not a possible date and time";
  if (e.attr & (dos::kAttrVolume | dos::kAttrDirectory)) return "attributes of a volume label or a directory";
  return "";
}

// " (DOS error n)", after the drive's reason where it gave one.
std::string DosErrorWhy(uint16_t err) {
  const std::string& reason = dos::ExtendedErrorText();
  return (reason.empty() ? "" : ": " + reason) + " (DOS error " + std::to_string(err) + ")";
}

// Writes one copy back as a new file of the root directory; false with why.
bool Restore(const std::string& root, char drive, const QuarantineEntry& e, std::string& why) {
  const std::string path = std::string(1, drive) + ":\\" + e.dosName;
  // A file of any attribute, a directory or the label of that name stays.
  dos::FindData found;
  const uint8_t anything =
      dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrDirectory | dos::kAttrArchive;
  uint8_t existing = 0;
  if (dos::FindFirst(path, anything, found) == dos::kOk || dos::GetAttributes(path, existing) == dos::kOk) {
    why = "a file of that name is on the diskette; left alone";
    return false;
  }
  const uint8_t attr = e.attr & (dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive);
  uint16_t h = 0;
  if (uint16_t err = dos::Create(path, attr, h)) {
    why = "cannot be created" + DosErrorWhy(err);
    return false;
  }
  uint16_t err = dos::kOk;
  std::string copyWhy;
  bool copied = CopyFromQuarantine(
      root, e,
      [&](const char* data, size_t size, std::string&) {
        uint32_t written = 0;
        err = dos::Write(h, data, uint32_t(size), written);
        if (err == dos::kOk && written < size) err = dos::kDiskFull;
        return err == dos::kOk;
      },
      copyWhy);
  if (copied && err == dos::kOk) err = dos::SetFileDateTime(h, e.date, e.time);
  uint16_t closed = dos::Close(h);
  if (copied && err == dos::kOk) err = closed;
  if (!copied || err != dos::kOk) {
    // Nothing half written stays under the name.
    dos::SetAttributes(path, 0);
    dos::Erase(path);
    if (!copied && err == dos::kOk) why = copyWhy;
    else why = err == dos::kDiskFull ? "the diskette is full" : "cannot be written" + DosErrorWhy(err);
    return false;
  }
  // A directory drive adds the archive bit at the create; the copy's
  // attributes are what it had.
  uint8_t now = 0;
  if (dos::GetAttributes(path, now) == dos::kOk && (now & 0x27) != attr) dos::SetAttributes(path, attr);
  return true;
}

// Runs the catalog program for the diskette, into the database, with the
// command line ZNR gives it. False with why when it could not be started,
// ended with a non-zero exit code or was ended by a signal.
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
  if (!dosRun.writeBackNote.empty()) Notice(Shown(dosRun.writeBackNote));
  if (e) {
    why = Shown(line) + " could not be started (DOS error " + std::to_string(e) + ")";
    if (!dosRun.text.empty()) why += ": " + dosRun.text;
    return false;
  }
  const uint16_t code = host::ChildReturnCode();
  if (code >> 8) {
    why = Shown(line) + " was ended by signal " + std::to_string(code & 0xFF);
    return false;
  }
  if (code & 0xFF) {
    why = Shown(line) + " failed (exit " + std::to_string(code & 0xFF) + ")";
    return false;
  }
  std::printf("catalogued %c: into %s: %s\n", drive, Shown(database).c_str(), Shown(line).c_str());
  return true;
}

// znrundo --purge [LABEL..] --older-than DAYS: the copies made more than
// DAYS days ago, listed, then removed with their manifest lines; without
// labels, those of every label in the quarantine.
int Purge(const tools::ParsedOptions& parsed) {
  if (!parsed.Has("purge") || !parsed.Has("older-than")) return UsageError("--purge needs --older-than DAYS");
  const std::string daysText = parsed.Value("older-than");
  char* end = nullptr;
  long days = std::strtol(daysText.c_str(), &end, 10);
  if (daysText.empty() || *end != '\0' || days < 0 || days > 100000)
    return UsageError("--older-than takes a number of days");
  const std::string root = rt::ReadHostSettings(rt::ProcessEnvironment()).settings.quarantine;
  if (root.empty()) return UsageError("ZNR_QUARANTINE is not set");
  std::vector<std::string> labels;
  for (const std::string& word : parsed.words) {
    if (word.rfind("/", 0) == 0) return UsageError("--purge takes volume labels, not " + Shown(word));
    labels.push_back(word);
  }
  if (labels.empty()) labels = QuarantineLabels(root);
  const long before = long(std::time(nullptr)) - days * 86400L;
  int status = 0;
  for (const std::string& label : labels) {
    std::vector<QuarantineEntry> purged;
    std::string why;
    if (!PurgeQuarantine(root, label, before, purged, why)) {
      Notice(Shown(TrimBlanks(dos::LabelRaw(label))) + ": nothing purged: " + why);
      status = 1;
      continue;
    }
    for (const QuarantineEntry& e : purged)
      std::printf("purged %s %s (%u bytes, copied %s)\n", Shown(TrimBlanks(dos::LabelRaw(label))).c_str(),
                  Shown(e.dosName).c_str(), e.size, ShownHost(e.copiedAt).c_str());
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  tools::ParsedOptions parsed;
  if (int status = tools::ParseToolOptions(kTool, {{"list"}, {"force"}, {"purge"}, {"older-than", 0, true}}, argc,
                                           argv, parsed);
      status != tools::kGoOn)
    return status;
  const bool list = parsed.Has("list"), force = parsed.Has("force");
  // Names typed in the locale's character set, taken in code page 437.
  for (const auto& notice :
       platform::ArgumentsToCp437(parsed.words, rt::ReadHostSettings(rt::ProcessEnvironment()).settings.locale))
    Notice(notice);
  if (parsed.Has("purge") || parsed.Has("older-than")) return Purge(parsed);
  char drive = 0;
  std::vector<std::string> names;
  for (const std::string& arg : parsed.words) {
    std::string upper = UpperCase(arg);
    if (upper.rfind("/DRIVE=", 0) == 0) {
      if (upper.size() != 8 || upper[7] < 'A' || upper[7] > 'Z') return UsageError("/DRIVE=d takes one drive letter");
      drive = upper[7];
    } else if (arg.rfind("/", 0) == 0) {
      return UsageError(tools::UnknownOptionText(Shown(arg)));
    } else {
      names.push_back(upper);
    }
  }
  if (!drive) return UsageError("no drive given (/DRIVE=d)");
  for (const auto& problem : setup::ConfigureDrivesFromProcess()) Notice(problem);
#if ZNR_FAULT_SWITCHES
  faults::ApplyFaultSwitches(rt::ProcessEnvironment());
#endif
  // The catalog program runs through the runner ZNR uses, with the DOS
  // runner, path and time limit ZNR's settings give it.
  const rt::HostSettings host = rt::ReadHostSettings(rt::ProcessEnvironment()).settings;
  SetDosChildHostSettings({host.dosPath, host.dosRunner, host.dosTimeoutSeconds, host.dosKeepPc});
  const std::string root = host.quarantine;
  if (root.empty()) return UsageError("ZNR_QUARANTINE is not set");
  if (!dos::DriveFor(drive)) return UsageError(std::string("drive ") + drive + ": is not configured");

  dos::FindData found;
  if (dos::FindFirst(std::string(1, drive) + ":\\*.*", dos::kAttrVolume, found) != dos::kOk) {
    Notice(std::string("the diskette in ") + drive + ": has no volume label (or cannot be read)");
    return 2;
  }
  const std::string label = dos::LabelFromSearchName(found.name);
  const std::string shownLabel = Shown(TrimBlanks(label));
  ManifestContents contents;
  std::string why;
  if (!ReadManifest(root, label, contents, why)) {
    Notice(why);
    return 2;
  }
  const std::string manifest = QuarantineDirectory(root, label) + "/" + kManifestName;
  int status = 0;
  // Every line that cannot be read is told; none is passed over in silence.
  for (const std::string& problem : contents.problems) {
    Notice(manifest + " " + problem + "; not used");
    status = 1;
  }
  const std::vector<QuarantineEntry>& entries = contents.entries;
  if (list) {
    if (entries.empty() && contents.unlisted.empty())
      Notice("nothing of " + shownLabel + " is in the quarantine");
    for (const QuarantineEntry& e : entries)
      std::printf("%-12s %10u  %s  %s  copied %s  as %s\n", Shown(e.dosName).c_str(), e.size, DateTime(e).c_str(),
                  AttributeLetters(e.attr).c_str(), ShownHost(e.copiedAt).c_str(), ShownHost(e.storedName).c_str());
    // A copy whose line never reached the manifest (its file was not erased).
    for (const std::string& n : contents.unlisted)
      std::printf("%-12s %10s  no manifest line names this copy\n", ShownHost(n).c_str(), "-");
    return status;
  }
  // The latest copy of each name, in the order the names were first copied.
  std::vector<std::string> order;
  std::map<std::string, QuarantineEntry> latest;
  for (const QuarantineEntry& e : entries) {
    std::string key = UpperCase(e.dosName);
    if (!latest.count(key)) order.push_back(key);
    latest[key] = e;
  }
  std::set<std::string> wanted(names.begin(), names.end());
  for (const std::string& n : wanted) {
    if (!latest.count(n)) {
      Notice(Shown(n) + ": not in the quarantine of " + shownLabel);
      status = 1;
    }
  }
  if (entries.empty() && wanted.empty())
    Notice("nothing of " + shownLabel + " is in the quarantine");
  // The copies remember the medium they came from: another diskette with
  // the same label is not theirs.
  const std::optional<uint32_t> serial = dos::DriveFor(drive)->VolumeSerial();
  std::vector<std::string> databases;
  for (const std::string& key : order) {
    if (!wanted.empty() && !wanted.count(key)) continue;
    const QuarantineEntry& e = latest[key];
    if (std::string refusal = RefusalOf(e); !refusal.empty()) {
      Notice(Shown(e.dosName) + ": refused: " + refusal);
      status = 1;
      continue;
    }
    if (e.hasSerial && serial != e.serial) {
      const std::string now = serial ? "volume serial " + SerialText(*serial) : "no volume serial";
      if (!force) {
        Notice(Shown(e.dosName) + ": not restored: the copy is of the diskette with volume serial " +
               SerialText(e.serial) + "; the diskette in " + drive + ": has " + now +
               " (--force restores it all the same)");
        status = 1;
        continue;
      }
      Notice(Shown(e.dosName) + ": --force: restored onto a diskette with " + now + ", not volume serial " +
             SerialText(e.serial));
    }
    if (!Restore(root, drive, e, why)) {
      Notice(Shown(e.dosName) + ": not restored: " + why);
      status = 1;
      continue;
    }
    std::printf("restored %s (%u bytes, %s, %s)\n", Shown(e.dosName).c_str(), e.size, DateTime(e).c_str(),
                AttributeLetters(e.attr).c_str());
    bool known = false;
    for (const auto& d : databases) known = known || d == e.database;
    if (!known && !e.database.empty()) databases.push_back(e.database);
  }
  for (const std::string& database : databases) {
    if (!Recatalog(drive, database, why)) {
      Notice("the diskette was not catalogued: " + why);
      status = 1;
    }
  }
  return status;
}
