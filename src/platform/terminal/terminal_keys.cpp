/*
 * Polls the terminal and the signal wake descriptor together and feeds the raw bytes, stamped with
 * a steady clock, to one decoder that holds the keys. Timeout turns the decoder's deadline into a
 * wait that Pump can take, and Pump advances the decoder after reading so an open sequence can be
 * settled. End of input or a failed descriptor leads to End, which sets ended_ and flushes the
 * decoder.
 */
#include "platform/terminal/terminal_keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/terminal/signals.h"

namespace znr::platform {
namespace {
using std::chrono::milliseconds;

milliseconds Now() {
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}
}  // namespace

TerminalKeys::Events TerminalKeys::Pump(int timeout) {
  // An event whose wake byte someone else took does not wait for the next
  // byte from the terminal.
  Events events{TakeResize(), TakeContinue()};
  if (events.resized || events.continued) timeout = 0;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
  int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
  if (n < 0 && errno != EINTR) {
    End();
    return events;
  }
  // Asked again after the wait, since a signal may have come during it; the OR keeps what was
  // taken before the poll.
  events.resized = TakeResize() || events.resized;
  events.continued = TakeContinue() || events.continued;
  if (n > 0 && (fds[0].revents & POLLNVAL)) {
    End();
    return events;
  }
  if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
    char buf[256];
    ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got > 0) {
      decoder_.Feed(std::string_view(buf, size_t(got)), Now());
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      End();
      return events;
    }
  }
  decoder_.Advance(Now());
  return events;
}

void TerminalKeys::ReadWaiting() {
  char buf[256];
  // At most 64 reads of 256 bytes, so a terminal that keeps sending cannot hold the loop forever.
  for (int i = 0; i < 64 && !ended_; ++i) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got <= 0) break;
    decoder_.Feed(std::string_view(buf, size_t(got)), Now());
  }
  decoder_.Advance(Now());
}

int TerminalKeys::Timeout() const {
  auto deadline = decoder_.Deadline();
  if (!deadline) return -1;
  // A deadline 30 ms past would give -30, which poll takes as no limit; 0 makes it return at once.
  return int(std::max<int64_t>(0, (*deadline - Now()).count()));
}

void TerminalKeys::DropKey() {
  if (!decoder_.HasKey()) return;
  if (decoder_.PopKey() == 0 && decoder_.HasKey()) decoder_.PopKey();
}

void TerminalKeys::Drain() {
  tcflush(fd_, TCIFLUSH);
  char buf[256];
  for (int i = 0; i < 64; ++i) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    if (::read(fd_, buf, sizeof buf) <= 0) break;
  }
  decoder_.Reset();
}

void TerminalKeys::End() {
  ended_ = true;
  decoder_.Flush();
}

}  // namespace znr::platform
