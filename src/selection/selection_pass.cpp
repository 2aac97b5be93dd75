#include "selection/selection_pass.h"

#include <cstdint>
#include <string_view>

#include "app/core/console_layout.h"
#include "app/core/exit.h"
#include "app/core/run_settings.h"
#include "catalog/catalog_record.h"
#include "console/screen.h"
#include "console/strings.h"
#include "platform/runtime/files.h"
#include "selection/mask_match.h"
#include "selection/selection_record.h"

namespace znr {
namespace {
constexpr const char* kDatabaseError = "Error on DTA-file";
constexpr const char* kSelectionError = "Error on ZNR$$FIL.DSK file";

// The catalogued name with every blank taken out, wherever it stands; the
// catalog program pads names as "FOO     .BAK".
std::string_view BlankFreeName(std::string_view stored, char (&buffer)[kCatalogNameField]) {
  size_t n = 0;
  for (char c : stored)
    if (c != ' ') buffer[n++] = c;
  return {buffer, n};
}

bool AnswersAMask(const RunSettings& run, std::string_view name) {
  for (uint16_t k = 0; k < run.maskCount; ++k)
    if (MatchMask(run.masks[k].str(), name)) return true;
  return false;
}

void WriteOfferLine(std::string_view name, bool ageFilter, const CatalogRecord& record, const CatalogDate& date) {
  const int row = NextOutputRow(1);
  WriteAt("Delete : ", row, 2, 0x03);
  WriteAt(PadRight(name, 12), NextOutputRow(0), 11, 0x0B);
  if (ageFilter) WriteAt("(too old)", NextOutputRow(0), 24, 0x0C);
  else WriteAt(RepeatChar(' ', 9), NextOutputRow(0), 24, 0x0B);
  WriteAt(PadLeft(NumberToText(record.fileSize), 10), NextOutputRow(0), 35, 0x0A);
  WriteAt(FormatDate("mm/dd/yy", date.day, date.month, date.year), NextOutputRow(0), 46, 0x0D);
  WriteAt("[Y/N/Q]", NextOutputRow(0), 73, 0x0B);
}

// A pass that fails after the selection file was made must not leave it:
// the next run would take the answers given so far for the whole choice and
// resume from them, and the files not yet offered would silently stay. The
// file is erased, so the next run offers the files again. Should the erase
// fail too, the file is at least cut back to the whole records written (a
// full disk may have taken part of one), so a restart can read it.
[[noreturn]] void AbandonSelection(rt::File& database, rt::File& selection, const RunSettings& run,
                                   const char* message) {
  rt::Seek(selection, run.selectedCount);
  rt::Truncate(selection);
  rt::Close(selection);
  rt::Close(database);
  EraseFile(kSelectionFileName);
  ExitWithMessage(message);
}
}  // namespace

bool IsOffered(const RunSettings& run, const uint8_t* raw, char (&buffer)[kCatalogNameField], std::string_view& name,
               CatalogRecord& record, CatalogDate& date) {
  name = BlankFreeName(CatalogFileNameOf(raw), buffer);
  if (!AnswersAMask(run, name)) return false;
  record = DecodeCatalogRecord(raw);
  date = DecodeCatalogDate(record.packedDate);
  if (run.ageMonth != 0 && run.ageYear != 0) {
    // Plain comparisons of the decoded values: month 0 of the limit year
    // counts as older, a month part of 13 to 15 as newer; the day is not
    // looked at.
    const bool tooOld = date.year < int(run.ageYear) || (date.year == int(run.ageYear) && date.month < int(run.ageMonth));
    if (!tooOld) return false;
  }
  return true;
}

void SelectFiles() {
  RunSettings& run = Settings();

  rt::File database;
  rt::Assign(database, ForceExtension(run.catalogPath.str(), "DTA"));
  // Opened with the normal file mode (read and write) like every record
  // file, so a read-only database or a write-protected medium fails here.
  if (rt::Reset(database, kCatalogRecordSize) != 0) ExitWithMessage(kDatabaseError);

  rt::File selection;
  rt::Assign(selection, kSelectionFileName);
  if (rt::Rewrite(selection, kSelectionRecordSize) != 0) ExitWithMessage(kSelectionError);

  const bool ageFilter = run.ageMonth != 0 && run.ageYear != 0;
  uint8_t raw[kCatalogRecordSize];
  uint8_t out[kSelectionRecordSize];
  char nameBuffer[kCatalogNameField];

  while (!rt::Eof(database)) {
    // An incomplete last record fails here, after the whole ones were used.
    if (rt::ReadRecord(database, raw) != 0) AbandonSelection(database, selection, run, kDatabaseError);
    std::string_view name;
    CatalogRecord record;
    CatalogDate date;
    if (!IsOffered(run, raw, nameBuffer, name, record, date)) continue;

    WriteOfferLine(name, ageFilter, record, date);
    const char answer = AskYesNoQuit();
    if (answer == 'Q') break;
    if (answer != 'Y') continue;

    SelectionRecord chosen;
    chosen.fileName = std::string(name);
    chosen.volumeLabel = record.volumeLabel;  // as stored: normalised only by its readers
    EncodeSelectionRecord(chosen, out);
    if (rt::WriteRecord(selection, out) != 0) AbandonSelection(database, selection, run, kSelectionError);
    ++run.selectedCount;
  }

  // Failures of these two closes do not matter: the database was only read,
  // and every selection record was written through already.
  rt::Close(database);
  rt::Close(selection);
  WriteSeparator();
}

}  // namespace znr
