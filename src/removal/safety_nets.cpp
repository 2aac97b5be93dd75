#include "removal/safety_nets.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/core/run_settings.h"
#include "catalog/catalog_record.h"
#include "console/strings.h"
#include "platform/dos/date_time.h"
#include "platform/dos/dos.h"
#include "platform/dos/drive.h"
#include "platform/runtime/files.h"
#include "removal/quarantine.h"
#include "selection/catalog_copies.h"

namespace znr {
namespace {

// What the chosen database says about one name on one diskette.
struct CatalogFacts {
  int records = 0;
  int32_t fileSize = 0;
  int32_t packedDate = 0;
  bool factsDiffer = false;  // two of its records disagree on size or date
  std::string nameKey;  // the name as the copies are looked up by
  int copies = 0;  // other diskettes outside the selection with the same file
};

// A record of a chosen name on a diskette that keeps it: a possible copy.
struct OtherRecord {
  CopyKey key;
  std::array<char, kCatalogLabelField> label;  // normalised
};

// A diskette's file in the index: the normalised label, then the name as
// copies are matched (NUL-padded); held without allocation.
using IndexKey = std::array<char, kCatalogLabelField + kCatalogNameField>;
struct IndexKeyHash {
  size_t operator()(const IndexKey& k) const { return std::hash<std::string_view>()({k.data(), k.size()}); }
};

// The nets of the removal pass now running.
struct SafetyNets {
  bool verify = false;
  uint32_t minCopies = 0;  // 0: copies are not counted
  std::string quarantine;  // host directory; empty: no copies
  std::unordered_map<IndexKey, CatalogFacts, IndexKeyHash> index;
  std::string indexProblem;  // why the index could not be made
};

SafetyNetSettings handedDown;

SafetyNets& Nets() {
  static SafetyNets nets;
  return nets;
}

// Labels compare in their normalised form and names as copies are matched
// (without blanks and case, as DOS finds them).
IndexKey KeyOf(const std::string& normalisedLabel, const std::string& nameKey) {
  IndexKey key{};
  std::memcpy(key.data(), normalisedLabel.data(), std::min<size_t>(normalisedLabel.size(), kCatalogLabelField));
  std::memcpy(key.data() + kCatalogLabelField, nameKey.data(), std::min<size_t>(nameKey.size(), kCatalogNameField));
  return key;
}

IndexKey CatalogKey(std::string_view label, std::string_view name) {
  return KeyOf(NormalizeVolumeLabel(label), CopyNameKey(name));
}

std::string DateText(int year, int month, int day) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

// The day code of a date (the part of the catalog's date code above its
// last five digits). The code holds nothing later than the end of 2022;
// a later date matches that last day (as the stand-in catalog program
// stores it), or the code whose arithmetic ran over 32 bits (as a catalog
// written by an older program holds it).
constexpr int32_t kLatestDay = (kLastCatalogYear - 1980) * 500 + kLastCatalogMonth * 32 + kLastCatalogDay;

bool SameCatalogDate(uint16_t dosDate, uint16_t dosTime, int32_t packedDate) {
  const dos::DosDateTime stamp{dosDate, dosTime};
  int year = stamp.Year(), month = stamp.Month(), day = stamp.Day();
  int32_t fileDay = (year - 1980) * 500 + month * 32 + day;
  int32_t recordDay = packedDate / 100000;
  if (fileDay <= kLatestDay) return recordDay == fileDay;
  return recordDay == kLatestDay || packedDate == EncodeCatalogDate(year, month, day, stamp.SecondOfDay());
}

// One bit per hash value of a name (modulo its size), small enough to stay
// in the processor's cache: a record whose name's bit is clear is not
// chosen, without a lookup in the set of chosen names far off in memory.
struct NameFilter {
  std::vector<uint64_t> bits = std::vector<uint64_t>(1 << 14);  // 2^20 bits
  static uint32_t Bit(std::string_view name) {
    uint32_t h = 2166136261u;  // FNV-1a: names are short
    for (char c : name) h = (h ^ uint8_t(c)) * 16777619u;
    return (h ^ (h >> 20)) & ((1u << 20) - 1);
  }
  void Add(std::string_view name) {
    const uint32_t bit = Bit(name);
    bits[bit >> 6] |= uint64_t(1) << (bit & 63);
  }
  bool MayHold(std::string_view name) const {
    const uint32_t bit = Bit(name);
    return bits[bit >> 6] >> (bit & 63) & 1;
  }
};

void BuildIndex(SafetyNets& nets) {
  const uint8_t savedMode = rt::FileMode();
  rt::SetFileMode(0);  // both files are only read here
  rt::File selection;
  rt::Assign(selection, kSelectionFileName);
  if (rt::Reset(selection, kSelectionRecordSize) != 0) {
    nets.indexProblem = "the selection file cannot be read";
    rt::SetFileMode(savedMode);
    return;
  }
  // Room for every chosen record at once.
  dos::FindData listed;
  if (dos::FindFirst(kSelectionFileName, 0, listed) == dos::kOk) nets.index.reserve(listed.size / kSelectionRecordSize);
  uint8_t chosen[kSelectionRecordSize];
  // The chosen names (a record of another name is of no interest, and most
  // records are passed over by this one lookup) and, with copies counted,
  // the records of those names on diskettes whose copy stays (label and
  // name not chosen).
  std::unordered_set<std::string> chosenNames;
  std::unordered_map<std::string, std::vector<OtherRecord>> others;  // by CopyNameKey
  while (!rt::Eof(selection)) {
    if (rt::ReadRecord(selection, chosen) != 0) {
      nets.indexProblem = "the selection file cannot be read";
      break;
    }
    SelectionRecord r = DecodeSelectionRecord(chosen);
    auto [it, added] = nets.index.try_emplace(CatalogKey(r.volumeLabel, r.fileName));
    if (added) {
      it->second.nameKey = CopyNameKey(r.fileName);
      chosenNames.insert(it->second.nameKey);
    }
  }
  rt::Close(selection);
  NameFilter chosenFilter;
  for (const std::string& name : chosenNames) chosenFilter.Add(name);
  rt::File database;
  rt::Assign(database, Settings().catalogPath.str());
  if (nets.indexProblem.empty() && rt::Reset(database, kCatalogRecordSize) != 0)
    nets.indexProblem = "the catalog database cannot be read";
  uint8_t bytes[kCatalogRecordSize];
  while (nets.indexProblem.empty() && !rt::Eof(database)) {
    if (rt::ReadRecord(database, bytes) != 0) {
      nets.indexProblem = "the catalog database cannot be read";
      break;
    }
    std::string name = CopyNameKey(CatalogFileNameOf(bytes));
    if (!chosenFilter.MayHold(name) || !chosenNames.count(name)) continue;
    CatalogRecord record = DecodeCatalogRecord(bytes);
    std::string label = NormalizeVolumeLabel(record.volumeLabel);
    const IndexKey key = KeyOf(label, name);
    auto it = nets.index.find(key);
    if (it == nets.index.end()) {
      // Not chosen: only a copy of a chosen file is of interest.
      if (nets.minCopies > 0) {
        OtherRecord other{CopyKeyOf(record), {}};
        std::memcpy(other.label.data(), key.data(), kCatalogLabelField);
        others[name].push_back(other);
      }
      continue;
    }
    CatalogFacts& facts = it->second;
    if (facts.records > 0 && (facts.fileSize != record.fileSize || facts.packedDate != record.packedDate))
      facts.factsDiffer = true;
    ++facts.records;
    facts.fileSize = record.fileSize;
    facts.packedDate = record.packedDate;
  }
  rt::Close(database);
  rt::SetFileMode(savedMode);
  if (!nets.indexProblem.empty() || nets.minCopies == 0) return;
  // The copies of each chosen file: the other diskettes (each counted once)
  // whose record is the same file.
  for (auto& [key, facts] : nets.index) {
    auto found = others.find(facts.nameKey);
    if (facts.records == 0 || found == others.end()) continue;
    const CopyKey file = CopyKeyOf(facts.nameKey, facts.fileSize, facts.packedDate);
    // A file has few copies: the diskettes found so far are looked through.
    std::vector<const std::array<char, kCatalogLabelField>*> labels;
    for (const OtherRecord& other : found->second)
      if (other.key == file &&
          std::none_of(labels.begin(), labels.end(), [&](const auto* l) { return *l == other.label; }))
        labels.push_back(&other.label);
    facts.copies = int(labels.size());
  }
}

// What the index holds of the chosen file; null with the reason when the
// index could not be made or the catalog does not list the file.
const CatalogFacts* IndexedFacts(const SafetyNets& nets, const SelectionRecord& record, const char* unreadable,
                                 std::string& reason) {
  if (!nets.indexProblem.empty()) {
    reason = unreadable + nets.indexProblem;
    return nullptr;
  }
  auto it = nets.index.find(CatalogKey(record.volumeLabel, record.fileName));
  if (it == nets.index.end() || it->second.records == 0) {
    reason = "not in the catalog";
    return nullptr;
  }
  return &it->second;
}

// Enough copies of the file stay on other diskettes; false with the count.
bool EnoughCopies(const SafetyNets& nets, const SelectionRecord& record, std::string& reason) {
  const CatalogFacts* indexed = IndexedFacts(nets, record, "copies not counted: ", reason);
  if (!indexed) return false;
  const CatalogFacts& facts = *indexed;
  // Two different records for this label: which one the file is, is unknown.
  if (facts.factsDiffer) {
    reason = "catalogued " + std::to_string(facts.records) + " times for this label";
    return false;
  }
  if (uint32_t(facts.copies) < nets.minCopies) {
    reason = "only " + std::to_string(facts.copies) + " other copies";
    return false;
  }
  return true;
}

// The file as the catalog should know it; false with the difference.
bool Verify(const SafetyNets& nets, const SelectionRecord& record, const dos::FindData& found, std::string& reason) {
  const CatalogFacts* indexed = IndexedFacts(nets, record, "not verified: ", reason);
  if (!indexed) return false;
  const CatalogFacts& facts = *indexed;
  if (facts.records > 1) {
    reason = "catalogued " + std::to_string(facts.records) + " times for this label";
    return false;
  }
  if (uint32_t(facts.fileSize) != found.size) {
    reason = "size " + std::to_string(found.size) + " on the diskette, " + std::to_string(facts.fileSize) +
             " in the catalog";
    return false;
  }
  if (!SameCatalogDate(found.date, found.time, facts.packedDate)) {
    CatalogDate d = DecodeCatalogDate(facts.packedDate);
    reason = "date " + dos::DosDateTime{found.date, found.time}.DateText() +
             " on the diskette, " + DateText(d.year, d.month, d.day) + " in the catalog";
    return false;
  }
  return true;
}

// The diskette file, streamed from its DOS handle into the quarantine.
bool Quarantine(const SafetyNets& nets, const SelectionRecord& record, const dos::FindData& found,
                std::string& reason) {
  uint16_t h = 0;
  if (uint16_t e = dos::Open(Settings().diskDrive.str() + record.fileName, dos::kReadOnly, h)) {
    reason = "no quarantine copy: the file cannot be opened (DOS error " + std::to_string(e) + ")";
    return false;
  }
  QuarantineEntry entry;
  entry.dosName = found.name;
  entry.size = found.size;
  entry.date = found.date;
  entry.time = found.time;
  entry.attr = found.attr;
  entry.label = record.volumeLabel;
  entry.database = Settings().databaseShortName.str();
  if (dos::Drive* drive = dos::DriveFor(Settings().diskDrive.str()[0])) {
    if (std::optional<uint32_t> serial = drive->VolumeSerial()) {
      entry.hasSerial = true;
      entry.serial = *serial;
    }
  }
  std::string why;
  bool stored = StoreInQuarantine(
      nets.quarantine, entry,
      [h](char* buffer, size_t capacity, size_t& got, std::string& readWhy) {
        uint32_t n = 0;
        if (uint16_t e = dos::Read(h, buffer, uint32_t(capacity), n)) {
          readWhy = "the file cannot be read (DOS error " + std::to_string(e) + ")";
          return false;
        }
        got = n;
        return true;
      },
      why);
  dos::Close(h);
  if (!stored) {
    reason = "no quarantine copy: " + why;
    return false;
  }
  return true;
}

}  // namespace

void SetSafetyNetSettings(const SafetyNetSettings& settings) { handedDown = settings; }

void PrepareSafetyNets() {
  SafetyNets& nets = Nets();
  nets = SafetyNets{};
  nets.verify = handedDown.verify;
  nets.minCopies = handedDown.minCopies;
  nets.quarantine = handedDown.quarantine;
  if (nets.verify || nets.minCopies > 0) BuildIndex(nets);
}

bool PassSafetyNets(const SelectionRecord& record, std::string& reason) {
  const SafetyNets& nets = Nets();
  if (!nets.verify && nets.minCopies == 0 && nets.quarantine.empty()) return true;
  dos::FindData found;
  const uint8_t anyFile = dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem;
  if (dos::FindFirst(Settings().diskDrive.str() + record.fileName, anyFile, found) != dos::kOk) {
    reason = "not found on the diskette";
    return false;
  }
  if (nets.verify && !Verify(nets, record, found, reason)) return false;
  if (nets.minCopies > 0 && !EnoughCopies(nets, record, reason)) return false;
  if (!nets.quarantine.empty() && !Quarantine(nets, record, found, reason)) return false;
  return true;
}

}  // namespace znr
