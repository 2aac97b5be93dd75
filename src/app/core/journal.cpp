#include "app/core/journal.h"


#include <cerrno>
#include <cstring>

#include "platform/hostio/host_io.h"
#include "platform/terminal/console_device.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/field_text.h"

namespace znr {
namespace {

// Writes the decimal digits of a non-negative number, at least `width` of
// them, and returns the position after them. Plain arithmetic: safe in a
// signal handler.
char* PutNumber(char* out, long value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 23);
  while (n < width) digits[n++] = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

// The 25 characters of "YYYY-MM-DDThh:mm:ss+hh:mm" for a moment and an
// offset, by the civil calendar from the day count (no library call, so the
// signal path can use it too).
char* PutTimestamp(char* out, std::time_t when, long offset) {
  long long local = static_cast<long long>(when) + offset;
  long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  long seconds = long(local - days * 86400);
  // Days since 1970-01-01 to year, month, day (proleptic Gregorian).
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long day = long(doy - (153 * mp + 2) / 5 + 1);
  long month = long(mp < 10 ? mp + 3 : mp - 9);
  long year = long(yoe + era * 400 + (month <= 2 ? 1 : 0));
  out = PutNumber(out, year, 4);
  *out++ = '-';
  out = PutNumber(out, month, 2);
  *out++ = '-';
  out = PutNumber(out, day, 2);
  *out++ = 'T';
  out = PutNumber(out, seconds / 3600, 2);
  *out++ = ':';
  out = PutNumber(out, seconds / 60 % 60, 2);
  *out++ = ':';
  out = PutNumber(out, seconds % 60, 2);
  long off = offset < 0 ? -offset : offset;
  *out++ = offset < 0 ? '-' : '+';
  out = PutNumber(out, off / 3600, 2);
  *out++ = ':';
  out = PutNumber(out, off / 60 % 60, 2);
  return out;
}

long LocalOffset(std::time_t when) {
  struct tm tm {};
  if (!localtime_r(&when, &tm)) return 0;
  return tm.tm_gmtoff;
}

void ReportFailure(Journal& journal, const char* what, const std::string& reason) {
  if (journal.failed) return;
  journal.failed = true;
  platform::Console().HostNotice("journal " + journal.path + " " + what + ": " + reason +
                                 "; the run goes on without it");
}

// Appends one whole line and syncs it, or leaves the file as it was: a write
// that fails part-way (a full disk) is cut back to the end of the last whole
// line, so no later line is glued to a part of this one. Null when the line
// is in the file and synced, else what failed (errno says why). Only calls
// that are safe in a signal handler.
const char* AppendLine(const Journal& journal, const char* data, size_t size) {
  const off_t end = hostio::Calls().lseek(journal.fd, 0, SEEK_END);
  size_t written = 0;
  if (int err = hostio::WriteAll(journal.fd, data, size, written, hostio::Calls().write)) {
    if (written > 0 && end >= 0 && hostio::Calls().ftruncate(journal.fd, end) != 0) err = errno;
    errno = err;
    return "cannot be written";
  }
  // The line is on the disk before the step it records is followed by the next.
  if (hostio::Calls().fdatasync(journal.fd) != 0 && errno != EINVAL && errno != EROFS) return "cannot be synced";
  return nullptr;
}

}  // namespace

std::string JournalField(std::string_view text) { return platform::EncodeTextField(text); }

std::string JournalLine(std::time_t when, long utcOffset, std::initializer_list<std::string_view> fields) {
  char stamp[40];
  char* end = PutTimestamp(stamp, when, utcOffset);
  std::string line(stamp, end);
  for (std::string_view f : fields) {
    line += '\t';
    line += JournalField(f);
  }
  return line;
}

bool OpenJournal(Journal& journal, const std::string& path) {
  CloseJournal(journal);
  journal = Journal{};
  journal.path = path;
  if (path.empty()) return true;
  // Without blocking: a FIFO with no reader (or a device) must not hold the
  // run before its first screen. Read access, where the file gives it, is
  // for the look at its last byte.
  const int flags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  journal.fd = hostio::Calls().open(path.c_str(), O_RDWR | flags, 0644);
  if (journal.fd < 0 && errno == EACCES) journal.fd = hostio::Calls().open(path.c_str(), O_WRONLY | flags, 0644);
  if (journal.fd < 0) {
    ReportFailure(journal, "cannot be opened", std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (hostio::Calls().fstat(journal.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    hostio::Calls().close(journal.fd);
    journal.fd = -1;
    ReportFailure(journal, "cannot be written", "not a regular file");
    return false;
  }
  journal.utcOffset = LocalOffset(std::time(nullptr));
  // A line that an earlier run left unfinished (a full disk, a kill) is
  // ended here, so this run's first line stands on a line of its own.
  char last = '\n';
  if (st.st_size > 0 && hostio::Calls().pread(journal.fd, &last, 1, st.st_size - 1) != 1) last = '\n';
  if (last != '\n')
    if (const char* failed = AppendLine(journal, "\n", 1)) ReportFailure(journal, failed, std::strerror(errno));
  return JournalOpen(journal);
}

bool JournalOpen(const Journal& journal) { return journal.fd >= 0 && !journal.failed; }

void AppendJournalEvent(Journal& journal, std::initializer_list<std::string_view> fields) {
  if (!JournalOpen(journal)) return;
  std::time_t now = std::time(nullptr);
  journal.utcOffset = LocalOffset(now);
  std::string line = JournalLine(now, journal.utcOffset, fields) + "\n";
  if (const char* failed = AppendLine(journal, line.data(), line.size()))
    ReportFailure(journal, failed, std::strerror(errno));
}

void CloseJournal(Journal& journal) {
  if (journal.fd >= 0) hostio::Calls().close(journal.fd);
  journal.fd = -1;
}

Journal& RunJournal() {
  static Journal journal;
  return journal;
}

void LogEvent(std::initializer_list<std::string_view> fields) { AppendJournalEvent(RunJournal(), fields); }

std::string KeepBesideJournal(std::string_view what, std::string_view dosText) {
  const Journal& journal = RunJournal();
  if (!JournalOpen(journal)) return "";
  std::time_t now = std::time(nullptr);
  struct tm tm {};
  char stamp[32] = "";
  if (localtime_r(&now, &tm)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  // Line by line: the line ends stay line ends, not their glyphs.
  std::string text;
  for (size_t at = 0; at < dosText.size();) {
    size_t end = dosText.find('\n', at);
    if (end == std::string_view::npos) end = dosText.size();
    text += platform::Cp437ToUtf8(dosText.substr(at, end - at));
    if (end < dosText.size()) text += '\n';
    at = end + 1;
  }
  for (int n = 1; n < 1000; ++n) {
    std::string path = journal.path + "." + stamp + "-" + std::to_string(n) + "." + std::string(what) + ".txt";
    int fd = hostio::Calls().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return "";
    bool ok = hostio::WriteAll(fd, text.data(), text.size()) == 0;
    ok = hostio::Calls().close(fd) == 0 && ok;
    if (!ok) {
      hostio::Calls().unlink(path.c_str());
      return "";
    }
    return path;
  }
  return "";
}

void LogEventFromSignal(const char* text) {
  Journal& journal = RunJournal();
  if (!JournalOpen(journal)) return;
  char line[512];
  char* p = PutTimestamp(line, std::time(nullptr), journal.utcOffset);
  *p++ = '\t';
  size_t room = sizeof line - size_t(p - line) - 1;
  size_t n = std::strlen(text);
  if (n > room) n = room;
  std::memcpy(p, text, n);
  p += n;
  *p++ = '\n';
  AppendLine(journal, line, size_t(p - line));
}

}  // namespace znr
