#include "removal/removal_plan.h"

#include "app/core/run_settings.h"
#include "platform/runtime/files.h"

namespace znr {

bool CompletedBeforeRestart(const std::string& normalisedLabel, const std::string& restartVolume) {
  return !restartVolume.empty() && normalisedLabel <= restartVolume;
}

bool PlanRemoval(const std::string& restartVolumeIn, std::vector<DiskettePlan>& out,
                 const std::function<void(const SelectionRecord&, size_t)>& each) {
  const std::string restartVolume = restartVolumeIn == kFirstVolumeMarker ? std::string() : restartVolumeIn;
  rt::File selection;
  rt::Assign(selection, kSelectionFileName);
  if (rt::Reset(selection, kSelectionRecordSize) != 0) return false;
  std::vector<DiskettePlan> plan;
  uint8_t bytes[kSelectionRecordSize];
  while (!rt::Eof(selection)) {
    if (rt::ReadRecord(selection, bytes) != 0) {
      rt::Close(selection);
      return false;
    }
    SelectionRecord record = DecodeSelectionRecord(bytes);
    record.volumeLabel = NormalizeVolumeLabel(record.volumeLabel);
    if (CompletedBeforeRestart(record.volumeLabel, restartVolume)) continue;
    if (plan.empty() || plan.back().label != record.volumeLabel) plan.push_back({record.volumeLabel, 0});
    ++plan.back().files;
    if (each) each(record, plan.size() - 1);
  }
  rt::Close(selection);
  out = std::move(plan);
  return true;
}

}  // namespace znr
