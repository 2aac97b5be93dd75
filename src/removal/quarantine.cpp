/*
 * Streams diskette files into a host folder per volume label and keeps a tab-separated manifest
 * beside them, which is the state the functions share. Storing creates a new file, fills it from
 * the caller's source, syncs it and then appends its manifest line, in that order. Listing,
 * restoring and purging go the other way: the manifest's lines are parsed into entries, and an
 * entry's label and stored name lead back to its copy. Failures come back as false with a text in
 * why, while the small sync and write steps hand errno values up to be turned into that text.
 */
#include "removal/quarantine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "platform/dos/attrib_xattr.h"
#include "platform/dos/date_time.h"
#include "platform/dos/names.h"
#include "platform/hostio/host_io.h"
#include "platform/terminal/field_text.h"

namespace znr {
namespace {

// The piece of a file that a copy or a restore holds in memory at a time.
constexpr size_t kCopyBuffer = 64 * 1024;
// Both directions address the fields by position: ManifestLine writes them in this order, and
// ParseManifestLine and ParseFields read them by index. A change of order or number has to be made
// in all three.
constexpr size_t kFields = 10;
constexpr size_t kEarlierFields = 9;  // the form without a serial, not escaped

// An empty dir gives the bare name, and a dir that ends in a slash gets no second one: "/q/" and
// "A" give "/q/A".
std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The default argument reads errno at the call, so this must follow the failed call directly.
// Where other calls come between, the caller saves the code and passes it as err.
std::string ErrorText(const std::string& what, int err = errno) { return what + ": " + std::strerror(err); }

// Gives 0 or the errno value, so that callers can chain it with the other steps that report in
// this way.
int Sync(int fd) { return hostio::Calls().fdatasync(fd) == 0 ? 0 : errno; }


// A directory that exists when this returns true; a new one has reached
// the disk in its parent.
bool EnsureDirectory(const std::string& dir, std::string& why) {
  struct stat st {};
  // stat follows links, so a link to a directory counts as a directory here.
  if (hostio::Calls().stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    why = dir + ": not a directory";
    return false;
  }
  // EEXIST is no failure: another process may have made the directory since the stat above. Only
  // the last level is made, so a missing parent ends here with an error.
  if (hostio::Calls().mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    why = ErrorText(dir);
    return false;
  }
  size_t slash = dir.find_last_of('/');
  // The parent of "q" is ".", of "/q" it is "/", and of "/a/q" it is "/a".
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  if (int e = hostio::SyncDirectory(parent)) {
    why = ErrorText(parent, e);
    return false;
  }
  return true;
}

// Opens a file that must be a regular one without waiting (a FIFO in its
// place would block the open or the first read); false with why.
bool OpenRegular(const std::string& path, int flags, hostio::Fd& out, std::string& why, bool& missing) {
  missing = false;
  hostio::Fd fd(hostio::Calls().open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  if (!fd.IsOpen()) {
    // Only ENOENT counts as missing. This lets ReadManifestText tell a manifest that was never
    // made from one that cannot be opened.
    missing = errno == ENOENT;
    // ENXIO is what a non-blocking open gives for a FIFO opened for writing that has no reader, or
    // for a socket, so the text names the cause instead of the system's wording.
    why = errno == ENXIO ? path + ": not a regular file" : ErrorText(path);
    return false;
  }
  // The type is taken from the open descriptor, not from the path, so the file that was checked is
  // the file that is used even if the name is changed meanwhile.
  struct stat st {};
  if (hostio::Calls().fstat(fd.get(), &st) != 0) {
    why = ErrorText(path);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = path + ": not a regular file";
    return false;
  }
  // Reads and writes of a regular file do not wait anyway; the flag goes.
  hostio::Calls().fcntl(fd.get(), F_SETFL, hostio::Calls().fcntl(fd.get(), F_GETFL, 0) & ~O_NONBLOCK);
  // The caller's descriptor is replaced only after all checks; on a failure it stays as it was,
  // and the local one is closed by its owner.
  out = std::move(fd);
  return true;
}

// Local time with its offset from UTC. The colon put into the offset is required by CopyMoment,
// which reads this text back when a purge compares ages.
std::string NowText() {
  std::time_t t = std::time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string s = buf;
  if (s.size() >= 5) s.insert(s.size() - 2, ":");  // +0100 -> +01:00
  return s;
}

// Empty fields are kept, since the number of fields decides how a line is read: "a", two tabs and
// "b" give three fields, and an empty line gives one empty field.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t pos = 0;
  for (;;) {
    size_t tab = line.find('\t', pos);
    fields.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
    if (tab == std::string::npos) break;
    pos = tab + 1;
  }
  return fields;
}

// A whole decimal number up to max; false for anything else.
bool ParseNumber(const std::string& text, int base, unsigned long max, unsigned long& out) {
  // The digits are checked before strtoul because it would also take leading blanks, a sign or a
  // 0x prefix. In base 10 with a max of 0xFFFFFFFF, "4294967295" passes and "4294967296" fails.
  if (text.empty() || text.size() > 12) return false;
  for (char c : text)
    if (!(base == 10 ? std::isdigit(static_cast<unsigned char>(c)) : std::isxdigit(static_cast<unsigned char>(c))))
      return false;
  errno = 0;
  unsigned long n = std::strtoul(text.c_str(), nullptr, base);
  if (errno != 0 || n > max) return false;
  out = n;
  return true;
}

std::string LabelField(const std::string& label) {
  std::string raw = dos::LabelRaw(label);
  while (!raw.empty() && raw.back() == ' ') raw.pop_back();
  return raw;
}

// Appends one whole line to the manifest and syncs it; on a failure the
// manifest is cut back to what it was. A manifest left without its last
// line feed (by a crash) gets one first, so the new line stands alone.
bool AppendLine(const std::string& manifest, const std::string& line, std::string& why) {
  hostio::Fd fd;
  bool missing = false;
  // Opened for reading too, because the last byte is looked at below; O_APPEND puts the text at
  // the end whatever the file position is.
  if (!OpenRegular(manifest, O_RDWR | O_APPEND | O_CREAT, fd, why, missing)) return false;
  struct stat st {};
  if (hostio::Calls().fstat(fd.get(), &st) != 0) {
    why = ErrorText(manifest);
    return false;
  }
  // The length before the append is the point a failed write is cut back to.
  const off_t before = st.st_size;
  std::string text = line + "\n";
  // Starts as a line feed so that an empty or new manifest, where nothing is read, gets no blank
  // first line.
  char last = '\n';
  if (before > 0 && hostio::Calls().pread(fd.get(), &last, 1, before - 1) != 1) {
    why = ErrorText(manifest);
    return false;
  }
  if (last != '\n') text.insert(text.begin(), '\n');
  // The line and the line feed that may precede it go out in one buffer, and the sync follows only
  // if all of it was written; e keeps the first error for the text below, past the truncation.
  int e = hostio::WriteAll(fd.get(), text.data(), text.size());
  if (e == 0) e = Sync(fd.get());
  if (e != 0) {
    // Nothing of this line may stay to be glued to the next one.
    if (hostio::Calls().ftruncate(fd.get(), before) == 0) Sync(fd.get());
    why = ErrorText(manifest, e);
    return false;
  }
  if (int c = fd.Close()) {
    why = ErrorText(manifest, c);
    return false;
  }
  return true;
}

bool ParseEarlierLine(const std::vector<std::string>& f, QuarantineEntry& e, std::string& why);

// The whole text of a manifest; empty when there is none. False with why
// when it is no regular file or cannot be read.
bool ReadManifestText(const std::string& manifest, std::string& text, std::string& why) {
  hostio::Fd fd;
  bool missing = false;
  text.clear();
  // A missing manifest is a success with empty text. OpenRegular has filled why even then, so
  // callers must go by the return value and not by why.
  if (!OpenRegular(manifest, O_RDONLY, fd, why, missing)) return missing;
  char buf[65536];
  for (;;) {
    ssize_t n = hostio::Calls().read(fd.get(), buf, sizeof buf);
    // A read broken off by a signal has moved nothing and is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = ErrorText(manifest);
      return false;
    }
    if (n == 0) return true;
    text.append(buf, size_t(n));
  }
}

// The host name of a copy: the DOS name as UTF-8, so that a listing shows
// it as it is (the manifest keeps its bytes); nothing in it leaves the
// label's folder.
std::string CopyFileName(const std::string& dosName) {
  // A slash becomes \x2F, so "A/B" is stored as "A\x2FB". A result that is empty, a dot name or
  // the manifest's own name gets "\x" in front: ".." becomes "\x..".
  std::string name;
  for (char c : platform::EncodeTextField(dosName)) name += c == '/' ? std::string("\\x2F") : std::string(1, c);
  if (name.empty() || name == "." || name == ".." || name == kManifestName) name = "\\x" + name;
  return name;
}

// Shared by both line forms. The caller must have set storedName and dosName in e and pass at
// least six fields. On false e may be partly filled, so the callers parse into a local entry. The
// stored name is checked here because restoring and purging join it to the label's folder: a name
// with a slash, or "..", would lead out of it.
bool ParseFields(const std::vector<std::string>& f, QuarantineEntry& e, std::string& why) {
  unsigned long n = 0;
  if (!ParseNumber(f[2], 10, 0xFFFFFFFFul, n)) {
    why = "size \"" + f[2] + "\" is not a number of bytes";
    return false;
  }
  e.size = uint32_t(n);
  if (!dos::ParseDateText(f[3], e.date)) {
    why = "date \"" + f[3] + "\" is not a date from 1980-01-01 to 2107-12-31";
    return false;
  }
  if (!dos::ParseTimeText(f[4], e.time)) {
    why = "time \"" + f[4] + "\" is not a time of day in even seconds";
    return false;
  }
  // The length and the prefix are tested first, so the substr leaves exactly two characters:
  // "0x21" passes "21" on and gives 33, while "0x1" is refused.
  if (f[5].size() != 4 || f[5].compare(0, 2, "0x") != 0 || !ParseNumber(f[5].substr(2), 16, 0xFF, n)) {
    why = "attributes \"" + f[5] + "\" are not 0x and two hex digits";
    return false;
  }
  e.attr = uint8_t(n);
  if (e.storedName.empty() || e.dosName.empty()) {
    why = "no name";
    return false;
  }
  // A stored name is a plain name inside the label's directory.
  if (e.storedName.find('/') != std::string::npos || e.storedName.find('\0') != std::string::npos ||
      e.storedName == "." || e.storedName == ".." || e.storedName == kManifestName) {
    why = "stored name \"" + f[0] + "\" is not a file of the label's directory";
    return false;
  }
  return true;
}

// The first nine fields stand in the same places in both forms, so ParseFields serves here too.
// The bytes are taken as they are, without decoding, and hasSerial stays false.
bool ParseEarlierLine(const std::vector<std::string>& f, QuarantineEntry& e, std::string& why) {
  e.storedName = f[0];
  e.dosName = f[1];
  e.label = f[6];
  e.database = f[7];
  e.copiedAt = f[8];
  return ParseFields(f, e, why);
}

}  // namespace

std::string QuarantineDirectory(const std::string& root, const std::string& label) {
  return Join(root, dos::LabelFolderName(label));
}

std::string ManifestLine(const QuarantineEntry& e) {
  // A dash holds the place of a serial that is not there, so the line has ten fields either way. A
  // serial of 0x1A2B is written as 00001A2B.
  char serial[16] = "-";
  if (e.hasSerial) std::snprintf(serial, sizeof serial, "%08X", e.serial);
  const dos::DosDateTime stamp{e.date, e.time};
  const std::string fields[kFields] = {e.storedName,     e.dosName,  std::to_string(e.size),
                                       stamp.DateText(), stamp.TimeText(), dos::AttribXattrText(e.attr),
                                       LabelField(e.label), e.database, e.copiedAt, serial};
  std::string line;
  for (size_t i = 0; i < kFields; ++i) {
    if (i) line += '\t';
    // Encoding comes before the fields are read as columns again, so a tab or line feed inside a
    // name or label cannot split the line.
    line += platform::EncodeTextField(fields[i]);
  }
  return line;
}

bool ParseManifestLine(const std::string& line, QuarantineEntry& out, std::string& why) {
  std::vector<std::string> f = SplitTabs(line);
  QuarantineEntry e;
  // The field count alone tells the forms apart; this works because ManifestLine writes the
  // serial's column even when there is no serial.
  if (f.size() == kEarlierFields) {
    if (!ParseEarlierLine(f, e, why)) return false;
    out = std::move(e);
    return true;
  }
  if (f.size() != kFields) {
    why = std::to_string(f.size()) + " fields, not " + std::to_string(kFields);
    return false;
  }
  // Decoding follows the split, so an escaped tab comes back as part of its field and not as a
  // separator.
  std::vector<std::string> text(kFields);
  for (size_t i = 0; i < kFields; ++i) {
    if (!platform::DecodeTextField(f[i], text[i])) {
      why = "field " + std::to_string(i + 1) + " is not escaped text";
      return false;
    }
  }
  e.storedName = text[0];
  e.dosName = text[1];
  e.label = text[6];
  e.database = text[7];
  e.copiedAt = text[8];
  if (text[9] != "-") {
    unsigned long serial = 0;
    // ParseNumber would take a shorter number, so the eight digits are tested on their own.
    if (text[9].size() != 8 || !ParseNumber(text[9], 16, 0xFFFFFFFFul, serial)) {
      why = "volume serial \"" + f[9] + "\" is not 8 hex digits or -";
      return false;
    }
    e.hasSerial = true;
    e.serial = uint32_t(serial);
  }
  if (!ParseFields(text, e, why)) return false;
  // The caller's entry is written only once every field has passed.
  out = std::move(e);
  return true;
}

bool StoreInQuarantine(const std::string& root, QuarantineEntry& entry, const CopySource& source,
                       std::string& why) {
  if (root.empty()) {
    why = "no quarantine directory";
    return false;
  }
  const std::string dir = QuarantineDirectory(root, entry.label);
  // The root comes first, since EnsureDirectory makes one level at a time and the label's folder
  // needs its parent.
  if (!EnsureDirectory(root, why) || !EnsureDirectory(dir, why)) return false;
  // A new name for every copy: an earlier copy of the same name stays.
  std::string stored, path;
  hostio::Fd fd;
  // Tries NAME.EXT, then NAME.EXT~2, NAME.EXT~3 and so on while the name is taken. Any other error
  // ends the search at once, and so does a taken name once n is past 9999.
  for (int n = 1; !fd.IsOpen(); ++n) {
    stored = n == 1 ? CopyFileName(entry.dosName) : CopyFileName(entry.dosName) + "~" + std::to_string(n);
    path = Join(dir, stored);
    // O_EXCL makes the test for a free name and the creation one step, so two runs cannot settle
    // on the same file.
    fd = hostio::Fd(hostio::Calls().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.IsOpen() && (errno != EEXIST || n > 9999)) {
      why = ErrorText(path);
      return false;
    }
  }
  // From here on the new file exists, so failures return through this helper, which closes and
  // removes it. A plain return false would leave a copy without a manifest line.
  auto fail = [&](const std::string& text) {
    why = text;
    fd.Reset();
    hostio::Calls().unlink(path.c_str());
    return false;
  };
  std::vector<char> buffer(kCopyBuffer);
  uint64_t total = 0;
  for (;;) {
    size_t got = 0;
    std::string readWhy;
    if (!source(buffer.data(), buffer.size(), got, readWhy)) return fail(readWhy);
    if (got == 0) break;
    total += got;
    // Stops before the surplus piece is written; the comparison after the loop then fails the
    // copy. With a size of 100000, pieces of 65536 and 34464 bytes followed by an empty one pass.
    // A size of 0 with no bytes keeps an empty file.
    if (total > entry.size) break;
    if (int e = hostio::WriteAll(fd.get(), buffer.data(), got)) return fail(ErrorText(path, e));
  }
  if (total != entry.size)
    return fail("read " + std::string(total > entry.size ? "more than " : "") + std::to_string(total) + " bytes of " +
                std::to_string(entry.size));
  // For the eye only: the manifest holds the date and the attributes.
  hostio::SetModifiedTime(fd.get(), dos::DosTimeToHost(entry.date, entry.time));
  // The mask keeps the read-only, hidden, system and archive bits and drops the volume-label and
  // directory bits; the manifest line keeps the whole byte. The result of setting the attribute is
  // not looked at, so a host file system without extended attributes does not stop the copy.
  const std::string attr = dos::AttribXattrText(uint8_t(entry.attr & 0x27));
  hostio::Calls().fsetxattr(fd.get(), dos::kAttribXattrName, attr.data(), attr.size(), 0);
  // The copy's bytes are on the disk before its line says it is there.
  if (int e = Sync(fd.get())) return fail(ErrorText(path, e));
  // Closed by hand and not left to the destructor, because a close can still report a write error.
  if (int e = fd.Close()) return fail(ErrorText(path, e));
  if (int e = hostio::SyncDirectory(dir)) return fail(ErrorText(dir, e));
  // Both must be set before ManifestLine is called below, which takes them from the entry.
  entry.storedName = stored;
  entry.copiedAt = NowText();
  const std::string manifest = Join(dir, kManifestName);
  if (!AppendLine(manifest, ManifestLine(entry), why)) return fail(why);
  // The first copy for a label also creates the manifest, and that new name in the folder has to
  // reach the disk as well.
  if (int e = hostio::SyncDirectory(dir)) return fail(ErrorText(dir, e));
  return true;
}

bool ReadManifest(const std::string& root, const std::string& label, ManifestContents& out, std::string& why) {
  const std::string dir = QuarantineDirectory(root, label);
  const std::string manifest = Join(dir, kManifestName);
  // Filled locally and moved to the caller at the end, so a failed read leaves out untouched.
  ManifestContents contents;
  std::string text;
  if (!ReadManifestText(manifest, text, why)) return false;
  std::set<std::string> named;
  size_t number = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    bool whole = end != std::string::npos;
    std::string line = text.substr(pos, whole ? end - pos : std::string::npos);
    pos = whole ? end + 1 : text.size();
    ++number;
    // Blank lines are skipped but have been counted, so the numbers in problems match the lines of
    // the file.
    if (line.empty()) continue;
    QuarantineEntry e;
    std::string lineWhy;
    if (!ParseManifestLine(line, e, lineWhy)) {
      contents.problems.push_back("line " + std::to_string(number) + ": " + lineWhy +
                                  (whole ? "" : " (the line has no end: cut short)"));
      continue;
    }
    // Compared in the form the folders are named by, so differences that form ignores are no
    // problem. The stored name of a refused line is not noted, and its copy therefore shows up as
    // unlisted.
    if (dos::LabelComparedForm(e.label) != dos::LabelComparedForm(label)) {
      contents.problems.push_back("line " + std::to_string(number) + ": for another volume label");
      continue;
    }
    // Must come before the move, which may leave the entry's strings empty.
    named.insert(e.storedName);
    contents.entries.push_back(std::move(e));
  }
  // A folder that cannot be opened, such as that of a label with no copies, leaves unlisted empty
  // and is no failure.
  if (DIR* d = hostio::Calls().opendir(dir.c_str())) {
    std::vector<std::string> unlisted;
    while (dirent* ent = hostio::Calls().readdir(d)) {
      std::string n = ent->d_name;
      if (n == "." || n == ".." || n == kManifestName || named.count(n)) continue;
      unlisted.push_back(n);
    }
    hostio::Calls().closedir(d);
    std::sort(unlisted.begin(), unlisted.end());
    contents.unlisted = std::move(unlisted);
  }
  out = std::move(contents);
  return true;
}

bool CopyFromQuarantine(const std::string& root, const QuarantineEntry& entry, const CopySink& sink,
                        std::string& why) {
  const std::string path = Join(QuarantineDirectory(root, entry.label), entry.storedName);
  hostio::Fd fd;
  bool missing = false;
  // O_NOFOLLOW refuses a link in the copy's place, so the bytes come from a file in the folder
  // itself.
  if (!OpenRegular(path, O_RDONLY | O_NOFOLLOW, fd, why, missing)) return false;
  struct stat st {};
  if (hostio::Calls().fstat(fd.get(), &st) != 0) {
    why = ErrorText(path);
    return false;
  }
  auto wrongSize = [&](uint64_t size) {
    why = path + ": " + std::to_string(size) + " bytes, the manifest says " + std::to_string(entry.size);
    return false;
  };
  if (uint64_t(st.st_size) != entry.size) return wrongSize(uint64_t(st.st_size));
  std::vector<char> buffer(kCopyBuffer);
  uint64_t total = 0;
  for (;;) {
    ssize_t n = hostio::Calls().read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = ErrorText(path);
      return false;
    }
    if (n == 0) break;
    total += uint64_t(n);
    // The length can change after the check above, so it is counted again. The sink may already
    // hold earlier pieces by now, and a caller that gets false must treat what it received as
    // incomplete.
    if (total > entry.size) return wrongSize(total);
    if (!sink(buffer.data(), size_t(n), why)) return false;
  }
  if (total != entry.size) return wrongSize(total);
  return true;
}

std::vector<std::string> QuarantineLabels(const std::string& root) {
  std::vector<std::string> labels;
  if (DIR* d = hostio::Calls().opendir(root.c_str())) {
    while (dirent* ent = hostio::Calls().readdir(d)) {
      std::string compared;
      struct stat st {};
      // lstat does not follow links, so a link to a directory is left out, as are names that are
      // no label folder. A root that cannot be opened gives an empty list.
      if (dos::LabelFromFolderName(ent->d_name, compared) && hostio::Calls().lstat(Join(root, ent->d_name).c_str(), &st) == 0 &&
          S_ISDIR(st.st_mode))
        labels.push_back(compared);
    }
    hostio::Calls().closedir(d);
  }
  std::sort(labels.begin(), labels.end());
  return labels;
}

bool CopyMoment(const std::string& copiedAt, long& seconds) {
  int y, mo, d, h, mi, s, oh, om;
  char sign = 0;
  int used = 0;
  // %n stores how many characters were read and is not part of the nine. Comparing it with the
  // length refuses text after the offset, and it is looked at only when all nine were read.
  if (std::sscanf(copiedAt.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &sign, &oh, &om,
                  &used) != 9 ||
      size_t(used) != copiedAt.size() || (sign != '+' && sign != '-'))
    return false;
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Local time is UTC plus the offset, so the offset is taken away: 09:30 at +01:00 is 09:30 less
  // 3600 seconds, 08:30 UTC. timegm reads the fields as UTC, whatever the host's time zone.
  long offset = (oh * 3600L + om * 60L) * (sign == '-' ? -1 : 1);
  seconds = long(timegm(&tm)) - offset;
  return true;
}

bool PurgeQuarantine(const std::string& root, const std::string& label, long before,
                     std::vector<QuarantineEntry>& purged, std::string& why) {
  const std::string dir = QuarantineDirectory(root, label);
  const std::string manifest = Join(dir, kManifestName);
  purged.clear();
  std::string text;
  if (!ReadManifestText(manifest, text, why)) return false;
  std::string kept;
  std::vector<QuarantineEntry> old;
  std::set<std::string> stillNamed;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    QuarantineEntry e;
    std::string lineWhy;
    long moment = 0;
    bool parsed = ParseManifestLine(line, e, lineWhy);
    // Strictly earlier than the limit: a copy made exactly at before stays. An entry whose
    // copiedAt has another form has no known age and stays too.
    if (parsed && CopyMoment(e.copiedAt, moment) && moment < before) {
      old.push_back(std::move(e));
      continue;
    }
    if (parsed) stillNamed.insert(e.storedName);
    // Lines are carried over as text and not built anew, so unreadable ones and those of the
    // earlier form keep their bytes. A last line without a line feed gets one.
    if (!line.empty()) kept += line + "\n";
  }
  // With nothing old enough the manifest is not rewritten at all.
  if (old.empty()) return true;
  // The new manifest whole on the disk before it takes the old one's place.
  const std::string temp = manifest + ".new";
  // O_TRUNC clears what an interrupted purge may have left under this name.
  hostio::Fd out(hostio::Calls().open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  // From here each step runs only while e is 0, so the first error is the one reported and the
  // rename is never reached with an incomplete file.
  int e = out.IsOpen() ? hostio::WriteAll(out.get(), kept.data(), kept.size()) : errno;
  if (e == 0) e = Sync(out.get());
  if (e == 0) e = out.Close();
  if (e == 0 && hostio::Calls().rename(temp.c_str(), manifest.c_str()) != 0) e = errno;
  if (e == 0) e = hostio::SyncDirectory(dir);
  if (e != 0) {
    out.Reset();
    hostio::Calls().unlink(temp.c_str());
    why = ErrorText(manifest, e);
    return false;
  }
  // A copy that a remaining line also names is kept. An unlink that fails is not reported;
  // ReadManifest then lists that file as unlisted.
  for (const QuarantineEntry& gone : old)
    if (!stillNamed.count(gone.storedName)) hostio::Calls().unlink(Join(dir, gone.storedName).c_str());
  hostio::SyncDirectory(dir);
  purged = std::move(old);
  return true;
}

}  // namespace znr
