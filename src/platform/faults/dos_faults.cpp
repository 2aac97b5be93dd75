/*
 * Numbers DOS file operations in one Watcher callback, whose plan, counter and trace file live in
 * a single Watch. Each public function goes through Watching(), which installs the callback, so
 * even asking for the count starts the numbering.
 */
#include "platform/faults/dos_faults.h"

#include <cstdio>

#include "platform/dos/dos.h"

namespace znr::faults {
namespace {

struct Watch {
  DosFaultPlan plan;
  uint64_t operations = 0;
  FILE* trace = nullptr;
};

Watch& W() {
  static Watch w;
  return w;
}

dos::OperationAnswer Watcher(const char* kind, std::string_view what) {
  Watch& w = W();
  ++w.operations;
  if (w.trace)
    std::fprintf(w.trace, "%llu %s %.*s\n", static_cast<unsigned long long>(w.operations), kind, int(what.size()),
                 what.data());
  dos::OperationAnswer answer;
  // failAt is compared with the running number, not counted from when the plan is set: after 10
  // operations, failAt 12 hits the second one from then.
  if (w.plan.failAt != 0 && w.operations == w.plan.failAt) {
    answer.error = w.plan.error ? w.plan.error : dos::kGeneralFailure;
    answer.halfWrite = w.plan.shortWrite;
  }
  return answer;
}

Watch& Watching() {
  dos::SetOperationWatcher(Watcher);
  return W();
}

}  // namespace

void SetDosFaultPlan(const DosFaultPlan& plan) { Watching().plan = plan; }

void SetDosTrace(const std::string& path) {
  Watch& w = Watching();
  if (w.trace) std::fclose(w.trace);
  w.trace = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
  // Line buffering hands over each line as it ends, so the listing survives a killed process.
  if (w.trace) std::setvbuf(w.trace, nullptr, _IOLBF, 0);
}

uint64_t DosOperationCount() { return Watching().operations; }
void ResetDosOperationCount() { Watching().operations = 0; }

}  // namespace znr::faults
