// Writing back what a DOS child changed: the DOS runner reports each new,
// changed and deleted file and directory below the trees of the job, and
// they are applied to the host here, each in one step.
#pragma once

#include <string>
#include <vector>

#include "runner/dos_child.h"
#include "runner/dos_child_job.h"

namespace znr::dos_child {

// Applies the changes the DOS runner reported, one a line: "mkdir <dir>
// PATH", "write <dir> <n> PATH" (the new contents in outDir/<dir>/<n>),
// "delete <dir> PATH", "rmdir <dir> PATH", each PATH below the top of job
// directory <dir>, and "lost DOSPATH" for what the program made outside
// every tree it was given. A file is only ever replaced or erased when it
// was given to the program; ZNR's work files are never touched. What came
// back and what did not goes into the outcome (counts, write-back note),
// each refusal also in a notice naming the program (name).
void WriteBack(Job& job, const std::string& name, const std::vector<std::string>& lines, const std::string& outDir,
               DosChildOutcome& outcome);

}  // namespace znr::dos_child
