/*
 * Runs lists of fixed-size records through SortRecords and judges what comes back. The three
 * procedures handed to the engine take no context argument, so they work on one shared harness,
 * and Sort has to be called on the object that Harness() returns. A test resets it, fills input,
 * sorts, then reads output and the counters.
 */
#include "sort_harness.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/dos/dos.h"
#include "platform/ems/ems.h"
#include "platform/heap/heap.h"

namespace znr::test {
namespace {

SortHarness harness;

void HarnessInput() {
  SortHarness& h = Harness();
  ++h.inputCalls;
  for (const std::string& r : h.input) h.accepted.push_back(PutRecord(r.data()));
  if (h.onInputDone) h.onInputDone();
}

void HarnessOutput() {
  SortHarness& h = Harness();
  ++h.outputCalls;
  if (h.onOutputStart) h.onOutputStart();
  std::string record(h.recordSize, '\0');
  // The limit is tested before GetRecord, so no record is taken and then dropped; with a limit of
  // 0 none is fetched.
  while (h.output.size() < h.stopOutputAfter && GetRecord(record.data())) {
    h.output.push_back(record);
    if (h.onRecordOut) h.onRecordOut(h.output.size());
  }
}

bool HarnessBefore(const void* a, const void* b) {
  return std::memcmp(a, b, Harness().keyLength) < 0;
}

}  // namespace

SortHarness& Harness() { return harness; }
void ResetHarness() { harness = SortHarness{}; }

uint8_t SortHarness::Sort(int32_t count, std::string_view workDirectory) {
  return SortRecords(count, recordSize, workDirectory, HarnessInput, HarnessBefore, HarnessOutput);
}

bool SortHarness::OutputIsSortedInput() const {
  for (size_t i = 1; i < output.size(); ++i)
    if (std::memcmp(output[i].data(), output[i - 1].data(), keyLength) < 0) return false;
  // Sorting both sides by whole record lets equal keys come back in any order, while a lost,
  // doubled or altered record still fails. Input that PutRecord refused is not expected back.
  std::vector<std::string> taken;
  for (size_t i = 0; i < input.size() && i < accepted.size(); ++i)
    if (accepted[i]) taken.push_back(input[i]);
  std::vector<std::string> got = output;
  std::sort(taken.begin(), taken.end());
  std::sort(got.begin(), got.end());
  return taken == got;
}

std::vector<std::string> RandomRecords(uint32_t count, uint16_t size, uint16_t keyLength, uint32_t alphabet,
                                       uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string r(size, '\0');
    for (uint16_t k = 0; k < size; ++k)
      r[k] = char(k < keyLength ? 'A' + rng() % alphabet : rng() % 256);
    out.push_back(std::move(r));
  }
  return out;
}

HeldResources Held() { return {heap::MemAvail(), ems::OpenHandles(), dos::OpenHandles()}; }

}  // namespace znr::test
