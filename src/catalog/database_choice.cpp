#include "catalog/database_choice.h"

#include "app/core/console_layout.h"
#include "app/core/exit.h"
#include "app/core/run_settings.h"
#include "console/pick_list.h"
#include "console/screen.h"
#include "console/strings.h"
#include "platform/dos/dos.h"
#include "platform/terminal/console_device.h"
#include "platform/terminal/locale_text.h"

namespace znr {
namespace {
constexpr const char* kDatabaseMask = "*.DTA";

// Ordinary files of every kind; directories (even one named X.DTA) and
// volume labels are not found.
constexpr uint8_t kDatabaseSearch = dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive;

// Counts the databases of the ORBBASE directory; with exactly one, names it.
void LookForTheOnlyDatabase(RunSettings& run) {
  std::vector<std::string> found = DatabasesIn(run.catalogPath.str());
  if (found.empty()) ExitWithMessage("No databases found !");
  if (found.size() == 1) run.databaseName = found.back();
}

void PickDatabase(RunSettings& run) {
  DirectoryPickList list;
  list.frame = {1, 5, 80, 22};
  PickListColours colours = DefaultPickListColours();
  colours.frame = 0x03;
  colours.header = 0x0E;
  colours.file = 0x07;
  colours.fileHighlight = 0x3F;
  colours.directory = 0x0D;
  colours.directoryHighlight = 0x70;
  list.colours = MonochromeDisplay() ? MonochromeEquivalents(colours) : colours;
  list.searchPath = run.catalogPath.str() + kDatabaseMask;
  list.fileAttributes = kDatabaseSearch;
  // The list could name up to 79 characters; catalogPath holds 67, so a
  // longer choice is refused inside the list (error tone, the list stays).
  list.maxResultLength = ShortString<67>::kCapacity;

  std::string chosen;
  switch (RunDirectoryPickList(list, chosen)) {
    case PickOutcome::kChosen:
      break;
    case PickOutcome::kInitFailed:
      ExitWithMessage("Error while init the picklist !");
    case PickOutcome::kEscaped:
    case PickOutcome::kFailed:
      ExitWithMessage("Error on selection !");
  }
  run.catalogPath = chosen;
  // Rows 5 to 25 are cleared by moving the old contents up and out.
  for (int i = 0; i < 21; ++i) ScrollUp(1, 5, 80, 25, 1);
}

void AskForDrive(RunSettings& run) {
  WriteAt("Enter the drive used for the diskettes", NextOutputRow(1), 2, 0x03);
  WriteAt("[A..Z]", NextOutputRow(0), 74, 0x0B);
  ChimeBeep(3);
  // Keys typed ahead count; an extended key's NUL is ignored and its code
  // taken as a letter when it is one (the up arrow gives H).
  int c;
  do {
    c = GetKey();
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
  } while (c < 'A' || c > 'Z');
  run.diskDrive = std::string(1, char(c)) + ":\\";
  WriteSeparator();
}
}  // namespace

std::vector<std::string> DatabasesIn(const std::string& directory) {
  std::vector<std::string> names;
  dos::FindData found;
  for (uint16_t e = dos::FindFirst(AddBackslash(directory) + kDatabaseMask, kDatabaseSearch, found); e == dos::kOk;
       e = dos::FindNext(found))
    names.push_back(found.name);
  return names;
}

bool DatabaseInCatalogDirectory(const std::string& databasePath, const std::string& catalogDirectory) {
  std::string path = UpperCase(databasePath);
  size_t sep = path.find_last_of("\\:");
  std::string dir = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
  dos::ResolvedPath chosen, base;
  return dos::ResolvePath(dir + ".", chosen) == dos::kOk &&
         dos::ResolvePath(AddBackslash(UpperCase(catalogDirectory)) + ".", base) == dos::kOk &&
         chosen.drive == base.drive && chosen.components == base.components;
}

std::string DatabaseShortNameOf(std::string_view path) {
  size_t sep = path.find_last_of("\\:");
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name.substr(0, 8));
}

void ChooseDatabaseAndDrive() {
  RunSettings& run = Settings();
  const bool named = !run.databaseName.empty();  // by /BASE=
  if (run.databaseName.empty()) LookForTheOnlyDatabase(run);
  if (!run.databaseName.empty()) {
    // Whether the file exists is the selection pass's concern. A path that
    // does not fit is refused: cut, it would name another database.
    const std::string path = run.catalogPath.str() + run.databaseName.str();
    if (path.size() > ShortString<67>::kCapacity) {
      platform::Console().HostNotice(platform::NoticeText("the database path " + path + " is longer than " +
                                                         std::to_string(ShortString<67>::kCapacity) +
                                                         " characters; it is not cut"));
      ExitWithMessage(named ? "/BASE=nnnnnnnn invalid" : "No databases found !");
    }
    run.catalogPath = path;
  } else {
    PickDatabase(run);
  }
  run.databaseShortName = DatabaseShortNameOf(run.catalogPath.str());
  DrawFrame(1, 5, 80, 22, kAttrFrame, kAttrFrame, "");
  run.exitRow = 23;
  if (!run.diskDrive.empty()) return;
  AskForDrive(run);
}

}  // namespace znr
