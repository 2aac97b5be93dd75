/*
 * SetHostWriteFaultPlan puts FaultyWrite into the write slot of the host-call table. FaultyWrite
 * asks Matches whether a descriptor leads to a counted file and passes other writes on through
 * hostWrite. Only that slot is wrapped, so pwrite calls go uncounted.
 */
#include "platform/faults/host_write_faults.h"

#include <cerrno>
#include <string_view>

#include "platform/hostio/host_io.h"

namespace znr::faults {
namespace {

HostWriteFaultPlan plan;
uint64_t count = 0;
bool halfTaken = false;  // the failing write stored its half; its rest fails next
ssize_t (*hostWrite)(int, const void*, size_t) = nullptr;

// Without allocating: the terminal's writes pass here too, some from a
// signal handler.
bool Matches(int fd) {
  char link[32] = "/proc/self/fd/";
  char digits[12];
  int count = 0;
  for (unsigned v = unsigned(fd); count == 0 || v > 0; v /= 10) digits[count++] = char('0' + v % 10);
  size_t at = 14;
  while (count > 0) link[at++] = digits[--count];
  link[at] = '\0';
  char path[4096];
  ssize_t n = hostio::Calls().readlink(link, path, sizeof path);
  if (n <= 0 || size_t(n) < plan.pathEnd.size()) return false;
  return std::string_view(path, size_t(n)).substr(size_t(n) - plan.pathEnd.size()) == plan.pathEnd;
}

ssize_t FaultyWrite(int fd, const void* data, size_t size) {
  if (!Matches(fd)) return hostWrite(fd, data, size);
  // The rest of a halved write fails without taking a number: of 100 bytes, WriteAll sees 50
  // taken, asks for the other 50 and gets ENOSPC.
  if (halfTaken) {
    halfTaken = false;
    errno = ENOSPC;
    return -1;
  }
  if (++count != plan.failAt) return hostWrite(fd, data, size);
  if (plan.halfFirst && size > 1) {
    halfTaken = true;
    return hostWrite(fd, data, size / 2);
  }
  errno = ENOSPC;
  return -1;
}

}  // namespace

void SetHostWriteFaultPlan(const HostWriteFaultPlan& next) {
  // Saved only once: on a later call the slot may hold FaultyWrite, which would then call itself
  // without end.
  if (!hostWrite) hostWrite = hostio::Calls().write;
  plan = next;
  count = 0;
  halfTaken = false;
  hostio::Calls().write = plan.failAt ? FaultyWrite : hostWrite;
}

}  // namespace znr::faults
