/*
 * Keeps one settings record, built at first use, and resets it in place so that references stay
 * valid.
 */
#include "app/core/run_settings.h"

namespace znr {

RunSettings& Settings() {
  static RunSettings settings;
  return settings;
}

void ResetRunSettings() {
  RunSettings& s = Settings();
  RunSettings fresh;
  fresh.databaseShortName = s.databaseShortName;
  fresh.catalogPath = s.catalogPath;
  s = fresh;
}

}  // namespace znr
