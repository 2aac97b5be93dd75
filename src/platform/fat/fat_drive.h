// Drives served from a FAT file system: a disk image file or a block device.
//
// Nothing about the medium is kept between operations: every search, open
// and erase reads the boot sector, the FAT and the directories again, so a
// diskette changed at a prompt is seen at once. Files can be read, their
// attributes set and they can be erased; creating files and writing their
// contents are refused with "access denied".
//
// The diskette changer: a ZNR_DRIVE_x value may list several images
// separated by ',' (a value that names an existing file as a whole is one
// image). F12 (scan code 134), caught before the program sees it, puts the
// next image of the list into the drive of the lowest such letter and
// gives a host notice naming it. ZNR_IMAGE_x=n (read with the host settings)
// puts the n-th image of the list in at start (default 1); the changer keeps
// it up to date in the DOS environment, so a child program started with that
// environment finds the same image in the drive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/drive.h"

namespace znr::fat {

constexpr uint8_t kChangerScan = 134;  // F12
constexpr char kImageSeparator = ',';

// Called when the drive table is built anew: forgets the changer key of an
// earlier table and takes the block-write fault plan from the environment
// (ZNR_FAULT_BLOCK_WRITE=n: the n-th block write fails with a write fault;
// ZNR_FAULT_BLOCK_STOP=n: the process is killed right after the n-th).
void ResetForConfiguration(const dos::Environment& env);

// Opens the FAT drive that a ZNR_DRIVE_x value names (an image, a block
// device, or a list of images for the diskette changer), with image
// firstImage of the list in (from 1). Null with a text in problem when it
// cannot be set up; a drive and a text when the list has no such image (then
// the first is in).
std::unique_ptr<dos::Drive> OpenFatDrive(char letter, const std::string& value, uint32_t firstImage,
                                         std::string& problem);

// A FAT drive over images held in memory (tests and fuzzing); more than one
// image makes a changer, switched by F12 like the host images.
std::unique_ptr<dos::Drive> OpenMemoryFatDrive(char letter, std::vector<std::shared_ptr<std::vector<uint8_t>>> images);

// The label of a FAT medium mounted at a host directory, when the host can
// tell it; empty otherwise. mountTable: the host's table of mounts in the
// form of /proc/self/mountinfo.
std::string MountedMediumLabel(const std::string& directory,
                               const std::string& mountTable = "/proc/self/mountinfo");

}  // namespace znr::fat
