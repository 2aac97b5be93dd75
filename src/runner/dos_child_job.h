// The DOS child's job: what the DOS runner is given for one run of a DOS
// program (the program, its command tail and environment, the directory
// trees it may reach with every file they held, the diskette), built from
// the drives as ZNR sees them, and written as the runner's job file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace znr::dos_child {

// One directory tree the program may reach, with what it held before:
// every file and subdirectory by its path below the top, in DOS form
// ("SUB\X.TXT") and as the host names it ("sub/x.txt").
struct JobDirectory {
  char drive = 'C';
  std::string dosPath;  // "\CATALOG", "\" for the root
  std::string hostPath;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> dirs;  // without the top itself
};

struct Job {
  std::string program;
  std::string tail;
  std::vector<std::string> environment;
  char currentDrive = 'C';
  std::string currentDirectory;
  char disketteDrive = 0;
  std::string disketteImage;      // or
  std::string disketteDirectory;  // with
  std::string disketteLabel;
  std::vector<JobDirectory> directories;
  std::string databasePath;  // the chosen database's DOS path, when known
  std::string screenFile;  // where the runner puts the last text screen
};

// ZNR's own work files, which a child must neither see nor change: the
// selection, restart and swap files ("ZNR$$" names with the extension
// ".DSK") and the sort's work files ("STEMP" and a run number).
bool IsWorkFileName(std::string_view dosName);

// DOS reaches no path longer than this (drive, colon and backslash
// included): deeper files are not given to the program.
constexpr size_t kMaxDosPath = 79;

// The DOS path of a path below a job directory's top ("" for the top).
std::string FullDosPath(const JobDirectory& dir, const std::string& rel);

// Builds the job for the program at dosPath; database: the chosen
// database's DOS path, or empty. False with why set when the program
// cannot be run there: refused is then set when some file it may need
// cannot be given to it.
bool BuildJob(std::string_view dosPath, std::string_view tail, const std::string& database, Job& job,
              std::string& why, bool& refused);

// The diskette in drive letter as the emulated PC is to see it: the
// medium's bytes as an image file in jobDir, or the directory with its label.
void AddDiskette(char letter, const std::string& jobDir, Job& job);

// The job file's text (JSON; every DOS byte one character).
std::string JobJson(const Job& job, unsigned timeout);

}  // namespace znr::dos_child
