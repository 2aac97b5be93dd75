// The mount prompt: the user mounts the diskette with a given volume label,
// and its label is read and compared before anything on it is deleted.
#pragma once

#include <string>

namespace znr {

// Returns only when the diskette in the removal drive carries the label
// (normalised, 11 characters). Escape ends the run with the restart warning.
// When the drive is a changer (and ZNR_CHANGER_AUTO is on), the one image
// with that label is put in before the prompt; the check is the same.
void MountAndCheckVolume(const std::string& expectedLabel);

// Whether a changer puts in the image with the label asked for
// (ZNR_CHANGER_AUTO), handed down by the set-up; on until then.
void SetChangerInsertion(bool automatic);

// The 11-character label from the name a volume-label search returns: a
// name part and an extension part are joined again without the dot, with
// the blanks that ended a shorter name part; then normalised.
std::string LabelFromSearchName(const std::string& name);

}  // namespace znr
