// The overview of the volumes the removal pass will ask for.
#pragma once

namespace znr {

void ShowVolumes();

}  // namespace znr
