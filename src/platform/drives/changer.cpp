#include "platform/drives/changer.h"

#include <utility>

#include "platform/dos/names.h"

namespace znr::drives {
namespace {

using dos::Components;

// The media of one changer letter and which one is in the drive.
struct Changer {
  char letter = 'A';
  std::vector<Medium> media;
  size_t current = 0;
  uint64_t changes = 0;  // handles opened before a change fail
  bool labelsRead = false;  // ReadChangerLabels has read every medium's label
};

struct TableState {
  // Every changer mounted; one whose drive has been replaced in the DOS
  // table is gone.
  std::vector<std::weak_ptr<Changer>> changers;
  LabelForHost labelForHost;
};

TableState& S() {
  static TableState s;
  return s;
}

// A file opened on a changer's medium: once another medium is put in, it
// fails as DOS fails a handle of a diskette that has been taken out.
class ChangerFile : public dos::OpenFile {
 public:
  ChangerFile(std::shared_ptr<Changer> changer, std::unique_ptr<dos::OpenFile> file)
      : changer_(std::move(changer)), changesAtOpen_(changer_->changes), file_(std::move(file)) {}
  dos::Status Read(void* buffer, uint32_t count, uint32_t& got) override {
    if (changer_->changes != changesAtOpen_) return dos::kInvalidDiskChange;
    return file_->Read(buffer, count, got);
  }
  dos::Status Write(const void* buffer, uint32_t count, uint32_t& written) override {
    if (changer_->changes != changesAtOpen_) return dos::kInvalidDiskChange;
    return file_->Write(buffer, count, written);
  }
  dos::Status Seek(int64_t offset, int whence, uint32_t& newPosition) override {
    return file_->Seek(offset, whence, newPosition);
  }
  dos::Status SetDateTime(uint16_t date, uint16_t time) override {
    if (changer_->changes != changesAtOpen_) return dos::kInvalidDiskChange;
    return file_->SetDateTime(date, time);
  }
  dos::Status Close() override { return file_->Close(); }

 private:
  std::shared_ptr<Changer> changer_;
  uint64_t changesAtOpen_;
  std::unique_ptr<dos::OpenFile> file_;
};

// The drive of a changer letter: every call goes to the medium now in.
class ChangerDrive : public dos::Drive {
 public:
  explicit ChangerDrive(std::shared_ptr<Changer> changer) : changer_(std::move(changer)) {}

  dos::Status ListDirectory(const Components& dir, std::vector<dos::DirEntry>& out) override {
    return In().ListDirectory(dir, out);
  }
  dos::Status VolumeLabel(std::string& label) override { return In().VolumeLabel(label); }
  dos::Status GetAttributes(const Components& path, uint8_t& attr) override { return In().GetAttributes(path, attr); }
  dos::Status SetAttributes(const Components& path, uint8_t attr) override { return In().SetAttributes(path, attr); }
  dos::Status Open(const Components& path, uint8_t access, std::unique_ptr<dos::OpenFile>& file) override {
    std::unique_ptr<dos::OpenFile> opened;
    if (dos::Status e = In().Open(path, access, opened)) return e;
    file = std::make_unique<ChangerFile>(changer_, std::move(opened));
    return dos::kOk;
  }
  dos::Status Create(const Components& path, uint8_t attr, std::unique_ptr<dos::OpenFile>& file) override {
    std::unique_ptr<dos::OpenFile> created;
    if (dos::Status e = In().Create(path, attr, created)) return e;
    file = std::make_unique<ChangerFile>(changer_, std::move(created));
    return dos::kOk;
  }
  dos::Status Erase(const Components& path) override { return In().Erase(path); }
  dos::Status FreeSpace(dos::DiskFree& out) override { return In().FreeSpace(out); }
  dos::Status ParameterBlock(dos::DriveParameters& out) override { return In().ParameterBlock(out); }
  std::optional<std::string> HostPath(const Components& path) override { return In().HostPath(path); }
  dos::Status Rename(const Components& from, const Components& to) override { return In().Rename(from, to); }
  bool IsDirectory(const Components& path) override { return In().IsDirectory(path); }
  std::optional<uint32_t> VolumeSerial() override { return In().VolumeSerial(); }
  dos::Status ReadMedium(std::vector<uint8_t>& out) override { return In().ReadMedium(out); }

 private:
  dos::Drive& In() { return *changer_->media[changer_->current].drive; }

  std::shared_ptr<Changer> changer_;
};

std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

void ClearChangers() { S().changers.clear(); }

void MountChanger(char letter, std::vector<Medium> media, size_t current) {
  if (media.empty()) return;
  auto changer = std::make_shared<Changer>();
  changer->letter = dos::AsciiUpper(letter);
  changer->media = std::move(media);
  changer->current = current < changer->media.size() ? current : 0;
  S().changers.push_back(changer);
  char at = changer->letter;
  dos::MountDrive(at, std::make_unique<ChangerDrive>(std::move(changer)));
}

bool HasChanger() {
  for (auto& weak : S().changers)
    if (!weak.expired()) return true;
  return false;
}

namespace {
// The changer of the lowest letter: the one the changer key drives.
std::shared_ptr<Changer> KeyedChanger() {
  std::shared_ptr<Changer> c;
  for (auto& weak : S().changers)
    if (auto alive = weak.lock(); alive && (!c || alive->letter < c->letter)) c = alive;
  return c;
}
}  // namespace

std::string ChangerStatus() {
  std::shared_ptr<Changer> c = KeyedChanger();
  if (!c) return {};
  const Medium& in = c->media[c->current];
  // The label as the medium has it now (it is read, not remembered: the
  // catalog program or another host program may have changed the image).
  std::string label;
  dos::Status e = in.drive->VolumeLabel(label);
  label = TrimBlanks(label);
  if (e == dos::kNoMoreFiles || e == dos::kFileNotFound || (e == dos::kOk && label.empty())) label = "no label";
  else if (e != dos::kOk) label = "unreadable";
  else if (S().labelForHost) label = S().labelForHost(label);
  return std::string(1, c->letter) + ": " + label + " (" + std::to_string(c->current + 1) + " of " +
         std::to_string(c->media.size()) + ", " + in.name + ")";
}

void SetStatusLabelText(LabelForHost shown) { S().labelForHost = std::move(shown); }

std::string ChangeDiskette() {
  std::shared_ptr<Changer> c = KeyedChanger();
  if (!c) return {};
  c->current = (c->current + 1) % c->media.size();
  ++c->changes;
  return ChangerStatus();
}

namespace {
// The label as a volume-label search shows it, in the compared form: what
// the mount check compares with the label asked for.
std::string ComparedLabelOf(dos::Drive& drive) {
  std::string raw;
  if (drive.VolumeLabel(raw) != dos::kOk) return {};
  return dos::LabelComparedForm(dos::LabelFromSearchName(dos::LabelSearchName(raw)));
}
}  // namespace

void ReadChangerLabels() {
  for (auto& weak : S().changers) {
    auto c = weak.lock();
    if (!c) continue;
    for (Medium& m : c->media) m.comparedLabel = ComparedLabelOf(*m.drive);
    c->labelsRead = true;
  }
}

Insertion InsertLabelled(char letter, const std::string& comparedLabel) {
  Insertion r;
  std::shared_ptr<Changer> c;
  for (auto& weak : S().changers)
    if (auto alive = weak.lock(); alive && alive->letter == dos::AsciiUpper(letter)) c = alive;
  if (!c || !c->labelsRead) return r;
  size_t found = 0;
  for (size_t i = 0; i < c->media.size(); ++i)
    if (!c->media[i].comparedLabel.empty() && c->media[i].comparedLabel == comparedLabel && r.holders++ == 0) found = i;
  if (r.holders == 0) {
    r.outcome = Insertion::kNone;
  } else if (r.holders > 1) {
    r.outcome = Insertion::kSeveral;
  } else if (found == c->current) {
    r.outcome = Insertion::kAlreadyIn;
  } else {
    c->current = found;
    ++c->changes;
    r.outcome = Insertion::kPutIn;
  }
  r.status = ChangerStatus();
  return r;
}

dos::Environment WithChangerState(dos::Environment env) {
  for (auto& weak : S().changers)
    if (auto c = weak.lock()) env[std::string("ZNR_IMAGE_") + c->letter] = std::to_string(c->current + 1);
  return env;
}

}  // namespace znr::drives
