#include "platform/setup/step_list.h"

namespace znr::setup {

void StepList::BringUp(const std::vector<Step>& steps) {
  TakeDown();
  for (const Step& step : steps) {
    try {
      step.up();
    } catch (...) {
      TakeDown();
      throw;
    }
    done_.push_back({step.name, step.down});
  }
}

void StepList::TakeDown() {
  while (!done_.empty()) {
    // Off the list first: an undo that ends the process (or re-enters the
    // set-up) never runs twice.
    Done last = std::move(done_.back());
    done_.pop_back();
    if (last.down) last.down();
  }
}

std::vector<std::string> StepList::StepsUp() const {
  std::vector<std::string> names;
  for (const Done& d : done_) names.push_back(d.name);
  return names;
}

}  // namespace znr::setup
