// The block writes of every FAT medium opened while a recorder lives, in
// the order they were made: a crash right after any of them is replayed
// onto a copy of the medium, without ending the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace znr::test {

class BlockWriteRecorder {
 public:
  struct Write {
    uint64_t offset = 0;
    std::string bytes;
  };

  // Wraps every medium opened from now on; the wrapper goes with the recorder.
  BlockWriteRecorder();
  ~BlockWriteRecorder();
  BlockWriteRecorder(const BlockWriteRecorder&) = delete;
  BlockWriteRecorder& operator=(const BlockWriteRecorder&) = delete;

  // The writes that reached a medium (refused ones are not recorded).
  const std::vector<Write>& Writes() const { return *writes_; }
  // The medium as it was before the writes, with the first count of them
  // made on it: what a crash right after write count leaves.
  std::string After(const std::string& before, size_t count) const;

 private:
  std::shared_ptr<std::vector<Write>> writes_;
};

}  // namespace znr::test
