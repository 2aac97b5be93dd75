/*
 * Works out, from one read of the whole selection file into memory, which diskettes are still to
 * do and how many records each has. PlanRemoval settles the restart label through
 * RestartSkipVolume first, which opens and closes the same file itself. The records are then put
 * in volume order if needed, filtered and grouped by label.
 */
#include "removal/removal_plan.h"

#include <algorithm>
#include <array>

#include "app/core/run_settings.h"
#include "platform/runtime/files.h"
#include "selection/sort_selection.h"

namespace znr {

bool CompletedBeforeRestart(const std::string& normalisedLabel, const std::string& restartVolume) {
  // Plain string order, so both labels must be normalised alike: after B, labels A and B are
  // skipped and C is not.
  return !restartVolume.empty() && normalisedLabel <= restartVolume;
}

std::string RestartSkipVolume(const std::string& restartVolume) {
  if (restartVolume.empty() || restartVolume == kFirstVolumeMarker) return {};
  const std::string label = NormalizeVolumeLabel(restartVolume);
  rt::File selection;
  rt::Assign(selection, kSelectionFileName);
  if (rt::Reset(selection, kSelectionRecordSize) != 0) return label;
  bool named = false;
  uint8_t bytes[kSelectionRecordSize];
  while (!named && !rt::Eof(selection)) {
    if (rt::ReadRecord(selection, bytes) != 0) {
      // Counts as a match, so a read error cannot switch the restart skip off.
      named = true;
      break;
    }
    named = NormalizeVolumeLabel(DecodeSelectionRecord(bytes).volumeLabel) == label;
  }
  rt::Close(selection);
  return named ? label : std::string();
}

bool PlanRemoval(const std::string& restartVolumeIn, std::vector<DiskettePlan>& out,
                 const std::function<void(const SelectionRecord&, size_t)>& each) {
  const std::string restartVolume = RestartSkipVolume(restartVolumeIn);
  rt::File selection;
  rt::Assign(selection, kSelectionFileName);
  if (rt::Reset(selection, kSelectionRecordSize) != 0) return false;
  using Raw = std::array<uint8_t, kSelectionRecordSize>;
  std::vector<Raw> records;
  bool inOrder = true;
  Raw bytes;
  while (!rt::Eof(selection)) {
    if (rt::ReadRecord(selection, bytes.data()) != 0) {
      rt::Close(selection);
      return false;
    }
    // Checking neighbours is enough: if no record sorts before its predecessor, the whole file is
    // in order.
    if (!records.empty() && VolumeBefore(bytes.data(), records.back().data())) inOrder = false;
    records.push_back(bytes);
  }
  rt::Close(selection);
  // Stable, so records that compare equal keep their file order.
  if (!inOrder)
    std::stable_sort(records.begin(), records.end(),
                     [](const Raw& a, const Raw& b) { return VolumeBefore(a.data(), b.data()); });
  std::vector<DiskettePlan> plan;
  for (const Raw& raw : records) {
    SelectionRecord record = DecodeSelectionRecord(raw.data());
    record.volumeLabel = NormalizeVolumeLabel(record.volumeLabel);
    if (CompletedBeforeRestart(record.volumeLabel, restartVolume)) continue;
    // Looks only at the last entry, which relies on equal labels being adjacent: A, A, B gives A
    // with 2 files and B with 1.
    if (plan.empty() || plan.back().label != record.volumeLabel) plan.push_back({record.volumeLabel, 0});
    ++plan.back().files;
    // Runs before `out` is assigned, so the callback cannot look its index up there yet.
    if (each) each(record, plan.size() - 1);
  }
  out = std::move(plan);
  return true;
}

}  // namespace znr
