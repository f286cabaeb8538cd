#include "platform/unixnet/conn.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "platform/fdio/fdio.h"

namespace platform::unixnet {
namespace {

using platform::errors::FromErrno;
using platform::errors::NewOpError;

constexpr std::int64_t kNoDeadline = INT64_MAX;

std::int64_t Nanos(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             t.time_since_epoch())
      .count();
}

std::int64_t NowNanos() { return Nanos(platform::context::Clock::now()); }

const Error& ErrClosed() {
  static const Error e =
      platform::errors::New("use of closed network connection");
  return e;
}

// Waits on `fds` until one is ready or `deadline` (steady ns, kNoDeadline for
// none) passes. Returns ppoll's result; EINTR is left to the caller's loop.
int PollUntil(pollfd* fds, nfds_t n, std::int64_t deadline) {
  if (deadline == kNoDeadline) return ppoll(fds, n, nullptr, nullptr);
  std::int64_t left = deadline - NowNanos();
  if (left < 0) left = 0;
  timespec ts{static_cast<time_t>(left / 1000000000),
              static_cast<long>(left % 1000000000)};
  return ppoll(fds, n, &ts, nullptr);
}

}  // namespace

Conn::Conn(int fd, std::string remote) : fd_(fd), remote_(std::move(remote)) {
  read_.deadline.store(kNoDeadline);
  write_.deadline.store(kNoDeadline);
}

Conn::~Conn() {
  if (!closed_) Close();
}

Error Conn::OpFailure(const char* op, Error inner) const {
  return NewOpError(op, "unix", remote_, std::move(inner));
}

Error Conn::SetDeadline(Direction& dir, TimePoint t) {
  if (closed_) return OpFailure("set deadline", ErrClosed());
  dir.deadline.store(t == TimePoint::max() ? kNoDeadline : Nanos(t));
  // The blocked call publishes its wake descriptor before it looks at the
  // deadline again, so either it sees the new deadline or we see its
  // descriptor (both sides use sequentially consistent atomics).
  int wake = dir.wake_fd.load();
  if (wake >= 0) {
    std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }
  return Error();
}

Error Conn::SetReadDeadline(TimePoint t) { return SetDeadline(read_, t); }
Error Conn::SetWriteDeadline(TimePoint t) { return SetDeadline(write_, t); }

Error Conn::WaitReady(Direction& dir, short events, const char* op) {
  for (;;) {
    std::int64_t deadline = dir.deadline.load();
    if (deadline != kNoDeadline && NowNanos() >= deadline) {
      return platform::errors::ErrDeadlineExceeded();
    }
    int wake = dir.wake_fd.load();
    if (wake < 0) {
      // Made on first need: most calls never block.
      int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (made < 0) return OpFailure(op, FromErrno(errno));
      dir.wake_fd.store(made);
      continue;  // look at the deadline again now that setters can wake us
    }
    pollfd fds[2] = {{fd_, events, 0}, {wake, POLLIN, 0}};
    int n = PollUntil(fds, 2, deadline);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OpFailure(op, FromErrno(errno));
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      (void)!::read(wake, &count, sizeof count);
    }
    // Readiness, a hang-up or a socket error: the next system call tells.
    if (fds[0].revents != 0) return Error();
  }
}

std::pair<std::size_t, Error> Conn::Read(std::span<std::uint8_t> buf) {
  if (closed_) return {0, OpFailure("read", ErrClosed())};
  if (buf.empty()) return {0, Error()};
  for (;;) {
    std::int64_t deadline = read_.deadline.load();
    if (deadline != kNoDeadline && NowNanos() >= deadline) {
      return {0, OpFailure("read", platform::errors::ErrDeadlineExceeded())};
    }
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return {static_cast<std::size_t>(n), Error()};
    if (n == 0) return {0, platform::errors::ErrEOF()};
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return {0, OpFailure("read", FromErrno(errno))};
    if (Error err = WaitReady(read_, POLLIN, "read")) {
      return {0, err.As<platform::errors::OpError>() ? err
                                                     : OpFailure("read", err)};
    }
  }
}

Error Conn::Write(std::span<const std::uint8_t> buf) {
  if (closed_) return OpFailure("write", ErrClosed());
  std::size_t done = 0;
  while (done < buf.size()) {
    std::int64_t deadline = write_.deadline.load();
    if (deadline != kNoDeadline && NowNanos() >= deadline) {
      return OpFailure("write", platform::errors::ErrDeadlineExceeded());
    }
    // MSG_NOSIGNAL: a peer that has gone gives EPIPE, not a dead process.
    ssize_t n = ::send(fd_, buf.data() + done, buf.size() - done, MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return OpFailure("write", FromErrno(errno));
    if (Error err = WaitReady(write_, POLLOUT, "write")) {
      return err.As<platform::errors::OpError>() ? err
                                                 : OpFailure("write", err);
    }
  }
  return Error();
}

Error Conn::Close() {
  if (closed_) return OpFailure("close", ErrClosed());
  closed_ = true;
  for (Direction* dir : {&read_, &write_}) {
    int wake = dir->wake_fd.exchange(-1);
    if (wake >= 0) ::close(wake);
  }
  if (::close(fd_) != 0 && errno != EINTR) {
    return OpFailure("close", FromErrno(errno));
  }
  return Error();
}

std::expected<std::unique_ptr<Conn>, Error> Dial(
    const platform::context::Context& ctx, const std::string& network,
    const std::string& addr) {
  if (network != "unix") {
    return std::unexpected(NewOpError(
        "dial", network, addr,
        platform::errors::New("unknown network " + network)));
  }
  if (addr.empty()) {
    return std::unexpected(NewOpError(
        "dial", network, "", platform::errors::New("missing address")));
  }
  auto ended = [&]() -> Error {
    Error why = ctx.Err();
    if (!why) return Error();
    return NewOpError("dial", network, addr,
                      why == platform::context::ErrDeadlineExceeded()
                          ? platform::errors::ErrDeadlineExceeded()
                          : platform::errors::New("operation was canceled"));
  };
  if (Error err = ended()) return std::unexpected(err);

  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (addr.size() >= sizeof sa.sun_path) {
    return std::unexpected(
        NewOpError("dial", network, addr, FromErrno(EINVAL)));
  }
  std::memcpy(sa.sun_path, addr.data(), addr.size());

  platform::fdio::UniqueFd fd(
      ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    return std::unexpected(NewOpError("dial", network, addr, FromErrno(errno)));
  }
  // One attempt, and it never waits: a Unix stream socket connects at once
  // or fails at once (a listener whose backlog is full gives EAGAIN), so no
  // "in progress" state can outlast the call and the context has nothing
  // further to bound.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return std::unexpected(NewOpError("dial", network, addr, FromErrno(errno)));
  }
  return std::make_unique<Conn>(fd.Release(), addr);
}

}  // namespace platform::unixnet
