/*
 * Turns the command line and the ORB* environment variables into the run settings, then looks for
 * work files to restart from. ReadCommandLine drives it: the line is split into words, the words
 * fill the settings, the catalog directory is checked, and only then are the work files looked at
 * or erased. A failed check goes to ExitWithMessage, which does not return, so later steps can
 * rely on the earlier ones. The settings must be fresh on entry, because masks are added after
 * those already counted.
 */
#include "app/core/command_line.h"

#include <optional>

#include "app/core/exit.h"
#include "app/core/run_settings.h"
#include "console/file_checks.h"
#include "console/strings.h"
#include "platform/dos/dos.h"
#include "platform/runtime/files.h"
#include "platform/terminal/console_device.h"

namespace znr {
namespace {
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The restart file's first line, at most 11 characters; empty when the file
// cannot be read. Failures are not reported.
std::string ReadRestartVolume() {
  rt::File f;
  rt::Assign(f, kRestartFileName);
  if (rt::ResetText(f) != 0) return {};
  std::string line;
  // A failed read drops whatever part of the line arrived, so a fragment is not taken for a volume
  // label.
  if (rt::ReadLine(f, line) != 0) line.clear();
  rt::Close(f);
  return line.substr(0, 11);
}
}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  // The casts matter where char is signed: without them, codes from 128 up would be negative and
  // count as separators. Trailing blanks leave start at the end of the line, so no empty word is
  // added.
  while (i < line.size()) {
    while (i < line.size() && static_cast<unsigned char>(line[i]) <= 32) ++i;
    size_t start = i;
    while (i < line.size() && static_cast<unsigned char>(line[i]) > 32) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

std::string StripTrailingBackslash(std::string_view pathIn) {
  std::string path(pathIn.substr(0, 79));
  // "C:\" keeps its backslash, since "C:" alone means the current directory of that drive;
  // "C:\CAT\" becomes "C:\CAT".
  if (path.size() > 1 && path[path.size() - 2] == ':') return path;
  if (path == "\\") return path;
  if (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

// Stops at the first word that ends the run; settings made by the words before it stay in place.
std::string TakeArguments(const std::vector<std::string>& words, RunSettings& run, bool& noRestart) {
  for (const std::string& word : words) {
    std::string arg = UpperCase(word).substr(0, 127);
    if (arg == "?" || arg == "/?" || arg == "H" || arg == "/H") {
      return "?";
    } else if (StartsWith(arg, "/TOOLD=")) {
      // Seven characters of option and four digits: "/TOOLD=0695" has 11, with the month "06" at
      // offset 7 and the year "95" at offset 9, giving 6 and 1995.
      if (arg.size() != 11) return "/TOOLD=mmyy invalid format";
      uint16_t month = 0, year = 0;
      if (!ParseWord(arg.substr(7, 2), month)) return "/TOOLD=mmyy [mm] invalid";
      if (!ParseWord(arg.substr(9, 2), year)) return "/TOOLD=mmyy [yy] invalid";
      run.ageMonth = month;
      run.ageYear = uint16_t(1900 + year);
    } else if (StartsWith(arg, "/BASE=")) {
      // Six characters of option leave a name of one to eight: "/BASE=FILES" has 11 and selects
      // FILES.DTA.
      if (arg.size() < 7 || arg.size() > 14) return "/BASE=nnnnnnnn invalid";
      run.databaseName = arg.substr(6) + ".DTA";
    } else if (StartsWith(arg, "/DRIVE=")) {
      if (arg.size() != 8) return "/DRIVE invalid";
      run.diskDrive = std::string(1, arg[7]) + ":\\";
    } else if (arg == "/NORESTART") {
      noRestart = true;
    } else if (arg == "/MANUAL") {
      run.manualMode = true;
    } else {
      // Any word not matched above counts as a mask, even one that starts with a slash. The count
      // is tested before the store, so the index stays below kMaxMasks.
      if (run.maskCount >= kMaxMasks) return "Too many masks supplied !";
      run.masks[run.maskCount++] = UpperCase(arg).substr(0, 12);
    }
  }
  return "";
}

std::string RestartVolumeOfWorkFiles() {
  std::string restartVolume;
  // With both files present the restart file decides, because it is looked at last and overwrites
  // the marker.
  if (FileExists(kSelectionFileName)) restartVolume = kFirstVolumeMarker;
  if (FileExists(kRestartFileName)) restartVolume = ReadRestartVolume();
  return restartVolume;
}

namespace {
// ORBBASE as a host path ("/home/u/dos/CATALOG") that is no DOS directory
// is taken as the DOS path of that directory in the drive that holds it,
// with a notice; the DOS environment then has that path, so that the
// catalog program is told the same directory. Any other value is as given.
std::string DosCatalogDirectory(const std::string& orbbase) {
  if (orbbase.empty() || orbbase[0] != '/' || IsDirectory(StripTrailingBackslash(orbbase))) return orbbase;
  std::optional<std::string> dosPath = dos::DosPathOfHost(orbbase);
  // The value goes back unchanged here, and ReadCommandLine then ends the run at its own directory
  // checks.
  if (!dosPath || !IsDirectory(StripTrailingBackslash(*dosPath))) {
    platform::Console().HostNotice("ORBBASE=" + orbbase +
                                   " is no DOS path, and no configured drive (ZNR_DRIVE_x) holds it as a directory "
                                   "with 8.3 names");
    return orbbase;
  }
  platform::Console().HostNotice("ORBBASE=" + orbbase + " is taken as " + *dosPath + ", the DOS path it maps to");
  // The whole table is copied and handed back with only ORBBASE changed, so the other variables
  // survive.
  dos::Environment env = dos::EnvironmentTable();
  env["ORBBASE"] = *dosPath;
  dos::SetEnvironment(env);
  return *dosPath;
}
}  // namespace

void ReadCommandLine() {
  RunSettings& run = Settings();
  bool noRestart = false;
  if (std::string end = TakeArguments(SplitCommandLine(dos::CommandLine()), run, noRestart); !end.empty())
    ExitWithMessage(end);

  const std::string orbbase = DosCatalogDirectory(dos::GetEnv("ORBBASE").value_or(""));
  run.catalogPath = orbbase;
  std::string inax = TrimBlanks(dos::GetEnv("ORBINAX").value_or(""));
  std::string parm = TrimBlanks(dos::GetEnv("ORBPARM").value_or(""));
  // The outer trim removes the joining blank when either variable is empty.
  run.catalogParameters = TrimBlanks(inax + " " + parm);
  if (run.catalogPath.empty()) ExitWithMessage("ORBBASE env.var. not set !");
  // A longer value, cut to fit, would name another directory: the run
  // would read (and delete by) another catalog.
  if (const std::string dir = AddBackslash(orbbase); dir.size() > ShortString<67>::kCapacity) {
    platform::Console().HostNotice("ORBBASE is " + std::to_string(dir.size()) +
                                   " characters long with its backslash; at most " +
                                   std::to_string(ShortString<67>::kCapacity) + " fit, and it is not cut");
    ExitWithMessage("ORBBASE env.var. is not a valid directory !");
  }
  if (!IsDirectory(StripTrailingBackslash(run.catalogPath)))
    ExitWithMessage("ORBBASE env.var. is not a valid directory !");
  // Added only after the directory test, which takes the path without its trailing backslash.
  run.catalogPath = AddBackslash(run.catalogPath);
  if (run.maskCount == 0) ExitWithMessage("No masks supplied !");

  // Placed after the checks, so a run they end does not reach these erases. The early return
  // leaves restartVolume as it was.
  if (noRestart) {
    EraseFile(kSelectionFileName);
    EraseFile(kRestartFileName);
    return;
  }
  run.restartVolume = RestartVolumeOfWorkFiles();
}

}  // namespace znr
