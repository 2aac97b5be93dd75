/*
 * Turns environment variables into fault plans, a trace and a count file. ApplyFaultSwitches first
 * starts the counters, then reads each switch and passes it to the layer concerned. The count file
 * is written by WriteOperationCounts, which takes the place of the host shutdown and calls the
 * earlier one itself.
 */
#include "platform/faults/fault_switches.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/faults/block_faults.h"
#include "platform/faults/dos_faults.h"
#include "platform/faults/host_write_faults.h"
#include "platform/faults/memory_faults.h"
#include "platform/runtime/exit_chain.h"

namespace znr::faults {
namespace {

std::string operationCountFile;
rt::HostShutdown previousShutdown = nullptr;

const char* Value(const dos::Environment& env, const char* name) {
  auto it = env.find(name);
  return it == env.end() ? nullptr : it->second.c_str();
}

// Zero, which the block plan takes as never, also stands for an unset, empty or partly numeric
// value: 12 gives 12, 12x gives 0.
uint64_t Number(const dos::Environment& env, const char* name) {
  const char* v = Value(env, name);
  if (!v || !*v) return 0;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v, &end, 10);
  return end && *end == '\0' ? uint64_t(n) : 0;
}

// At the end of the process, after the host layers' own shutdown: how many
// DOS file operations, EMS and XMS calls and block writes this run made.
void WriteOperationCounts(int exitCode) {
  if (previousShutdown) previousShutdown(exitCode);
  if (FILE* f = std::fopen(operationCountFile.c_str(), "w")) {
    std::fprintf(f, "%llu %u %u %llu\n", static_cast<unsigned long long>(DosOperationCount()),
                 CallCount(ems::Call::kAny), CallCount(xms::Call::kAny),
                 static_cast<unsigned long long>(BlockWriteCount()));
    std::fclose(f);
  }
}

}  // namespace

void ApplyFaultSwitches(const dos::Environment& env) {
  // The DOS operations and the drivers' calls are numbered from here on.
  ResetDosOperationCount();
  // The results are dropped: asking for a count installs the driver's call gate, and calls made
  // before that are not numbered.
  CallCount(ems::Call::kAny);
  CallCount(xms::Call::kAny);
  if (const char* v = Value(env, "ZNR_FAULT_DOS")) {
    DosFaultPlan plan;
    unsigned long long n = 0;
    unsigned error = dos::kGeneralFailure;
    char mode[16] = {};
    // got tells how far the text matched: 5 alone gives 1 and keeps the default error, 5:32:short
    // gives 3 and fills mode.
    int got = std::sscanf(v, "%llu:%u:%15s", &n, &error, mode);
    if (got >= 1 && n > 0) {
      plan.failAt = n;
      plan.error = uint16_t(error);
      plan.shortWrite = std::string(mode) == "short";
      SetDosFaultPlan(plan);
    }
  }
  if (const char* v = Value(env, "ZNR_FAULT_EMS")) FailNth(ems::Call::kAny, uint32_t(std::strtoul(v, nullptr, 10)));
  if (const char* v = Value(env, "ZNR_FAULT_XMS")) FailNth(xms::Call::kAny, uint32_t(std::strtoul(v, nullptr, 10)));
  BlockFaultPlan block;
  block.failWriteAt = Number(env, "ZNR_FAULT_BLOCK_WRITE");
  block.stopAfterWrite = Number(env, "ZNR_FAULT_BLOCK_STOP");
  // Set even when both numbers are 0, since the wrapper also supplies the block write count.
  SetBlockFaultPlan(block);
  if (const char* v = Value(env, "ZNR_FAULT_HOST_WRITE")) {
    // n:PATH-END[:short]
    std::string text = v;
    size_t colon = text.find(':');
    HostWriteFaultPlan hostWrite;
    hostWrite.failAt = std::strtoull(text.c_str(), nullptr, 10);
    std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
    // For 3:.DAT:short, rest is .DAT:short and loses its last six characters, which leaves .DAT.
    // Without a colon rest is empty, and an empty path end matches every path that can be read.
    if (rest.size() > 6 && rest.compare(rest.size() - 6, 6, ":short") == 0) {
      hostWrite.halfFirst = true;
      rest.resize(rest.size() - 6);
    }
    hostWrite.pathEnd = rest;
    SetHostWriteFaultPlan(hostWrite);
  }
  if (const char* v = Value(env, "ZNR_TRACE_DOS")) SetDosTrace(v);
  // Once a name is held, a further call leaves the shutdown alone; otherwise previousShutdown
  // would become WriteOperationCounts, which would then call itself without end.
  if (const char* v = Value(env, "ZNR_OPCOUNT_FILE"); v && operationCountFile.empty()) {
    operationCountFile = v;
    previousShutdown = rt::GetHostShutdown();
    rt::SetHostShutdown(WriteOperationCounts);
  }
}

}  // namespace znr::faults
