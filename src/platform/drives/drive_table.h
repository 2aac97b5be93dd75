// The drive table: which backend serves each drive letter, from the
// environment, and the diskette changer.
//
// ZNR_DRIVE_x names a host directory (a directory drive, labelled by
// ZNR_LABEL_x, or else by the FAT medium mounted there, read at every
// label search: the diskette may be changed at a prompt), a FAT image or block
// device, or several images separated by ',' (a value that names an
// existing file as a whole is one image): the diskette changer. A changer
// letter keeps a list of FAT drives, one per image, with one of them in the
// drive; ZNR_IMAGE_x=n puts the n-th in at the start (default 1). A change
// makes handles opened before it fail with "invalid disk change".
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/drive.h"
#include "platform/runtime/host_settings.h"

namespace znr::drives {

constexpr char kImageSeparator = ',';

// Builds the drive table anew from the drive settings (ZNR_DRIVE_x,
// ZNR_LABEL_x, ZNR_IMAGE_x); the current drive and directory follow the host
// working directory. Returns a text for each drive that could not be set up
// as asked.
std::vector<std::string> ConfigureDrives(const rt::HostSettings& host, const std::string& hostWorkingDirectory);

// Whether a directory drive of the settings (a ZNR_DRIVE_x that names a
// host directory, or C: as the host root) holds the host directory, so that
// the DOS current directory is that directory.
bool DirectoryDriveHolds(const rt::HostSettings& host, const std::string& hostDirectory);

// Drops every drive and changer.
void ClearDrives();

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
