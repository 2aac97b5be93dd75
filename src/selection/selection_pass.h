// The selection pass: offers catalogued files and writes the chosen ones.
#pragma once

namespace znr {

void SelectFiles();

}  // namespace znr
