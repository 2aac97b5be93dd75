#include "runner/swap_exec.h"

namespace znr {

void InitRunner() {}

}  // namespace znr
