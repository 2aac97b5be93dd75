// The directory pick list of the toolkit: the entries of one directory (other
// drives, subdirectories, the parent, the files answering a mask) in columns
// inside a framed window, moved through with the cursor keys and chosen with
// Enter. Its window is saved before it is drawn and put back when it ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace znr {

struct PickListColours {
  uint8_t frame = 0x07;
  uint8_t header = 0x0F;
  uint8_t file = 0x07;
  uint8_t fileHighlight = 0x70;
  uint8_t directory = 0x0F;  // directories and drives
  uint8_t directoryHighlight = 0x70;
};

// The toolkit's default colour set.
PickListColours DefaultPickListColours();
// What a monochrome display shows for a colour attribute: reverse video for
// anything on a coloured background, bright for a bright foreground, else
// normal.
uint8_t MonochromeEquivalent(uint8_t attr);
PickListColours MonochromeEquivalents(const PickListColours& colours);
// The display is a monochrome one (the video state says so; on the host
// ZNR_MONOCHROME sets it). Off by default.
bool MonochromeDisplay();

struct DirectoryPickList {
  ScreenArea frame{1, 5, 80, 22};  // entries inside it
  PickListColours colours;         // used as given (choose the mono set first)
  std::string searchPath;          // directory and mask, "C:\CATALOG\*.DTA"
  uint8_t fileAttributes = 0x27;   // read-only, hidden, system, archive
  // A chosen path longer than this is refused (error tone, the list stays).
  size_t maxResultLength = 79;
};

enum class PickOutcome {
  kChosen,      // chosen holds the full path of the file
  kEscaped,     // left with Escape
  kFailed,      // a directory search failed (path, drive, no matching file)
  kInitFailed,  // no memory for the window or the entries, or no room
};

// Runs the list until a file is chosen, Escape is pressed or a search fails.
// The entries live in the largest free block of the run-time heap for the
// duration of the call.
PickOutcome RunDirectoryPickList(const DirectoryPickList& list, std::string& chosen);

// One entry as the list holds it.
enum class PickEntryKind : uint8_t { kDrive, kDirectory, kFile };
struct PickEntry {
  PickEntryKind kind = PickEntryKind::kFile;
  uint8_t nameLength = 0;
  char name[12] = {};  // upper case; a drive entry holds its letter
  bool hasStamp = false;  // false for a drive and for a ".." the list adds
  uint16_t date = 0;      // DOS packed date and time
  uint16_t time = 0;
  uint32_t size = 0;
  std::string_view Name() const { return {name, nameLength}; }
};

// The 35 characters shown for an entry: name in 13, size in kilobytes or
// " <dir>" in 6 (7 at most), " Mm/dd/yy", " Hh:mmt".
std::string PickEntryText(const PickEntry& entry);
// The search path as the top header shows it: at most 28 characters, a
// longer one as its first 2, "..." and its last 23.
std::string ShortenedSearchPath(std::string_view path);

}  // namespace znr
