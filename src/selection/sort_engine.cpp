#include "selection/sort_engine.h"

namespace znr {

void InitSortEngine() {}

}  // namespace znr
