// A scriptable stand-in for the admin server, for tests.
//
// AdminServer listens on a Unix-domain stream socket and serves connections
// one after another on a thread of its own. For each connection it reads one
// request frame with bounded reads, records the exact bytes it received, and
// then plays one Behavior: the next one queued with Script(), or the default
// (SetDefault(); at first Behavior::Canned()). Tests script what the client
// meets on the wire (a reply, a raw answer, an early close, a reset, silence,
// an oversize header, trailing bytes, a delay) and inspect afterwards what the
// client sent, without sleeping: WaitForConnection blocks, with a time limit,
// until a given connection has been dealt with.
//
// The server shares no code with the tool's client side: it is the client's
// peer in tests, so it must not inherit the client's mistakes.
//
// Every public member may be called from any thread. Stop() (and the
// destructor) never hangs: it wakes the serving thread wherever it waits or
// blocks, joins it and removes the socket file and, when the server made one,
// its temporary folder.
#ifndef TESTING_ADMIN_SERVER_H_
#define TESTING_ADMIN_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/errors/errors.h"
#include "testing/peer_wire.h"

namespace testing_peer {

// What the server does with one connection, in this order: read the request
// frame (unless read_request is false), wait `delay`, write the first
// `answer_limit` bytes of the answer, then end as `end` says. When the
// request does not arrive whole (the client closed early, or the header
// announced more than the server accepts), the server skips the rest and
// closes at once.
struct Behavior {
  enum class End {
    // Close the connection: the client reads what was sent, then EOF.
    kClose,
    // Abort the connection: the client reads what was sent, then fails with
    // ECONNRESET. A Unix socket reports a reset only when its owner closes it
    // with received data still unread, so under kReset the request is peeked
    // at (and recorded) but left unconsumed; SO_LINGER is set to 0 as well.
    kReset,
    // Keep the connection open until the client closes it or the server
    // stops.
    kHold,
    // Like kHold, but read everything the client sends meanwhile and record
    // it (ConnectionRecord::after_request).
    kDrain,
  };

  bool read_request = true;
  std::chrono::milliseconds delay{0};
  // Answer with the canned reply for the request's type (CannedReplyFor, in a
  // frame) instead of `answer`.
  bool canned = false;
  // The exact bytes to write, frame header included.
  std::string answer;
  std::size_t answer_limit = std::string::npos;
  End end = End::kClose;

  // `payload` in a frame, then close.
  static Behavior Reply(std::string_view payload);
  // `bytes` exactly as given (a header of the test's own making), then close.
  static Behavior Raw(std::string bytes);
  // The canned reply for the request's type, then close.
  static Behavior Canned();
  // Read the request, answer nothing, close.
  static Behavior CloseWithoutReply();
  // The first `n` bytes of `payload` in a frame, then close.
  static Behavior CloseAfter(std::size_t n, std::string_view payload);
  // Read the request, answer nothing, reset.
  static Behavior Reset();
  // Read the request and never answer; hold the connection.
  static Behavior NeverAnswer();
  // A header announcing `announced` bytes, then 16 bytes of that payload;
  // hold the connection, so a client that tried to read the payload would
  // wait instead of failing.
  static Behavior Oversize(std::uint32_t announced = kMaxFramePayload + 1);
  // `payload` in a frame followed by `extra`; hold the connection.
  static Behavior Trailing(std::string_view payload, std::string_view extra);
  // Do not read the request at all (its bytes stay in the socket, so a large
  // one blocks the client's write); hold the connection.
  static Behavior NoRead();

  // This behavior with `delay` set to `d`.
  Behavior Delayed(std::chrono::milliseconds d) const;
  // This behavior with `end` set to `e`.
  Behavior Ending(End e) const;
};

// How much of a request frame arrived.
enum class RequestState {
  kComplete,  // header and the whole announced payload
  kNone,      // the connection ended before any byte
  kPartial,   // the connection ended inside the frame
  kOversize,  // the header announced more than the limit; the payload was
              // left unread and the connection closed
  kNotRead,   // the behavior did not read
};

// What happened on one connection.
struct ConnectionRecord {
  RequestState request_state = RequestState::kNone;
  // The bytes received, header included, exactly as they came (for
  // kOversize the header alone).
  std::string request;
  // errno of the read that failed (ECONNRESET, ...); 0 when the request was
  // read whole or ended by EOF.
  int read_errno = 0;
  // Under End::kDrain: every byte the client sent after the request frame
  // until it closed the connection.
  std::string after_request;
  // The answer bytes that were written.
  std::string sent;
  // errno of the write that failed (EPIPE, ...); 0 when the whole answer
  // went out or there was none.
  int send_errno = 0;
  // True when Stop() cut the connection short, false when the behavior or
  // the client ended it.
  bool stopped = false;

  // The request's payload: the bytes after the 4-byte header.
  std::string_view payload() const {
    return request.size() > 4 ? std::string_view(request).substr(4)
                              : std::string_view();
  }
};

class AdminServer {
 public:
  struct Options {
    // Where to listen. Empty: a socket "admin.sock" in a new folder under
    // $TMPDIR (or /tmp), removed with the socket at Stop. A given path must
    // not exist yet.
    std::string socket_path;
    // False: listen but never accept, so clients connect into the backlog
    // and wait there until the server stops.
    bool accept = true;
    int backlog = 8;
    // The largest request payload read; a header announcing more ends the
    // connection (RequestState::kOversize).
    std::uint32_t max_request = kMaxFramePayload;
    // Stop accepting after this many connections; 0: no limit.
    std::size_t max_connections = 0;
  };

  // Binds, listens and starts the serving thread. Fails when the socket
  // cannot be made (path too long, already there, folder missing, ...).
  static std::expected<std::unique_ptr<AdminServer>, platform::errors::Error>
  Start(Options options);
  static std::expected<std::unique_ptr<AdminServer>, platform::errors::Error>
  Start() {
    return Start(Options());
  }

  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;
  ~AdminServer();  // Stop()

  // The socket path that clients connect to.
  const std::string& path() const { return path_; }

  // Queues `behavior` for the next connection that has none yet; queued
  // behaviors are used in order, one per connection.
  void Script(Behavior behavior);
  // The behavior for connections when the queue is empty.
  void SetDefault(Behavior behavior);

  // Blocks until connection `index` (0 for the first accepted) has been dealt
  // with and returns its record; none when `limit` passes first or the server
  // stops serving (Stop, or max_connections) without reaching it.
  std::optional<ConnectionRecord> WaitForConnection(
      std::size_t index, std::chrono::milliseconds limit);
  // Blocks until at least `count` connections have been accepted (the last
  // of them may still be in hand); false when `limit` passes first or the
  // server stops short of it.
  bool WaitForAccepted(std::size_t count, std::chrono::milliseconds limit);
  // The records of the connections dealt with so far, in accept order.
  std::vector<ConnectionRecord> Connections() const;

  // Stops serving: wakes and joins the thread, ends the connection in hand
  // (its record says stopped), closes the listening socket (clients waiting
  // in the backlog see a reset) and removes the socket file and any folder
  // made for it. Idempotent.
  void Stop();

 private:
  explicit AdminServer(Options options);
  platform::errors::Error Listen();
  void Run();
  int AcceptOne();
  Behavior NextBehavior();
  ConnectionRecord Serve(int fd, const Behavior& behavior);
  // Waits `delay` unless the server stops first; false when it stopped.
  bool Pause(std::chrono::milliseconds delay);
  // Waits until the client closes `fd` or the server stops.
  void Hold(int fd);
  // Reads and records what the client sends until it closes `fd` or the
  // server stops.
  void Drain(int fd, ConnectionRecord* record);

  const Options options_;
  std::string path_;
  std::string made_dir_;  // the folder made for the socket, if any
  bool bound_ = false;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd made readable by Stop
  std::thread thread_;

  std::mutex stop_mu_;  // serialises Stop
  bool stopped_ = false;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Behavior> script_;
  Behavior default_behavior_;
  std::vector<ConnectionRecord> records_;
  std::size_t accepted_ = 0;
  int active_fd_ = -1;    // the connection in hand, so Stop can shut it down
  bool stopping_ = false;
  bool finished_ = false;  // the serving thread has ended
};

}  // namespace testing_peer

#endif  // TESTING_ADMIN_SERVER_H_
