// Drives the sort engine from tests: records to hand over, the records that
// came back, and checks that a sort gave back everything it took.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "selection/sort_engine.h"

namespace znr::test {

struct SortHarness {
  uint16_t recordSize = 8;
  uint16_t keyLength = 1;  // before compares this many leading bytes
  std::vector<std::string> input;
  std::vector<bool> accepted;   // PutRecord's answer for each input record
  std::vector<std::string> output;
  int inputCalls = 0;
  int outputCalls = 0;
  size_t stopOutputAfter = SIZE_MAX;  // the output procedure stops taking records
  std::function<void()> onInputDone;  // after the last PutRecord
  std::function<void()> onOutputStart;
  std::function<void(size_t)> onRecordOut;  // after each record taken

  // Runs SortRecords with the harness's procedures.
  uint8_t Sort(int32_t count, std::string_view workDirectory = "C:\\");
  // The input, sorted by key (equal keys in no particular order).
  bool OutputIsSortedInput() const;
};
SortHarness& Harness();  // the one the plain procedures use
void ResetHarness();

// Records of the harness's size with keys from a small alphabet (many equal
// keys) and random bytes after them.
std::vector<std::string> RandomRecords(uint32_t count, uint16_t size, uint16_t keyLength, uint32_t alphabet,
                                       uint32_t seed);

// The state that every sort must give back.
struct HeldResources {
  uint32_t heapFree;
  uint16_t emsHandles;
  size_t dosHandles;
};
HeldResources Held();

}  // namespace znr::test
