// A test with drive A: made from disk images in a folder of its own, and
// the names a DOS search finds on it.
#pragma once

#include <string>
#include <vector>

#include "app/core/run_settings.h"
#include "platform/dos/dos.h"
#include "test_env.h"

namespace znr::test {

class ImageDriveTest : public ZnrTest {
 protected:
  using Names = std::vector<std::string>;
  std::string ImagePath(const std::string& name) { return images_.File(name); }
  void UseA(const std::string& value) {
    Configure({{"ZNR_DRIVE_A", value}});
    Settings().diskDrive = "A:\\";
  }
  Names Find(const std::string& pattern, uint8_t attr, uint16_t* error = nullptr) {
    Names names;
    dos::FindData d;
    uint16_t e = dos::FindFirst(pattern, attr, d);
    if (error) *error = e;
    for (; e == dos::kOk; e = dos::FindNext(d)) names.push_back(d.name);
    return names;
  }

  TempDir images_;
};

}  // namespace znr::test
