#include "catalog/database_choice.h"

#include "app/core/exit.h"

namespace znr {

void ChooseDatabaseAndDrive() { ExitWithMessage("The database choice is not built yet"); }

}  // namespace znr
