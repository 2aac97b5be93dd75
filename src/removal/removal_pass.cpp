#include "removal/removal_pass.h"

#include "app/core/exit.h"

namespace znr {

void RemovalPass() { ExitWithMessage("The removal pass is not built yet"); }

}  // namespace znr
