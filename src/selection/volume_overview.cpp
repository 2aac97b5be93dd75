#include "selection/volume_overview.h"

#include "app/core/exit.h"

namespace znr {

void ShowVolumes() { ExitWithMessage("The volume overview is not built yet"); }

}  // namespace znr
