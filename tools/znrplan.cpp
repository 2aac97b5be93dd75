// znrplan: shows, before a run, which diskettes znr will ask for and in
// which order, with the number and the catalogued size of the files on each.
//
//   znrplan [OPTION]... [mask] {mask..mask} {/BASE=nnnnnnnn} {/TOOLD=mmyy}
//
// With masks: the files a run with these masks would offer (with /TOOLD,
// those it would offer as too old). Without masks, in a directory that holds
// a pending run: what that run still has to do. One line per diskette,
// LABEL<TAB>FILES<TAB>BYTES, the label as the mount prompt shows it with its
// trailing blanks cut, then TOTAL<TAB>FILES<TAB>BYTES<TAB>DISKETTES. With
// --files, one line LABEL<TAB>NAME<TAB>BYTES<TAB>DATE per file in place of
// the diskette lines, in the order znr asks for them.
//
// With --duplicates, in place of the plan of the masks: the files catalogued
// on more diskettes than are to keep a copy, and the plan of removing the
// other copies (see DuplicateFile).
//
// The masks, options and the database are taken by znr's own procedures,
// and the order is that of znr's own sort and of its removal pass, so the
// plan is what znr does. It reads only, except with --write-selection.
//
// Masks typed in the locale's character set are taken in code page 437, as
// znr takes them.
//
// Exit status: 0 done; 1 an error; 2 a bad option, or several databases and
// no /BASE= (they are listed); 4 --write-selection while a znr run owns this
// directory.
#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/core/command_line.h"
#include "app/core/journal.h"
#include "app/core/run_settings.h"
#include "app/run/run_sequence.h"
#include "catalog/catalog_record.h"
#include "catalog/database_choice.h"
#include "console/file_checks.h"
#include "console/strings.h"
#include "platform/dos/dos.h"
#include "platform/runtime/files.h"
#include "platform/runtime/host_settings.h"
#include "platform/setup/host_layers.h"
#include "platform/terminal/locale_text.h"
#include "removal/removal_plan.h"
#include "selection/catalog_copies.h"
#include "selection/mask_match.h"
#include "selection/selection_pass.h"
#include "selection/selection_record.h"
#include "selection/sort_selection.h"
#include "common/tool_options.h"
#include "common/tool_text.h"
#if ZNR_FAULT_SWITCHES
#include "platform/faults/fault_switches.h"
#endif

namespace {
using namespace znr;

constexpr const char* kSortedSideFile = "ZNR$$SRT.DSK";

const tools::ToolText kTool = {
    "znrplan", "Usage: znrplan [OPTION]... [MASK]... [/BASE=name] [/TOOLD=mmyy]\n",
    "Show which diskettes a run of znr with these masks will ask for, in the order\n"
    "it asks for them, with the number and the catalogued size of the files it\n"
    "would offer on each: one line LABEL<TAB>FILES<TAB>BYTES per diskette, then\n"
    "TOTAL<TAB>FILES<TAB>BYTES<TAB>DISKETTES.\n"
    "Without masks, in a directory that holds a pending run (ZNR$$FIL.DSK), the\n"
    "same for what that run still has to do, after the diskette its restart file\n"
    "names.\n"
    "\n"
    "  --files            one line LABEL<TAB>NAME<TAB>BYTES<TAB>DATE for every file,\n"
    "                     diskette by diskette in the order znr asks for them, in\n"
    "                     place of the diskette lines\n"
    "  --write-selection  also write the sorted selection file ZNR$$FIL.DSK of every\n"
    "                     file listed, so that the next znr in this directory\n"
    "                     carries it out as a restart (refused when a selection or\n"
    "                     restart file is there already); with --duplicates, of\n"
    "                     the copies to remove\n"
    "  --duplicates[=KEEP]  in place of the plan: every file catalogued on more\n"
    "                     than KEEP diskettes (1 unless given), the same name,\n"
    "                     size and date on each: one line NAME<TAB>BYTES<TAB>DATE\n"
    "                     then its labels in the order znr asks for them, each\n"
    "                     marked + (its copy kept) or - (removed); then the plan\n"
    "                     of removing all but KEEP copies of each: one line\n"
    "                     LABEL<TAB>FILES<TAB>BYTES per diskette and the TOTAL\n"
    "                     line. Without masks every file is considered\n"
    "  --keep=LABELMASK   with --duplicates: the copies on diskettes whose label\n"
    "                     answers this DOS mask (? and *, any case) are kept\n"
    "                     first; may be repeated. Otherwise, and after them, the\n"
    "                     copies on the diskettes asked for first are kept\n"
    "  --json             the plan as one JSON object\n"
    "  -h, --help         show this text and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Masks, /BASE= and /TOOLD= are znr's (see znr ?); /DRIVE= and /MANUAL are\n"
    "passed over, /NORESTART plans a fresh run even where a run is pending.\n"
    "The database is chosen as znr chooses it: /BASE=name in the ORBBASE\n"
    "directory, else the only *.DTA file there.\n"
    "\n"
    "Exit status: 0 done, 1 an error, 2 a bad option, or several databases and no\n"
    "/BASE= (listed), 4 --write-selection while a znr run owns this directory.\n"};

struct Options {
  bool json = false;
  bool files = false;
  bool writeSelection = false;
  uint32_t duplicatesKeep = 0;  // 0: no --duplicates
  std::vector<std::string> keepMasks;  // --keep, in their compared form
  std::vector<std::string> words;  // znr's masks and options
};

// One file of the plan, for --files.
struct PlannedFile {
  std::string name;
  int64_t bytes = 0;
  int32_t packedDate = 0;
  bool catalogued = true;  // a pending run's file the database does not hold has no size or date
};

struct Diskette {
  std::string label;  // normalised, 11 characters
  uint32_t files = 0;
  int64_t bytes = 0;
  std::vector<PlannedFile> list;  // filled for --files only
};

int Fail(const std::string& text) {
  tools::Notice(kTool.name, tools::ShownDosText(text));
  return 1;
}

// A label or name for the output: code page 437 in the locale's character
// set, control characters as \xNN (as znr's notices show it).
std::string Shown(std::string_view text) { return tools::ShownDosText(text); }

// JSON is UTF-8 in every locale: the text as znr's journal holds it.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : JournalField(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// GNU-style options anywhere before "--"; every other word is znr's.
// tools::kGoOn to go on, else the exit status.
int ParseOptions(int argc, char** argv, Options& options) {
  tools::ParsedOptions parsed;
  int status = tools::ParseToolOptions(
      kTool, {{"json"}, {"files"}, {"write-selection"}, {"duplicates", 0, true, true}, {"keep", 0, true}}, argc, argv,
      parsed);
  if (status != tools::kGoOn) return status;
  options.json = parsed.Has("json");
  options.files = parsed.Has("files");
  options.writeSelection = parsed.Has("write-selection");
  options.words = std::move(parsed.words);
  if (parsed.Has("duplicates")) {
    const std::string keep = parsed.Value("duplicates");
    char* end = nullptr;
    const unsigned long n = keep.empty() ? 1 : std::strtoul(keep.c_str(), &end, 10);
    if (n < 1 || n > 65535 || (end && (*end || !std::isdigit(uint8_t(keep[0])))))
      return tools::UsageError(kTool, "--duplicates=" + keep + ": KEEP is a number of copies from 1 to 65535");
    options.duplicatesKeep = uint32_t(n);
    if (options.files) return tools::UsageError(kTool, "--files and --duplicates are not given together");
  }
  for (const std::string& mask : parsed.Values("keep")) {
    if (!options.duplicatesKeep) return tools::UsageError(kTool, "--keep is an option of --duplicates");
    // A mask compares with the labels as znr compares them: normalised.
    const std::string compared = ShownLabel(mask);
    if (compared.empty()) return tools::UsageError(kTool, "--keep needs a label mask");
    options.keepMasks.push_back(compared);
  }
  return status;
}

std::string ShownDate(const PlannedFile& f) {
  if (!f.catalogued) return "-";
  const CatalogDate d = DecodeCatalogDate(f.packedDate);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", int(d.year), int(d.month), int(d.day));
  return buf;
}

// The ORBBASE checks of znr's command line, with its texts.
bool CheckCatalogDirectory(RunSettings& run, std::string& error) {
  run.catalogPath = dos::GetEnv("ORBBASE").value_or("");
  if (run.catalogPath.empty()) {
    error = "ORBBASE env.var. not set !";
    return false;
  }
  if (!IsDirectory(StripTrailingBackslash(run.catalogPath))) {
    error = "ORBBASE env.var. is not a valid directory !";
    return false;
  }
  run.catalogPath = AddBackslash(run.catalogPath);
  return true;
}

// The database as znr's database phase settles it without a pick list.
// 0 when it is settled, else the exit code.
int ChooseDatabase(RunSettings& run, const Options& options) {
  if (run.databaseName.empty()) {
    std::vector<std::string> found = DatabasesIn(run.catalogPath.str());
    if (found.empty()) return Fail("No databases found !");
    if (found.size() > 1) {
      tools::Notice(kTool.name, std::to_string(found.size()) + " databases in " + Shown(run.catalogPath.str()) +
                                    "; name one with /BASE=");
      if (options.json) {
        std::string list;
        for (const auto& name : found) list += (list.empty() ? "" : ", ") + JsonString(name);
        std::printf("{\"databases\": [%s]}\n", list.c_str());
      } else {
        for (const auto& name : found) std::printf("%s\n", Shown(name).c_str());
      }
      return 2;
    }
    run.databaseName = found.back();
  }
  run.catalogPath = run.catalogPath.str() + run.databaseName.str();
  return 0;
}

// Reads the database from start to end, handing each raw record on. False
// when it cannot be opened or ends in an incomplete record.
template <typename Each>
bool ReadDatabase(const RunSettings& run, Each each) {
  rt::File database;
  rt::Assign(database, ForceExtension(run.catalogPath.str(), "DTA"));
  // Only read: a plan needs no write access, unlike znr's selection pass.
  rt::SetFileMode(0);
  uint16_t opened = rt::Reset(database, kCatalogRecordSize);
  rt::SetFileMode(2);
  if (opened != 0) return false;
  uint8_t raw[kCatalogRecordSize];
  bool whole = true;
  while (!rt::Eof(database)) {
    if (rt::ReadRecord(database, raw) != 0) {
      whole = false;
      break;
    }
    each(raw);
  }
  rt::Close(database);
  return whole;
}

struct Chosen {
  uint8_t bytes[kSelectionRecordSize];
  int64_t size;
  int32_t packedDate;
};

// The chosen files put in the order of znr's sort of the selection, and the
// diskettes in the order its removal pass asks for them.
void PlanOf(std::vector<Chosen>& chosen, bool listFiles, std::vector<Diskette>& plan) {
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const Chosen& a, const Chosen& b) { return VolumeBefore(a.bytes, b.bytes); });
  for (const Chosen& c : chosen) {
    const SelectionRecord record = DecodeSelectionRecord(c.bytes);
    std::string label = NormalizeVolumeLabel(record.volumeLabel);
    if (plan.empty() || plan.back().label != label) plan.push_back({label, 0, 0, {}});
    ++plan.back().files;
    plan.back().bytes += c.size;
    if (listFiles) plan.back().list.push_back({record.fileName, c.size, c.packedDate, true});
  }
}

// Reads the database, handing on each record that a run with these masks
// would offer, with its name as offered. False as ReadDatabase.
template <typename Each>
bool ReadOffered(const RunSettings& run, Each each) {
  char buffer[kCatalogNameField];
  return ReadDatabase(run, [&](const uint8_t* raw) {
    std::string_view name;
    CatalogRecord record;
    CatalogDate date;
    if (IsOffered(run, raw, buffer, name, record, date)) each(name, record);
  });
}

// The files a run with these masks would offer, in the order of znr's sort
// of the selection, and the diskettes in the order its removal pass asks.
bool PlanFromCatalog(const RunSettings& run, bool listFiles, std::vector<Chosen>& chosen, std::vector<Diskette>& plan) {
  bool whole = ReadOffered(run, [&](std::string_view name, const CatalogRecord& record) {
    Chosen c;
    EncodeSelectionRecord({std::string(name), record.volumeLabel}, c.bytes);
    c.size = record.fileSize;
    c.packedDate = record.packedDate;
    chosen.push_back(c);
  });
  if (!whole) return false;
  PlanOf(chosen, listFiles, plan);
  return true;
}

// --duplicates: a catalog record of a file considered, small as a
// collection may hold 10^6.
struct CopyRecord {
  CopyKey key;
  uint32_t label = 0;        // index into the labels as stored
  uint32_t offeredName = 0;  // 0: the key's name; else 1 + index of the name as offered, which differs in case
};

// A file catalogued on more diskettes than are kept: its copies, from
// Duplicates::copies.
struct DuplicateFile {
  CopyKey key;
  uint32_t firstCopy = 0;
  uint32_t copies = 0;
};

struct Duplicates {
  std::vector<std::string> diskettes;  // normalised labels, in ask order
  std::vector<DuplicateFile> files;
  std::vector<std::pair<uint32_t, bool>> copies;  // each file's diskettes in ask order, and whether kept
  std::vector<Chosen> removed;  // the copies to remove, one record per file and diskette
};

std::string KeyName(const CopyKey& key) { return std::string(key.name.data(), strnlen(key.name.data(), key.name.size())); }

bool AnswersAKeepMask(const Options& options, const std::string& normalisedLabel) {
  for (const std::string& mask : options.keepMasks)
    if (MatchMask(mask, normalisedLabel)) return true;
  return false;
}

// Every file considered that is catalogued on more than KEEP diskettes, and
// which copies go: the copies on the diskettes that answer a --keep mask are
// kept first, then those on the diskettes asked for first. A diskette that
// catalogues the name with another size or date too is left out: which of
// them it holds is not known (a run's copies guard keeps such a file).
bool FindDuplicates(const RunSettings& run, const Options& options, Duplicates& out) {
  std::vector<CopyRecord> records;
  // Room for every record at once: no second copy while the vector grows.
  dos::FindData database;
  if (dos::FindFirst(ForceExtension(run.catalogPath.str(), "DTA"), 0, database) == dos::kOk)
    records.reserve(database.size / kCatalogRecordSize);
  std::vector<std::string> storedLabels;
  std::unordered_map<std::string, uint32_t> labelIds;
  std::vector<std::string> offeredNames;
  bool whole = ReadOffered(run, [&](std::string_view name, const CatalogRecord& record) {
    CopyRecord r;
    r.key = CopyKeyOf(name, record.fileSize, record.packedDate);
    if (std::string_view(r.key.name.data(), std::min(name.size(), r.key.name.size())) != name) {
      offeredNames.emplace_back(name);
      r.offeredName = uint32_t(offeredNames.size());
    }
    auto [it, added] = labelIds.try_emplace(record.volumeLabel, uint32_t(storedLabels.size()));
    if (added) storedLabels.push_back(record.volumeLabel);
    r.label = it->second;
    records.push_back(r);
  });
  if (!whole) return false;
  labelIds = {};
  // The diskettes in ask order: their normalised labels in the order of
  // znr's sort (unsigned character codes).
  std::vector<std::string> normalised;
  for (const std::string& label : storedLabels) normalised.push_back(NormalizeVolumeLabel(label));
  std::vector<std::string>& diskettes = out.diskettes;
  diskettes = normalised;
  std::sort(diskettes.begin(), diskettes.end());
  diskettes.erase(std::unique(diskettes.begin(), diskettes.end()), diskettes.end());
  std::vector<uint32_t> rankOf(storedLabels.size());
  for (size_t i = 0; i < storedLabels.size(); ++i)
    rankOf[i] = uint32_t(std::lower_bound(diskettes.begin(), diskettes.end(), normalised[i]) - diskettes.begin());
  std::vector<bool> keepFirst(diskettes.size());
  for (size_t d = 0; d < diskettes.size(); ++d) keepFirst[d] = AnswersAKeepMask(options, diskettes[d]);
  std::sort(records.begin(), records.end(), [&](const CopyRecord& a, const CopyRecord& b) {
    if (a.key != b.key) return a.key < b.key;
    if (rankOf[a.label] != rankOf[b.label]) return rankOf[a.label] < rankOf[b.label];
    // One diskette under two spellings of its label: the first one catalogued.
    return a.label < b.label;
  });

  const auto sameName = [](const CopyRecord& a, const CopyRecord& b) { return a.key.name == b.key.name; };
  std::vector<std::pair<uint32_t, uint32_t>> seen;  // (diskette, file) of one name
  std::vector<uint32_t> unsure;                      // diskettes holding the name with two sizes or dates
  std::vector<size_t> copies;                        // the first record of each diskette of one file
  for (size_t from = 0; from < records.size();) {
    size_t to = from + 1;
    while (to < records.size() && sameName(records[from], records[to])) ++to;
    // The diskettes that list this name as more than one file.
    unsure.clear();
    if (records[from].key != records[to - 1].key) {
      seen.clear();
      uint32_t file = 0;
      for (size_t i = from; i < to; ++i) {
        if (i > from && records[i].key != records[i - 1].key) ++file;
        seen.emplace_back(rankOf[records[i].label], file);
      }
      std::sort(seen.begin(), seen.end());
      for (size_t i = 1; i < seen.size(); ++i)
        if (seen[i].first == seen[i - 1].first && seen[i].second != seen[i - 1].second &&
            (unsure.empty() || unsure.back() != seen[i].first))
          unsure.push_back(seen[i].first);
    }
    for (size_t first = from; first < to;) {
      size_t last = first + 1;
      while (last < to && records[last].key == records[first].key) ++last;
      copies.clear();
      for (size_t i = first; i < last; ++i) {
        const uint32_t disk = rankOf[records[i].label];
        if (std::find(unsure.begin(), unsure.end(), disk) != unsure.end()) continue;
        if (copies.empty() || rankOf[records[copies.back()].label] != disk) copies.push_back(i);
      }
      if (copies.size() > options.duplicatesKeep) {
        std::vector<bool> kept(copies.size());
        uint32_t keeping = 0;
        for (size_t c = 0; c < copies.size() && keeping < options.duplicatesKeep; ++c)
          if (keepFirst[rankOf[records[copies[c]].label]]) kept[c] = true, ++keeping;
        for (size_t c = 0; c < copies.size() && keeping < options.duplicatesKeep; ++c)
          if (!kept[c]) kept[c] = true, ++keeping;
        out.files.push_back({records[first].key, uint32_t(out.copies.size()), uint32_t(copies.size())});
        for (size_t c = 0; c < copies.size(); ++c) {
          const CopyRecord& r = records[copies[c]];
          out.copies.emplace_back(rankOf[r.label], kept[c]);
          if (kept[c]) continue;
          const std::string name = r.offeredName ? offeredNames[r.offeredName - 1] : KeyName(r.key);
          Chosen removed;
          EncodeSelectionRecord({name, storedLabels[r.label]}, removed.bytes);
          removed.size = r.key.fileSize;
          removed.packedDate = r.key.packedDate;
          out.removed.push_back(removed);
        }
      }
      first = last;
    }
    from = to;
  }
  return true;
}


// The file lines of --duplicates (text), or the "files" member (JSON),
// written out as they are made: there may be 10^5 of them.
void PrintDuplicates(const Duplicates& found, bool json) {
  std::string out;
  if (json) std::fputs("\"files\": [", stdout);
  for (size_t i = 0; i < found.files.size(); ++i) {
    const DuplicateFile& f = found.files[i];
    const std::string date = ShownDate({"", f.key.fileSize, f.key.packedDate, true});
    out.clear();
    if (!json) {
      out += Shown(KeyName(f.key)) + "\t" + std::to_string(f.key.fileSize) + "\t" + date;
      for (uint32_t c = f.firstCopy; c < f.firstCopy + f.copies; ++c)
        out += std::string("\t") + (found.copies[c].second ? "+" : "-") +
               Shown(ShownLabel(found.diskettes[found.copies[c].first]));
      out += "\n";
    } else {
      out += i ? ", " : "";
      out += "{\"name\": " + JsonString(KeyName(f.key)) + ", \"bytes\": " + std::to_string(f.key.fileSize) +
             ", \"date\": \"" + date + "\", \"copies\": [";
      for (uint32_t c = f.firstCopy; c < f.firstCopy + f.copies; ++c)
        out += std::string(c > f.firstCopy ? ", " : "") + "{\"label\": " +
               JsonString(ShownLabel(found.diskettes[found.copies[c].first])) +
               ", \"kept\": " + (found.copies[c].second ? "true" : "false") + "}";
      out += "]}";
    }
    std::fputs(out.c_str(), stdout);
  }
  if (json) std::fputs("], ", stdout);
}

// A file of the pending run as the database is searched for it: the
// normalised label (11 characters) and the name without blanks (up to 12,
// NUL-padded), held without allocation, as a pending run can hold 10^6.
using LookupKey = std::array<char, 23>;
struct LookupKeyHash {
  size_t operator()(const LookupKey& k) const { return std::hash<std::string_view>()({k.data(), k.size()}); }
};

LookupKey KeyOf(const std::string& normalisedLabel, std::string_view name) {
  LookupKey key{};
  std::memcpy(key.data(), normalisedLabel.data(), std::min<size_t>(normalisedLabel.size(), 11));
  std::memcpy(key.data() + 11, name.data(), std::min<size_t>(name.size(), 12));
  return key;
}

// What the pending run still has to do, with the sizes of its files from
// the database (the first record of that label and name).
bool PlanFromPendingRun(const RunSettings& run, const std::string& restartVolume, bool listFiles,
                        std::vector<Diskette>& plan, uint32_t& notCatalogued, bool& databaseRead) {
  std::vector<DiskettePlan> diskettes;
  std::vector<std::pair<uint32_t, LookupKey>> records;
  std::vector<std::string> names;  // for --files, beside records
  if (!PlanRemoval(restartVolume, diskettes, [&](const SelectionRecord& r, size_t disk) {
        records.emplace_back(uint32_t(disk), KeyOf(r.volumeLabel, r.fileName));
        if (listFiles) names.push_back(r.fileName);
      }))
    return false;
  struct Size {
    bool found = false;
    int64_t bytes = 0;
    int32_t packedDate = 0;
  };
  std::unordered_map<LookupKey, Size, LookupKeyHash> sizes;
  sizes.reserve(records.size());
  for (const auto& [disk, key] : records) sizes.emplace(key, Size{});
  char buffer[kCatalogNameField];
  databaseRead = ReadDatabase(run, [&](const uint8_t* raw) {
    // The name as the selection pass stores it: without its blanks.
    size_t n = 0;
    for (char c : CatalogFileNameOf(raw))
      if (c != ' ') buffer[n++] = c;
    const CatalogRecord record = DecodeCatalogRecord(raw);
    auto it = sizes.find(KeyOf(NormalizeVolumeLabel(record.volumeLabel), {buffer, n}));
    if (it != sizes.end() && !it->second.found) it->second = {true, record.fileSize, record.packedDate};
  });
  for (const auto& d : diskettes) plan.push_back({d.label, d.files, 0, {}});
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& [disk, key] = records[i];
    const Size& size = sizes[key];
    if (!size.found) ++notCatalogued;
    else plan[disk].bytes += size.bytes;
    if (listFiles) plan[disk].list.push_back({names[i], size.bytes, size.packedDate, size.found});
  }
  return true;
}

// The host directory of the DOS current directory, where the work files go.
std::string WorkDirectory() {
  const char drive = dos::CurrentDrive();
  std::string host;
  if (dos::HostPathOf(std::string(1, drive) + ":" + dos::CurrentDirectory(drive) + "\\", host) == dos::kOk) return host;
  return ".";
}

bool WriteSelection(const std::vector<Chosen>& chosen) {
  rt::File side;
  rt::Assign(side, kSortedSideFile);
  if (rt::Rewrite(side, kSelectionRecordSize) != 0) return false;
  rt::BufferWrites(side);
  bool ok = true;
  for (const Chosen& c : chosen)
    if (rt::WriteRecord(side, c.bytes) != 0) {
      ok = false;
      break;
    }
  if (rt::Close(side) != 0) ok = false;
  // Complete, then put in place in one step: znr never sees half a choice.
  if (ok && dos::Rename(kSortedSideFile, kSelectionFileName) == dos::kOk) return true;
  dos::Erase(kSortedSideFile);
  return false;
}

// extra: prints the lines to come before the diskette lines, or members of
// the JSON object to come before "diskettes" (each ending in ", ").
void Print(const std::vector<Diskette>& plan, const Options& options, const RunSettings& run,
           const std::string& pending, const std::function<void()>& extra = {}) {
  uint64_t files = 0;
  int64_t bytes = 0;
  for (const auto& d : plan) {
    files += d.files;
    bytes += d.bytes;
  }
  if (!options.json) {
    if (extra) extra();
    for (const auto& d : plan) {
      const std::string label = Shown(ShownLabel(d.label));
      if (!options.files)
        std::printf("%s\t%u\t%lld\n", label.c_str(), d.files, static_cast<long long>(d.bytes));
      for (const PlannedFile& f : d.list)
        std::printf("%s\t%s\t%lld\t%s\n", label.c_str(), Shown(f.name).c_str(), static_cast<long long>(f.bytes),
                    ShownDate(f).c_str());
    }
    std::printf("TOTAL\t%llu\t%lld\t%zu\n", static_cast<unsigned long long>(files), static_cast<long long>(bytes),
                plan.size());
    return;
  }
  std::string out = "{\"database\": " + JsonString(run.catalogPath.str()) + ", \"pending\": ";
  out += pending.empty() ? "null" : JsonString(pending);
  out += ", ";
  if (extra) {
    std::fputs(out.c_str(), stdout);
    out.clear();
    extra();
  }
  out += "\"diskettes\": [";
  for (size_t i = 0; i < plan.size(); ++i) {
    out += i ? ", " : "";
    out += "{\"label\": " + JsonString(ShownLabel(plan[i].label)) + ", \"files\": " + std::to_string(plan[i].files) +
           ", \"bytes\": " + std::to_string(plan[i].bytes);
    if (options.files) {
      out += ", \"list\": [";
      for (size_t k = 0; k < plan[i].list.size(); ++k) {
        const PlannedFile& f = plan[i].list[k];
        out += k ? ", " : "";
        out += "{\"name\": " + JsonString(f.name) + ", \"bytes\": " + std::to_string(f.bytes) + ", \"date\": " +
               (f.catalogued ? "\"" + ShownDate(f) + "\"" : std::string("null")) + "}";
      }
      out += "]";
    }
    out += "}";
  }
  out += "], \"total\": {\"files\": " + std::to_string(files) + ", \"bytes\": " + std::to_string(bytes) +
         ", \"diskettes\": " + std::to_string(plan.size()) + "}}\n";
  std::fputs(out.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (int status = ParseOptions(argc, argv, options); status != tools::kGoOn) return status;
  // znr's words in code page 437, as znr takes its command line.
  for (const auto& notice :
       platform::ArgumentsToCp437(options.words, rt::ReadHostSettings(rt::ProcessEnvironment()).settings.locale))
    tools::Notice(kTool.name, notice);

  for (const auto& problem : setup::ConfigureDrivesFromProcess()) tools::Notice(kTool.name, problem);
#if ZNR_FAULT_SWITCHES
  faults::ApplyFaultSwitches(rt::ProcessEnvironment());
#endif

  RunSettings run;
  bool noRestart = false;
  std::string end = TakeArguments(options.words, run, noRestart);
  if (end == "?") {
    std::printf("%s%s", kTool.synopsis, kTool.help);
    return 0;
  }
  if (!end.empty()) return Fail(end);
  std::string error;
  if (!CheckCatalogDirectory(run, error)) return Fail(error);

  // A pending run is what znr goes on with, whatever masks it is given.
  const std::string pending = noRestart ? std::string() : RestartVolumeOfWorkFiles();
  // Duplicates are looked for among all files unless masks narrow them.
  if (options.duplicatesKeep && run.maskCount == 0) run.masks[run.maskCount++] = "*.*";
  if (run.maskCount == 0 && pending.empty())
    return Fail("No masks supplied ! (and no pending run in this directory)");
  if (options.writeSelection && run.maskCount == 0) return Fail("--write-selection needs masks");
  // The selection file is a work file: while a znr run owns this directory
  // (waiting at a prompt, say) it would overwrite or erase the new one.
  if (options.writeSelection) {
    if (std::string refusal = TakeWorkDirectoryLock(WorkDirectory()); !refusal.empty()) {
      tools::Notice(kTool.name, refusal);
      return kNoWorkDirectoryExitCode;
    }
  }
  if (options.writeSelection && (FileExists(kSelectionFileName) || FileExists(kRestartFileName)))
    return Fail(std::string("--write-selection refused: ") + kSelectionFileName + " or " + kRestartFileName +
                " is in this directory already");
  if (int code = ChooseDatabase(run, options)) return code;

  std::vector<Diskette> plan;
  if (run.maskCount == 0) {
    uint32_t notCatalogued = 0;
    bool databaseRead = true;
    if (!PlanFromPendingRun(run, pending, options.files, plan, notCatalogued, databaseRead))
      return Fail(std::string("Error on ") + kSelectionFileName);
    if (!databaseRead) std::fprintf(stderr, "znrplan: Error on DTA-file; sizes may be missing\n");
    if (notCatalogued)
      std::fprintf(stderr, "znrplan: %u files of the pending run are not in the database; their sizes count as 0\n",
                   notCatalogued);
    Print(plan, options, run,
          pending == kFirstVolumeMarker ? "restart at first volume" : "restart after " + ShownLabel(pending));
    return 0;
  }

  std::vector<Chosen> chosen;
  Duplicates found;
  std::function<void()> extra;
  if (options.duplicatesKeep) {
    if (!FindDuplicates(run, options, found)) return Fail("Error on DTA-file");
    chosen = std::move(found.removed);
    PlanOf(chosen, false, plan);
    extra = [&found, &options] {
      if (options.json) std::printf("\"keep\": %u, ", options.duplicatesKeep);
      PrintDuplicates(found, options.json);
    };
  } else if (!PlanFromCatalog(run, options.files, chosen, plan)) {
    return Fail("Error on DTA-file");
  }
  if (!pending.empty())
    std::fprintf(stderr,
                 "znrplan: a run is pending in this directory: znr goes on with it instead of choosing anew "
                 "(znrplan without masks shows it; /NORESTART starts afresh)\n");
  if (options.writeSelection) {
    if (chosen.empty())
      return Fail(options.duplicatesKeep ? "nothing to write: no file is catalogued on more than " +
                                               std::to_string(options.duplicatesKeep) + " diskettes"
                                         : std::string("nothing to write: no file answers the masks"));
    if (!WriteSelection(chosen)) return Fail(std::string("the selection file ") + kSelectionFileName + " cannot be written");
    std::fprintf(stderr, "znrplan: %zu files written to %s; the next znr here carries them out as a restart\n",
                 chosen.size(), kSelectionFileName);
  }
  Print(plan, options, run, "", extra);
  return 0;
}
