// The diskette changer: a drive letter with a list of media, one of them in
// the drive. Every call of the letter's drive goes to the medium now in; a
// change makes handles opened before it fail with "invalid disk change".
// The media are drives of any backend that a changer can hold (backends.h).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/drive.h"

namespace znr::drives {

// One medium of a changer and the name its notice gives it.
struct Medium {
  std::unique_ptr<dos::Drive> drive;
  std::string name;
  // Its label in the compared form, as ReadChangerLabels found it; empty:
  // not read, or the medium has no label or cannot be read.
  std::string comparedLabel;
};
// Mounts a changer over the media at the letter, with media[current] in.
void MountChanger(char letter, std::vector<Medium> media, size_t current = 0);
// Forgets every changer (their drives are dropped with the drive table).
void ClearChangers();

// Whether some letter of the table is a changer.
bool HasChanger();
// What the changer of the lowest letter holds, as the host status shows it:
// the letter, the label of the medium in, its place in the list and its
// name, such as "A: DISK2 (2 of 4, disk2.img)" ("no label" or "unreadable"
// in place of the label); empty when there is no changer.
std::string ChangerStatus();
// How ChangerStatus() shows a label (DOS text) to the host user: the host
// layers give the locale's form. Until one is given, the label as it is.
using LabelForHost = std::function<std::string(std::string_view dosLabel)>;
void SetStatusLabelText(LabelForHost shown);
// Puts the next medium (after the last, the first again) into the changer
// of the lowest letter and returns its ChangerStatus().
std::string ChangeDiskette();
// Reads the label of every medium of every changer once, so that asking
// for a diskette by its label costs nothing more however many there are.
// A medium whose label changes later is still found by the label it had.
void ReadChangerLabels();

// What a changer did when a diskette was asked for by its label.
struct Insertion {
  enum Outcome {
    kNoChanger,  // the letter is no changer, or its labels were never read
    kPutIn,      // the one medium with the label is now in (it was not)
    kAlreadyIn,  // the one medium with the label was in already
    kNone,       // no medium has the label; nothing changed
    kSeveral,    // more than one has it; nothing changed
  } outcome = kNoChanger;
  size_t holders = 0;  // media with the label
  std::string status;  // ChangerStatus() after it
};
// Puts into the changer at the letter the one medium whose label, in the
// compared form (dos::LabelComparedForm), is comparedLabel.
Insertion InsertLabelled(char letter, const std::string& comparedLabel);

// The environment with ZNR_IMAGE_x set for every changer letter to the
// medium that is in, so that a child program configured from it finds the
// same diskette in the drive.
dos::Environment WithChangerState(dos::Environment env);

}  // namespace znr::drives
