#include "platform/faults/host_write_faults.h"

#include <unistd.h>

#include <cerrno>

#include "platform/hostio/host_io.h"

namespace znr::faults {
namespace {

HostWriteFaultPlan plan;
uint64_t count = 0;
bool halfTaken = false;  // the failing write stored its half; its rest fails next
ssize_t (*hostWrite)(int, const void*, size_t) = nullptr;

bool Matches(int fd) {
  char path[4096];
  ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
  if (n <= 0 || size_t(n) < plan.pathEnd.size()) return false;
  return std::string(path, size_t(n)).compare(size_t(n) - plan.pathEnd.size(), plan.pathEnd.size(), plan.pathEnd) == 0;
}

ssize_t FaultyWrite(int fd, const void* data, size_t size) {
  if (!Matches(fd)) return hostWrite(fd, data, size);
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
  if (!hostWrite) hostWrite = hostio::Calls().write;
  plan = next;
  count = 0;
  halfTaken = false;
  hostio::Calls().write = plan.failAt ? FaultyWrite : hostWrite;
}

}  // namespace znr::faults
