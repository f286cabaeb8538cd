#include "platform/fdio/fdio.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform::fdio {
namespace {

// Waits until `fd` is ready for `events`. A failure of poll itself, or a
// descriptor poll cannot watch, is left for the next read or write to
// report.
void WaitFor(int fd, short events) {
  pollfd p = {fd, events, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

errors::Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitFor(fd, POLLOUT);
    } else if (errno != EINTR) {
      return errors::FromErrno(errno);
    }
  }
  return {};
}

std::expected<std::size_t, errors::Error> Read(int fd, void* buf,
                                               std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitFor(fd, POLLIN);
    } else if (errno != EINTR) {
      return std::unexpected(errors::FromErrno(errno));
    }
  }
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

errors::Error FdWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  errors::Error err = closed_ ? errors::FromErrno(EBADF) : WriteAll(fd_, data);
  if (!err) return err;
  if (!name_.empty()) err = errors::NewPathError("write", name_, err);
  if (!first_error_) first_error_ = err;
  return err;
}

errors::Error FdWriter::FirstError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return first_error_;
}

void FdWriter::MarkClosed() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
}

FdWriter& Stdout() {
  static FdWriter* const writer = new FdWriter(STDOUT_FILENO, "/dev/stdout");
  return *writer;
}

FdWriter& Stderr() {
  static FdWriter* const writer = new FdWriter(STDERR_FILENO, "/dev/stderr");
  return *writer;
}

void SanitizeStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open gives the lowest free number, which is `fd` itself: the ones
    // below it are open by now. Without /dev/null (a bare chroot) any
    // descriptor keeps the number taken; nothing reads or writes it.
    if (::open("/dev/null", O_RDWR) < 0) ::open("/", O_PATH);
    if (fd == STDOUT_FILENO) Stdout().MarkClosed();
    if (fd == STDERR_FILENO) Stderr().MarkClosed();
  }
}

}  // namespace platform::fdio
