/*
 * Answers a lone "--help" or "--version" with a text and leaves every other command line to the
 * program by returning an empty string. main prints a non-empty answer and ends before
 * StartHostLayers, so nothing here may depend on settings, drives or the console.
 */
#include "app/run/host_usage.h"

namespace znr {
namespace {

#ifndef ZNR_VERSION
// A build that defines this must include the quotes, since the value is joined to a string.
#define ZNR_VERSION "unknown"
#endif

// Adjacent literals join into one text, so each piece needs its own \n. The setting names and
// defaults are repeated here by hand and must change along with the code that reads them.
constexpr const char* kUsage =
    "Usage: znr MASK... [/BASE=NAME] [/DRIVE=X] [/TOOLD=MMYY] [/NORESTART] [/MANUAL]\n"
    "       znr --help | --version\n"
    "\n"
    "Removes catalogued files from a collection of diskettes: chooses files by\n"
    "masks from the catalog database in ORBBASE, asks for each diskette in turn\n"
    "and has the catalog program (ORBINAX) re-catalog it. \"znr ?\" shows the\n"
    "program's own help screen.\n"
    "\n"
    "Host settings (environment):\n"
    "  ORBBASE            the catalog directory, as a DOS path (C:\\CATALOG) or a\n"
    "                     host path inside a configured drive\n"
    "  ZNR_DRIVE_A..Z     a host directory, a FAT image or block device, a list of\n"
    "                     images for the diskette changer (IMG,IMG,... or @LISTFILE\n"
    "                     or DIR/*.IMG); C: is the host root unless set\n"
    "  ZNR_LABEL_x        the volume label of a directory drive\n"
    "  ZNR_IMAGE_x        which image of a changer is in at the start (1, 2, ...)\n"
    "  ZNR_CHANGER_AUTO   yes/no: the changer puts in the diskette asked for (on)\n"
    "  ZNR_VERIFY         yes/no: erase a file only when it matches its record\n"
    "  ZNR_MIN_COPIES     a number N: erase a file only when the catalog lists it on\n"
    "                     N other diskettes that the run keeps (0, off)\n"
    "  ZNR_QUARANTINE     a host directory that keeps a copy of every erased file\n"
    "  ZNR_LOG            a host file that receives the run's journal\n"
    "  ZNR_EXIT_STATUS    yes/no: the exit status tells how the run ended\n"
    "  ZNR_DOS_PATH       DOS directories (D:\\TOOLS;C:\\DOS) on a DOS program's PATH\n"
    "  ZNR_DOS_KEEP_PC    yes/no: one emulated PC runs every DOS program (on)\n"
    "  ZNR_HEAP_KB, ZNR_EMS_KB, ZNR_XMS_KB, ZNR_DOS_TIMEOUT, ZNR_DOSRUN,\n"
    "  ZNR_MONOCHROME, NO_COLOR, ESCDELAY  (see the manual)\n"
    "Yes/no settings take 1/yes/true/on or 0/no/false/off.\n"
    "\n"
    "Keys: F12 puts the changer's next image in. On a terminal smaller than\n"
    "80 x 25, Ctrl-C stops the run.\n"
    "\n"
    "Companions: znrplan (what a run would offer), dtalist (a database's\n"
    "records), znrundo (restores quarantined copies), orbinax (a catalog\n"
    "program stand-in), dosrun (runs DOS catalog programs).\n"
    "\n"
    "Manual: man znr (and man znrplan, dtalist, znrundo, orbinax, dosrun).\n";

}  // namespace

std::string HostUsageAnswer(const std::vector<std::string>& arguments) {
  // main has already dropped the program name, so "--help *.BAK" counts as two arguments and goes
  // on to the normal start.
  if (arguments.size() != 1) return {};
  if (arguments[0] == "--help") return kUsage;
  // The first literal is made a std::string because two plain literals cannot be added.
  if (arguments[0] == "--version") return std::string("znr ") + ZNR_VERSION + "\n";
  return {};
}

}  // namespace znr
