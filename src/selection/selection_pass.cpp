#include "selection/selection_pass.h"

#include "app/core/exit.h"

namespace znr {

void SelectFiles() { ExitWithMessage("The selection pass is not built yet"); }

}  // namespace znr
