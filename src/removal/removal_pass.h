// The pass over the sorted selection, diskette by diskette.
#pragma once

namespace znr {

void RemovalPass();

}  // namespace znr
