// dtalist: lists the entries of catalog databases (*.DTA) as text, one line
// per entry: file name and volume label as stored, size in bytes, and the
// date as the system decodes it. Reads only; never writes a database.
//
//   dtalist [--label=LABEL] FILE.DTA [FILE.DTA ...]
//
// With --label, only the entries of that diskette: labels compared as znr
// compares them (NUL as a blank, blank-padded, upper case), the label given
// in the locale's character set.
// Control characters in names and labels (NUL in labels, for instance) are
// shown as "."; other characters are code page 437, shown in the locale's
// character set as znr's notices show them (\xNN where it has none).
// Exit code 0; 1 when a file cannot be read or ends in an incomplete record;
// 2 for a bad option or no file.
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "catalog/catalog_record.h"
#include "common/tool_options.h"
#include "common/tool_text.h"
#include "platform/runtime/host_settings.h"
#include "platform/terminal/locale_text.h"
#include "selection/selection_record.h"

namespace {

const znr::tools::ToolText kTool = {
    "dtalist", "Usage: dtalist [--label=LABEL] FILE.DTA [FILE.DTA ...]\n",
    "Lists the entries of catalog databases: name, volume label, size, date.\n"
    "\n"
    "  --label=LABEL  only the entries of the diskette LABEL (compared as znr\n"
    "                 compares labels: NUL as a blank, trailing blanks and case\n"
    "                 do not matter)\n"
    "  -h, --help     show this text and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 a file cannot be read or ends in an incomplete record,\n"
    "2 a bad option or no file.\n"};

std::string Shown(const std::string& stored, size_t width) {
  std::string printable;
  for (unsigned char c : stored) printable += (c < 32 || c == 127) ? '.' : char(c);
  std::string out = znr::tools::ShownDosText(printable);
  if (stored.size() < width) out.append(width - stored.size(), ' ');
  return out;
}

// label: the normalised label whose entries are listed; none for all.
bool List(const std::string& path, const std::optional<std::string>& label) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    znr::tools::Notice(kTool.name, path + ": cannot be opened");
    return false;
  }
  std::printf("%s\n", znr::tools::ShownHostText(path).c_str());
  std::printf("  %-12s  %-11s  %11s  %s\n", "name", "label", "size", "date");
  uint8_t raw[znr::kCatalogRecordSize];
  unsigned long count = 0, read = 0;
  for (;;) {
    in.read(reinterpret_cast<char*>(raw), sizeof raw);
    std::streamsize got = in.gcount();
    if (got == 0) break;
    if (got < std::streamsize(sizeof raw)) {
      znr::tools::Notice(kTool.name, path + ": incomplete last record (" + std::to_string(got) + " bytes) after " +
                                         std::to_string(read) + " entries");
      return false;
    }
    const znr::CatalogRecord r = znr::DecodeCatalogRecord(raw);
    ++read;
    if (label && znr::NormalizeVolumeLabel(r.volumeLabel) != *label) continue;
    const znr::CatalogDate d = znr::DecodeCatalogDate(r.packedDate);
    std::printf("  %s  %s  %11d  %04d-%02d-%02d\n", Shown(r.fileName, 12).c_str(), Shown(r.volumeLabel, 11).c_str(),
                int(r.fileSize), int(d.year), int(d.month), int(d.day));
    ++count;
  }
  std::printf("  %lu entries\n", count);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  znr::tools::ParsedOptions parsed;
  if (int status = znr::tools::ParseToolOptions(kTool, {{"label", 0, true}}, argc, argv, parsed);
      status != znr::tools::kGoOn)
    return status;
  if (parsed.words.empty()) return znr::tools::UsageError(kTool, "no database given");
  std::optional<std::string> label;
  if (parsed.Has("label")) {
    const std::string locale = znr::rt::ReadHostSettings(znr::rt::ProcessEnvironment()).settings.locale;
    znr::platform::Cp437Text given = znr::platform::LocaleTextToCp437(parsed.Value("label"), locale);
    if (!given.missing.empty() || given.text.size() > znr::kCatalogLabelField)
      return znr::tools::UsageError(kTool, "--label=" + parsed.Value("label") + " is no volume label");
    label = znr::NormalizeVolumeLabel(given.text);
  }
  bool ok = true;
  for (const std::string& path : parsed.words) ok = List(path, label) && ok;
  return ok ? 0 : 1;
}
