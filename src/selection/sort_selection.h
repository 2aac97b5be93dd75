// Sorts the selection file by volume label.
#pragma once

namespace znr {

void SortSelection();

}  // namespace znr
