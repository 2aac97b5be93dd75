// The kinds of medium a drive letter can be given, one line each in
// Backends(): the drive table and the diskette changer find the backend of
// a host path here and open its drive through it, so a new kind of medium
// is a folder of its own and one more line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dos/drive.h"
#include "platform/runtime/host_settings.h"

namespace znr::drives {

struct Backend {
  // Whether a host path names a medium of this kind as it stands.
  bool (*probe)(const std::string& hostPath);
  // The drive over the medium at the path, with the letter's settings (its
  // label).
  std::unique_ptr<dos::Drive> (*open)(const std::string& hostPath, const rt::DriveSettings& setting);
  // Whether a changer can hold media of this kind (disk images can be
  // swapped; a host directory cannot).
  bool changeable;
  // Whether its drives are host directories, which can hold the host
  // working directory.
  bool hostDirectory;
};

// Every backend, in the order a path is tried.
const std::vector<Backend>& Backends();
// The first backend whose probe takes the path (a changer's: only among
// those it can hold); null when none does.
const Backend* BackendFor(const std::string& hostPath, bool forChanger = false);

}  // namespace znr::drives
