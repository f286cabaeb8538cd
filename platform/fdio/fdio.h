// Writing to and reading from file descriptors that a parent may hand down
// in any state: closed, full, non-blocking, or with their reader gone.
//
// Every writer of the tree (the JSON output, help and usage texts, parser
// errors, the "Error:" line, the password prompt, log entries) goes through
// WriteAll, so each writes everything or reports why it could not: it goes
// on after short writes, retries after EINTR and, after EAGAIN (a descriptor
// left non-blocking), waits with poll(2) until the descriptor takes more.
//
// Nothing here raises or blocks SIGPIPE: a program that must survive a
// reader that has gone ignores the signal itself, and then sees EPIPE.
#ifndef PLATFORM_FDIO_FDIO_H_
#define PLATFORM_FDIO_FDIO_H_

#include <cstddef>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace platform::fdio {

// Writes all of `data` to `fd` as described above. Returns the errno error
// of the first failure (bytes written before it stay written), or no error.
errors::Error WriteAll(int fd, std::string_view data);

// Reads at most `size` bytes from `fd` into `buf`, retrying after EINTR and
// waiting with poll(2) after EAGAIN, so a non-blocking descriptor reads like
// a blocking one. Returns the count read (0 only at the end of the input)
// or the errno error of the failure.
std::expected<std::size_t, errors::Error> Read(int fd, void* buf,
                                               std::size_t size);

// Owns one file descriptor and closes it when it goes, so no early return
// can leak it. -1 holds nothing.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void Reset(int fd = -1);
  // Gives the descriptor up to the caller without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A byte sink. Write hands over all of `data` or reports why it could not.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual errors::Error Write(std::string_view data) = 0;
};

// Writes to a file descriptor it does not own, with WriteAll. A lock keeps
// Writes from different threads whole. The first failure is kept, so a
// caller that wrote several texts can ask at the end whether all went out.
class FdWriter : public Writer {
 public:
  // `name`, when given, names the descriptor in errors: they are
  // errors::PathError values, "write <name>: <reason>", wrapping the errno
  // error; without a name the errno error comes alone.
  explicit FdWriter(int fd, std::string name = {})
      : fd_(fd), name_(std::move(name)) {}
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  errors::Error Write(std::string_view data) override;

  // The first failure of any Write so far, or no error.
  errors::Error FirstError() const;

  // From now on every Write fails as a write to a closed descriptor does
  // (EBADF), whatever the descriptor number now refers to.
  void MarkClosed();

 private:
  const int fd_;
  const std::string name_;
  mutable std::mutex mu_;
  bool closed_ = false;
  errors::Error first_error_;
};

// Collects everything written, for tests and for callers that post-process.
class StringWriter : public Writer {
 public:
  errors::Error Write(std::string_view data) override {
    text_.append(data);
    return {};
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The process's standard output and standard error (descriptors 1 and 2),
// named "/dev/stdout" and "/dev/stderr" in error texts. One writer each for
// the whole process, so entries from several threads stay whole.
FdWriter& Stdout();
FdWriter& Stderr();

// Makes sure descriptors 0, 1 and 2 are open, opening /dev/null in place of
// each one that is closed, so no file or socket the program opens later can
// take a standard descriptor and receive text meant for it. Stdout() and
// Stderr() then fail every Write for a descriptor that was closed (see
// MarkClosed): output that has nowhere to go is not reported as written.
// Call first thing in main, before anything opens a descriptor.
void SanitizeStandardDescriptors();

}  // namespace platform::fdio

#endif  // PLATFORM_FDIO_FDIO_H_
