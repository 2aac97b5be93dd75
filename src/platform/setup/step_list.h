// A set-up as one ordered list of steps, each with its undo: brought up
// forwards, taken down backwards, and only as far as it came up.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace znr::setup {

struct Step {
  const char* name;
  std::function<void()> up;
  // Undoes what up did; never throws.
  std::function<void()> down;
};

// Taken down only by TakeDown (not by its destruction: at the end of the
// process the layers it would undo may be gone already).
class StepList {
 public:
  StepList() = default;
  StepList(const StepList&) = delete;
  StepList& operator=(const StepList&) = delete;

  // Runs each step's up in order, after taking down what is up. When one
  // throws, the steps before it are taken down and the exception goes on;
  // a step that throws leaves nothing of its own behind, so its undo does
  // not run.
  void BringUp(const std::vector<Step>& steps);
  // Runs the undo of every step that came up, the last first.
  void TakeDown();
  // The names of the steps that are up, in the order they came up.
  std::vector<std::string> StepsUp() const;

 private:
  struct Done {
    const char* name;
    std::function<void()> down;
  };
  std::vector<Done> done_;
};

}  // namespace znr::setup
