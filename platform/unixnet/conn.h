// Unix-domain stream sockets with deadlines.
//
// Dial opens one connection, bounded by the context alone: a context that has
// already ended fails at once ("dial unix <path>: i/o timeout") before any
// socket is made, an empty path fails at once as a missing address, and there
// is exactly one attempt.
//
// A Conn reads, writes whole buffers and closes. Its read and write deadlines
// may be set from another thread while a read or write is blocked: a deadline
// that has passed wakes the blocked call at once and makes it, and every later
// call in that direction, fail with an error that answers IsTimeout() and whose
// text ends in "i/o timeout". A deadline is never cleared by this layer. A
// write to a peer that has gone returns an error; it never raises SIGPIPE.
// At end of stream Read returns ErrEOF(), the fixed "EOF" value.
#ifndef PLATFORM_UNIXNET_CONN_H_
#define PLATFORM_UNIXNET_CONN_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/context/context.h"
#include "platform/errors/errors.h"

namespace platform::unixnet {

using platform::context::TimePoint;
using platform::errors::Error;

// Something to read bytes from. Read fills at most buf.size() bytes and
// returns how many, with an error when it failed or the stream ended.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual std::pair<std::size_t, Error> Read(std::span<std::uint8_t> buf) = 0;
};

// The stream that framed I/O works on: a reader that can also write a whole
// buffer and take deadlines.
class Stream : public Reader {
 public:
  // Writes all of buf; an error when not all of it was written.
  virtual Error Write(std::span<const std::uint8_t> buf) = 0;
  virtual Error SetReadDeadline(TimePoint t) = 0;
  virtual Error SetWriteDeadline(TimePoint t) = 0;
};

class Conn final : public Stream {
 public:
  // Takes ownership of a connected, non-blocking socket; `remote` names the
  // peer in error texts.
  Conn(int fd, std::string remote);
  ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  std::pair<std::size_t, Error> Read(std::span<std::uint8_t> buf) override;
  Error Write(std::span<const std::uint8_t> buf) override;
  Error SetReadDeadline(TimePoint t) override;
  Error SetWriteDeadline(TimePoint t) override;
  // Closes the socket; a second Close fails with
  // "use of closed network connection".
  Error Close();

  int fd() const { return fd_; }

 private:
  // One direction's deadline and the event descriptor that wakes a call
  // blocked in that direction when the deadline changes.
  struct Direction {
    std::atomic<std::int64_t> deadline{0};  // steady-clock ns; 0: none
    std::atomic<int> wake_fd{-1};
  };
  Error SetDeadline(Direction& dir, TimePoint t);
  // Waits until fd_ is ready for `events` or the direction's deadline
  // passes. Returns the deadline error when it has passed.
  Error WaitReady(Direction& dir, short events, const char* op);
  Error OpFailure(const char* op, Error inner) const;

  int fd_;
  bool closed_ = false;
  std::string remote_;
  Direction read_, write_;
};

// Connects to the Unix-domain stream socket at `addr`. `network` must be
// "unix".
std::expected<std::unique_ptr<Conn>, Error> Dial(
    const platform::context::Context& ctx, const std::string& network,
    const std::string& addr);

}  // namespace platform::unixnet

#endif  // PLATFORM_UNIXNET_CONN_H_
