/*
 * Puts a logging layer over each device handed to the medium wrapper, so that successful writes
 * gather in one shared list, and replays the first writes of that list on a copy of a medium.
 */
#include "block_recorder.h"

#include "platform/dos/dos_types.h"
#include "platform/fat/block_device.h"

namespace znr::test {
namespace {

class RecordingMedium : public fat::ForwardingMedium {
 public:
  RecordingMedium(std::unique_ptr<fat::BlockDevice> inner, std::shared_ptr<std::vector<BlockWriteRecorder::Write>> log)
      : ForwardingMedium(std::move(inner)), log_(std::move(log)) {}
  uint16_t WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    uint16_t e = Inner().WriteAt(offset, buffer, count);
    // The bytes are copied, since the caller may reuse its buffer after the call.
    if (e == dos::kOk) log_->push_back({offset, std::string(static_cast<const char*>(buffer), count)});
    return e;
  }

 private:
  std::shared_ptr<std::vector<BlockWriteRecorder::Write>> log_;
};

}  // namespace

BlockWriteRecorder::BlockWriteRecorder() : writes_(std::make_shared<std::vector<Write>>()) {
  // The lambda holds the list itself, not this, so a device that outlives the recorder can still
  // log.
  auto log = writes_;
  fat::SetMediumWrapper([log](std::unique_ptr<fat::BlockDevice> device) -> std::unique_ptr<fat::BlockDevice> {
    return std::make_unique<RecordingMedium>(std::move(device), log);
  });
}

BlockWriteRecorder::~BlockWriteRecorder() { fat::SetMediumWrapper(nullptr); }

std::string BlockWriteRecorder::After(const std::string& before, size_t count) const {
  std::string medium = before;
  for (size_t i = 0; i < count && i < writes_->size(); ++i) {
    const Write& w = (*writes_)[i];
    medium.replace(size_t(w.offset), w.bytes.size(), w.bytes);
  }
  return medium;
}

}  // namespace znr::test
