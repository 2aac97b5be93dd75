#include "selection/sort_selection.h"

#include "app/core/exit.h"

namespace znr {

void SortSelection() { ExitWithMessage("The sort is not built yet"); }

}  // namespace znr
