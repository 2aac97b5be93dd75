/*
 * Lets the user walk drives and directories and pick one file that matches a mask.
 * RunDirectoryPickList takes two heap blocks, saves the window's cells, then loops: draw, read a
 * key, change the one ListState. Start and Enter set the drive and subPath and call Build, which
 * refills the entries, while Move and JumpToLetter only shift the highlight and the view. Entries
 * are numbered down the columns in unsigned arithmetic, so the code tests before it subtracts.
 */
#include "console/pick_list.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "console/strings.h"
#include "platform/dos/date_time.h"
#include "platform/dos/dos.h"
#include "platform/heap/heap.h"
#include "platform/terminal/console_device.h"

namespace znr {
namespace {
constexpr int kCellWidth = 39;   // marker, blank, 35 characters, blank, marker
constexpr int kTextWidth = 35;
constexpr size_t kMaxSearchPath = 79;
constexpr uint8_t kMarker = 16;  // right-pointing triangle
constexpr uint8_t kArrowUp = 24;
constexpr uint8_t kArrowDown = 25;

constexpr int kEnter = 13, kEscape = 27;
// These are scan codes, compared only after GetKey has returned 0. Without that 0 the same numbers
// are ordinary characters: 71 is Home after a 0, but a plain G otherwise.
constexpr int kScanHome = 71, kScanUp = 72, kScanPgUp = 73, kScanLeft = 75, kScanRight = 77, kScanEnd = 79,
              kScanDown = 80, kScanPgDn = 81;

void ErrorTone() {
  ToneOn(700);
  Wait(100);
  ToneOff();
}

// The list's working state for one call; entries live in a heap block.
struct ListState {
  DirectoryPickList config;
  int rows = 0, columns = 0;
  PickEntry* entries = nullptr;
  uint32_t capacity = 0;
  uint32_t count = 0;
  uint32_t current = 0;  // highlighted entry
  uint32_t first = 0;    // first visible entry, a multiple of rows
  char drive = 'C';
  std::string subPath;   // "" at the root, else "\DIR\SUB"
  std::string mask;
  bool overflowed = false;

  std::string Directory() const { return std::string(1, drive) + ":" + subPath + "\\"; }
  uint32_t Visible() const { return uint32_t(rows * columns); }
};

// Appends one upper-case entry, cut to the 12 characters of PickEntry::name. When the block is
// full the entry is dropped and overflowed is set, so Build can ignore the result and sound one
// tone at the end. Without found, the date, time and size stay 0.
bool Add(ListState& s, PickEntryKind kind, std::string_view name, bool hasStamp, const dos::FindData* found) {
  if (s.count >= s.capacity) {
    s.overflowed = true;
    return false;
  }
  PickEntry e;
  e.kind = kind;
  std::string upper = UpperCase(name.substr(0, sizeof e.name));
  e.nameLength = uint8_t(upper.size());
  std::memcpy(e.name, upper.data(), upper.size());
  e.hasStamp = hasStamp && found;
  if (found) {
    e.date = found->date;
    e.time = found->time;
    e.size = found->size;
  }
  s.entries[s.count++] = e;
  return true;
}

// Fills the list for the shown directory: other drives, subdirectories, the
// parent, matching files. False when a search fails; a search that finds
// no matching file fails too.
bool Build(ListState& s) {
  s.count = 0;
  s.current = 0;
  s.first = 0;
  s.overflowed = false;
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    if (letter != s.drive && dos::DriveFor(letter)) Add(s, PickEntryKind::kDrive, std::string(1, letter), false, nullptr);

  const std::string dir = s.Directory();
  dos::FindData found;
  bool sawParent = false;
  uint16_t e = dos::FindFirst(dir + "*.*", dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem |
                                               dos::kAttrDirectory | dos::kAttrArchive, found);
  // Finding nothing is no error here, unlike in the file search below.
  if (e != dos::kOk && e != dos::kNoMoreFiles && e != dos::kFileNotFound) return false;
  for (; e == dos::kOk; e = dos::FindNext(found)) {
    if (!(found.attr & dos::kAttrDirectory) || (found.attr & dos::kAttrVolume) || found.name == ".") continue;
    if (found.name == "..") sawParent = true;
    Add(s, PickEntryKind::kDirectory, found.name, true, &found);
  }
  if (e != dos::kNoMoreFiles && e != dos::kFileNotFound) return false;
  // Where the search reported no "..", one is added without a stamp, so a directory below the root
  // keeps its way up.
  if (!s.subPath.empty() && !sawParent) Add(s, PickEntryKind::kDirectory, "..", false, nullptr);

  e = dos::FindFirst(dir + s.mask, s.config.fileAttributes, found);
  if (e != dos::kOk) return false;  // no matching file included
  for (; e == dos::kOk; e = dos::FindNext(found)) {
    if (found.attr & (dos::kAttrDirectory | dos::kAttrVolume)) continue;
    Add(s, PickEntryKind::kFile, found.name, true, &found);
  }
  if (e != dos::kNoMoreFiles) return false;
  if (s.overflowed) ErrorTone();  // the list shows what fits
  return true;
}

// Gives the start of the last view. With 100 entries, 16 rows and 2 columns, (100 + 15) / 16 = 7
// columns are used, so the view may start at (7 - 2) * 16 = 80. The early return also keeps the
// unsigned subtraction from wrapping.
uint32_t LastFirst(const ListState& s) {
  // The view moves by whole columns; the last column may stand on the right.
  uint32_t rows = uint32_t(s.rows);
  uint32_t columnsUsed = (s.count + rows - 1) / rows;
  if (columnsUsed <= uint32_t(s.columns)) return 0;
  return (columnsUsed - uint32_t(s.columns)) * rows;
}

// Brings the highlight back into view by whole columns. With 16 rows and 2 columns, highlight 50
// under first 0 gives (3 + 1 - 2) * 16 = 32, putting its column on the right; highlight 20 under
// first 32 gives 16, putting it on the left.
void KeepHighlightVisible(ListState& s) {
  uint32_t rows = uint32_t(s.rows);
  if (s.current < s.first) s.first = s.current / rows * rows;
  if (s.current >= s.first + s.Visible()) s.first = (s.current / rows + 1 - uint32_t(s.columns)) * rows;
  s.first = std::min(s.first, LastFirst(s));
}

uint8_t EntryAttr(const ListState& s, const PickEntry& e, bool highlighted) {
  const PickListColours& c = s.config.colours;
  if (e.kind == PickEntryKind::kFile) return highlighted ? c.fileHighlight : c.file;
  return highlighted ? c.directoryHighlight : c.directory;
}

void Draw(const ListState& s) {
  const ScreenArea& f = s.config.frame;
  const PickListColours& c = s.config.colours;
  DrawFrame(f.left, f.top, f.right, f.bottom, c.frame, c.header, ShortenedSearchPath(s.Directory() + s.mask));
  const int inner = f.right - f.left - 1;
  for (int r = 0; r < s.rows; ++r) WriteAt(RepeatChar(' ', inner), f.top + 1 + r, f.left + 1, c.file);
  for (uint32_t slot = 0; slot < s.Visible(); ++slot) {
    uint32_t index = s.first + slot;
    if (index >= s.count) break;
    const PickEntry& e = s.entries[index];
    bool highlighted = index == s.current;
    std::string cell;
    cell += highlighted ? char(kMarker) : ' ';
    cell += ' ';
    cell += PickEntryText(e);
    cell += ' ';
    cell += ' ';  // right marker position, blank for every entry
    // Slots run down one column, then the next. In a frame at column 1, row 5 with 16 rows, slot
    // 17 lands on row 5 + 1 + 1 = 7, column 1 + 1 + 39 = 41.
    int row = f.top + 1 + int(slot) % s.rows;
    int col = f.left + 1 + int(slot) / s.rows * kCellWidth;
    WriteAt(cell, row, col, EntryAttr(s, e, highlighted));
  }
  std::string more = " .. More";
  if (s.count > s.Visible()) {
    more[1] = s.first > 0 ? char(kArrowUp) : ' ';
    more[2] = s.first + s.Visible() < s.count ? char(kArrowDown) : ' ';
  }
  WriteAt(more, f.bottom, f.right - int(more.size()), c.header);
}

enum class Step { kStay, kChosen, kFailed };

// Enter: a file is chosen; a directory or drive becomes the shown directory.
Step Enter(ListState& s, std::string& chosen) {
  if (s.count == 0) return Step::kStay;
  const PickEntry& e = s.entries[s.current];
  if (e.kind == PickEntryKind::kFile) {
    std::string path = s.Directory() + std::string(e.Name());
    if (path.size() > s.config.maxResultLength) {
      ErrorTone();  // the caller could not hold it; another file can be chosen
      return Step::kStay;
    }
    chosen = path;
    return Step::kChosen;
  }
  // The move is worked out on copies, so a refused one leaves the shown directory as it was.
  char drive = s.drive;
  std::string subPath = s.subPath;
  if (e.kind == PickEntryKind::kDrive) {
    drive = e.name[0];
    subPath = dos::CurrentDirectory(drive);
  } else if (e.Name() == "..") {
    subPath.resize(subPath.rfind('\\') == std::string::npos ? 0 : subPath.rfind('\\'));
  } else {
    subPath += '\\';
    subPath += e.Name();
  }
  // Counts the drive and colon, subPath, the closing backslash and the mask. With the five
  // characters of "*.DTA", subPath can have at most 71, as 2 + 71 + 1 + 5 = 79.
  if (2 + subPath.size() + 1 + s.mask.size() > kMaxSearchPath) {
    ErrorTone();  // deeper than a search path can name
    return Step::kStay;
  }
  // From here on e must not be read, because Build refills the block it refers to.
  s.drive = drive;
  s.subPath = subPath;
  return Build(s) ? Step::kStay : Step::kFailed;
}

// The next entry after the highlight (wrapping) whose name begins with the key.
void JumpToLetter(ListState& s, int key) {
  char want = char(UpperChar(uint8_t(key)));
  // Running k up to count tries the highlighted entry last: with 5 entries and the highlight on 3,
  // the order is 4, 0, 1, 2, 3. Without a match the highlight stays.
  for (uint32_t k = 1; k <= s.count; ++k) {
    uint32_t i = (s.current + k) % s.count;
    if (s.entries[i].nameLength > 0 && s.entries[i].name[0] == want) {
      s.current = i;
      return;
    }
  }
}

void Move(ListState& s, int scan) {
  // With an empty list, count - 1 would wrap.
  if (s.count == 0) return;
  const uint32_t last = s.count - 1, rows = uint32_t(s.rows), page = s.Visible();
  switch (scan) {
    case kScanUp:
      if (s.current > 0) --s.current;
      break;
    case kScanDown:
      if (s.current < last) ++s.current;
      break;
    case kScanLeft:
      s.current = s.current >= rows ? s.current - rows : 0;
      break;
    case kScanRight:
      s.current = std::min(last, s.current + rows);
      break;
    // Paging shifts highlight and view together, so the highlight keeps its place in the window
    // unless an end is reached: with a page of 32, highlight 40 under first 32 becomes 8 under 0.
    case kScanPgUp:
      s.current = s.current >= page ? s.current - page : 0;
      s.first = s.first >= page ? s.first - page : 0;
      break;
    case kScanPgDn:
      s.current = std::min(last, s.current + page);
      s.first = std::min(LastFirst(s), s.first + page);
      break;
    case kScanHome:
      s.current = 0;
      s.first = 0;
      break;
    case kScanEnd:
      s.current = last;
      s.first = LastFirst(s);
      break;
    default:
      return;
  }
  KeepHighlightVisible(s);
}

// Splits "C:\DIR\*.DTA" into the shown directory and the mask.
bool Start(ListState& s) {
  const std::string& path = s.config.searchPath;
  size_t sep = path.find_last_of("\\:");
  std::string dirPart = sep == std::string::npos ? "" : path.substr(0, sep + 1);
  s.mask = UpperCase(sep == std::string::npos ? path : path.substr(sep + 1));
  if (s.mask.empty()) s.mask = "*.*";
  dos::ResolvedPath r;
  if (dos::ResolvePath(dirPart, r) != dos::kOk) return false;
  s.drive = r.drive;
  s.subPath.clear();
  for (const auto& c : r.components) {
    s.subPath += '\\';
    s.subPath += UpperCase(c);
  }
  if (s.Directory().size() + s.mask.size() > kMaxSearchPath) return false;
  return Build(s);
}
}  // namespace

PickListColours DefaultPickListColours() { return PickListColours{}; }

// Any background bit wins over brightness: 0x3F gives 0x70, 0x0E gives 0x0F and 0x03 gives 0x07.
// Bit 0x80 is not looked at.
uint8_t MonochromeEquivalent(uint8_t attr) {
  if (attr & 0x70) return 0x70;
  return (attr & 0x08) ? 0x0F : 0x07;
}

PickListColours MonochromeEquivalents(const PickListColours& c) {
  return {MonochromeEquivalent(c.frame), MonochromeEquivalent(c.header), MonochromeEquivalent(c.file),
          MonochromeEquivalent(c.fileHighlight), MonochromeEquivalent(c.directory),
          MonochromeEquivalent(c.directoryHighlight)};
}

bool MonochromeDisplay() { return platform::Video().monochrome; }

std::string ShortenedSearchPath(std::string_view path) {
  if (path.size() <= 28) return std::string(path);
  return std::string(path.substr(0, 2)) + "..." + std::string(path.substr(path.size() - 23));
}

std::string PickEntryText(const PickEntry& e) {
  std::string text;
  if (e.kind == PickEntryKind::kDrive) {
    text = '[';
    text += e.Name();
    text += ":]";
    return PadRight(text, kTextWidth);
  }
  text = PadRight(e.Name(), 13);
  if (e.kind == PickEntryKind::kDirectory) {
    text += PadLeft("<dir>", 6);
  } else {
    // 0 bytes show as 0K, 1 as 1K and 1025 as 2K. The sum is 64-bit because adding 1023 to a size
    // near 4 GB would wrap in 32.
    uint64_t kb = (uint64_t(e.size) + 1023) / 1024;  // up to the next whole kilobyte
    text += PadLeft(NumberToText(int64_t(kb)) + "K", 6).substr(0, 7);
  }
  if (e.hasStamp) {
    const dos::DosDateTime stamp{e.date, e.time};
    int year = stamp.Year(), month = stamp.Month(), day = stamp.Day();
    int hour = stamp.Hour(), minute = stamp.Minute();
    text += ' ';
    text += FormatDate("Mm/dd/yy", day, month, year);
    text += ' ';
    text += FormatTime("Hh:mmt", hour, minute);
  }
  // The parts make 13 + 6 + 9 + 7 = 35; a size 7 wide makes 36, and the cut then drops the last
  // character of the time.
  return PadRight(text.substr(0, kTextWidth), kTextWidth);
}

PickOutcome RunDirectoryPickList(const DirectoryPickList& list, std::string& chosen) {
  const ScreenArea& f = list.frame;
  const int rows = f.bottom - f.top - 1;
  const int columns = (f.right - f.left - 1) / kCellWidth;
  if (f.left < 1 || f.top < 1 || f.right > 80 || f.bottom > 25 || rows < 1 || columns < 1)
    return PickOutcome::kInitFailed;

  const uint32_t saveSize = uint32_t((f.right - f.left + 1) * (f.bottom - f.top + 1) * 2);
  auto* saved = static_cast<uint8_t*>(heap::GetMem(saveSize));
  if (!saved) return PickOutcome::kInitFailed;
  // The screen buffer is taken first, since this block claims the largest one left. The size is
  // rounded down to whole entries; when not even one fits it is 0, which ends as kInitFailed.
  const uint32_t blockSize = heap::MaxAvail() / sizeof(PickEntry) * sizeof(PickEntry);
  void* block = blockSize ? heap::GetMem(blockSize) : nullptr;
  if (!block) {
    heap::FreeMem(saved, saveSize);
    return PickOutcome::kInitFailed;
  }

  ListState s;
  s.config = list;
  s.rows = rows;
  s.columns = columns;
  s.capacity = blockSize / sizeof(PickEntry);
  s.entries = static_cast<PickEntry*>(block);
  // The heap block is raw memory, so the entries are constructed before use. PickEntry has nothing
  // to destroy, so the block can be freed as it is.
  std::uninitialized_default_construct_n(s.entries, s.capacity);

  // From here on the ways out of the loop are breaks that lead to the restore and both FreeMem
  // calls; a return would leave the window on the screen and the blocks taken.
  SaveScreenArea(f, saved);
  PickOutcome outcome;
  if (!Start(s)) {
    ErrorTone();
    outcome = PickOutcome::kFailed;
  } else {
    for (;;) {
      Draw(s);
      int key = GetKey();
      if (key == kEscape) {
        outcome = PickOutcome::kEscaped;
        break;
      }
      if (key == kEnter) {
        Step step = Enter(s, chosen);
        if (step == Step::kChosen) {
          outcome = PickOutcome::kChosen;
          break;
        }
        if (step == Step::kFailed) {
          ErrorTone();
          outcome = PickOutcome::kFailed;
          break;
        }
        continue;
      }
      // An extended key comes as two codes, and the second must be read here, or the next pass
      // would take it for a character.
      if (key == 0) {
        Move(s, GetKey());
        continue;
      }
      if (s.count > 0 && key > ' ' && key < 127) JumpToLetter(s, key);
      KeepHighlightVisible(s);
    }
  }
  RestoreScreenArea(f, saved);
  heap::FreeMem(block, blockSize);
  heap::FreeMem(saved, saveSize);
  return outcome;
}

}  // namespace znr
