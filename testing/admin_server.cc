/*
 * Implements the scripted test peer. Start builds the server and Listen binds it; a thread then
 * runs Run, which loops AcceptOne, NextBehavior and Serve and appends each ConnectionRecord under
 * mu_, notifying changed_ for the waiting test threads. The serving thread's polls also watch
 * wake_fd_, and its blocking recv and send calls end when Stop shuts down active_fd_. Stop writes
 * the eventfd, joins the thread, then removes the socket file and folder. mu_ guards the script,
 * the records, the counts and the flags shared with test threads; stop_mu_ only serialises Stop.
 */
#include "testing/admin_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "testing/canned_reply.h"

namespace testing_peer {
namespace {

namespace errors = platform::errors;

// What a bounded read ended with.
struct ReadResult {
  bool complete = false;
  int error = 0;  // errno when a read failed; 0 at EOF or when complete
};

// Appends exactly `want` bytes from `fd` to `out`, unless the stream ends or
// fails first. With MSG_PEEK (and SO_PEEK_OFF set) it reads without
// consuming.
ReadResult ReadExact(int fd, int flags, std::size_t want, std::string* out) {
  // The buffer grows to its full size up front and recv writes straight into it; the string is
  // trimmed back to the bytes actually received. recv returning 0 means EOF and leaves error at 0.
  // Under MSG_PEEK with SO_PEEK_OFF, each peek advances the offset, so partial peeks still walk
  // forward: for want 4, returns of 1 then 3 complete it.
  const std::size_t start = out->size();
  out->resize(start + want);
  std::size_t got = 0;
  ReadResult result;
  while (got < want) {
    const ssize_t n = recv(fd, out->data() + start + got, want - got, flags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) result.error = errno;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  out->resize(start + got);
  result.complete = got == want;
  return result;
}

void ReadRequest(int fd, int flags, std::uint32_t max_request,
                 ConnectionRecord* record) {
  // Serve passes a fresh record, so request is empty here. Because an incomplete read trims it, an
  // empty request means not one header byte came (kNone).
  const ReadResult header = ReadExact(fd, flags, 4, &record->request);
  if (!header.complete) {
    record->read_errno = header.error;
    record->request_state = record->request.empty() ? RequestState::kNone
                                                    : RequestState::kPartial;
    return;
  }
  const auto* h = reinterpret_cast<const unsigned char*>(record->request.data());
  // The length is big-endian: header bytes 00 00 01 00 give 256.
  const std::uint32_t length = std::uint32_t{h[0]} << 24 |
                               std::uint32_t{h[1]} << 16 |
                               std::uint32_t{h[2]} << 8 | std::uint32_t{h[3]};
  // The payload stays unread and read_errno stays 0; request holds only the header.
  if (length > max_request) {
    record->request_state = RequestState::kOversize;
    return;
  }
  // A length of 0 skips the loop and counts as complete.
  const ReadResult payload = ReadExact(fd, flags, length, &record->request);
  record->read_errno = payload.error;
  record->request_state =
      payload.complete ? RequestState::kComplete : RequestState::kPartial;
}

// MSG_NOSIGNAL makes a gone client show up as EPIPE in send_errno instead of raising SIGPIPE.
void SendAll(int fd, std::string_view answer, ConnectionRecord* record) {
  std::size_t sent = 0;
  while (sent < answer.size()) {
    const ssize_t n =
        send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      record->send_errno = errno;
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  // Only the prefix that actually went out is recorded, so a failed send shows how far it got.
  record->sent.assign(answer.substr(0, sent));
}

}  // namespace

Behavior Behavior::Reply(std::string_view payload) {
  Behavior b;
  b.answer = Frame(payload);
  return b;
}

Behavior Behavior::Raw(std::string bytes) {
  Behavior b;
  b.answer = std::move(bytes);
  return b;
}

Behavior Behavior::Canned() {
  Behavior b;
  b.canned = true;
  return b;
}

// A default Behavior reads the request, has an empty answer and ends with kClose.
Behavior Behavior::CloseWithoutReply() { return Behavior(); }

Behavior Behavior::CloseAfter(std::size_t n, std::string_view payload) {
  Behavior b = Reply(payload);
  // The limit counts from the start of the frame, header included: n = 2 sends half the header.
  b.answer_limit = n;
  return b;
}

Behavior Behavior::Reset() { return Behavior().Ending(End::kReset); }

Behavior Behavior::NeverAnswer() { return Behavior().Ending(End::kHold); }

Behavior Behavior::Oversize(std::uint32_t announced) {
  Behavior b;
  b.answer = FrameHeader(announced) + std::string(16, '\x5A');
  b.end = End::kHold;
  return b;
}

Behavior Behavior::Trailing(std::string_view payload, std::string_view extra) {
  Behavior b = Reply(payload);
  b.answer.append(extra);
  b.end = End::kHold;
  return b;
}

Behavior Behavior::NoRead() {
  Behavior b;
  b.read_request = false;
  b.end = End::kHold;
  return b;
}

// Both modifiers copy *this, so they chain onto a factory, as in Reply(p).Delayed(d).Ending(e).
Behavior Behavior::Delayed(std::chrono::milliseconds d) const {
  Behavior b = *this;
  b.delay = d;
  return b;
}

Behavior Behavior::Ending(End e) const {
  Behavior b = *this;
  b.end = e;
  return b;
}

AdminServer::AdminServer(Options options)
    : options_(std::move(options)), default_behavior_(Behavior::Canned()) {}

AdminServer::~AdminServer() { Stop(); }

std::expected<std::unique_ptr<AdminServer>, platform::errors::Error>
AdminServer::Start(Options options) {
  // The constructor is private, hence new. If Listen fails, destroying the unique_ptr runs Stop,
  // which closes and removes whatever Listen had made so far; no thread has started, so the join
  // is skipped.
  std::unique_ptr<AdminServer> server(new AdminServer(std::move(options)));
  if (errors::Error err = server->Listen()) return std::unexpected(err);
  // With accept off no thread runs, so finished_ is set only by Stop, and the waits return only on
  // their limit or at Stop.
  if (server->options_.accept) {
    server->thread_ = std::thread(&AdminServer::Run, server.get());
  }
  return server;
}

errors::Error AdminServer::Listen() {
  path_ = options_.socket_path;
  if (path_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") +
                      "/pellucor-peer-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
      return errors::NewOpError("mkdtemp", "unix", dir,
                                errors::FromErrno(errno));
    }
    made_dir_ = dir;
    path_ = dir + "/admin.sock";
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL; addr was zeroed, so copying the bytes alone
  // leaves it terminated.
  if (path_.size() >= sizeof addr.sun_path) {
    return errors::New("socket path too long: " + path_);
  }
  path_.copy(addr.sun_path, path_.size());

  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    return errors::NewOpError("eventfd", "unix", "", errors::FromErrno(errno));
  }
  // Non-blocking, so an accept after poll cannot hang on a client that has
  // already gone.
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) {
    return errors::NewOpError("socket", "unix", path_,
                              errors::FromErrno(errno));
  }
  if (bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) !=
      0) {
    return errors::NewOpError("bind", "unix", path_, errors::FromErrno(errno));
  }
  // bound_ is set only once bind succeeded, so Stop unlinks a socket file only when this server
  // created it.
  bound_ = true;
  if (listen(listen_fd_, options_.backlog) != 0) {
    return errors::NewOpError("listen", "unix", path_,
                              errors::FromErrno(errno));
  }
  return {};
}

void AdminServer::Script(Behavior behavior) {
  std::lock_guard lock(mu_);
  script_.push_back(std::move(behavior));
}

void AdminServer::SetDefault(Behavior behavior) {
  std::lock_guard lock(mu_);
  default_behavior_ = std::move(behavior);
}

std::optional<ConnectionRecord> AdminServer::WaitForConnection(
    std::size_t index, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // finished_ ends the wait early; the index is tested again afterwards, since the record may have
  // arrived just before the thread ended.
  changed_.wait_for(lock, limit,
                    [&] { return records_.size() > index || finished_; });
  if (records_.size() > index) return records_[index];
  return std::nullopt;
}

bool AdminServer::WaitForAccepted(std::size_t count,
                                  std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // The result is the predicate itself, so a server that finished short of count reports false.
  return changed_.wait_for(lock, limit,
                           [&] { return accepted_ >= count || finished_; }) &&
         accepted_ >= count;
}

std::vector<ConnectionRecord> AdminServer::Connections() const {
  std::lock_guard lock(mu_);
  return records_;
}

void AdminServer::Stop() {
  // A second caller waits until the first Stop has finished, then returns at once.
  std::lock_guard stop_lock(stop_mu_);
  if (stopped_) return;
  stopped_ = true;
  {
    std::lock_guard lock(mu_);
    // Setting stopping_ under mu_, where AcceptOne publishes active_fd_, means a just-accepted
    // connection is either shut down here or dropped by AcceptOne.
    stopping_ = true;
    // Wakes a read or write blocked on the connection in hand.
    if (active_fd_ >= 0) shutdown(active_fd_, SHUT_RDWR);
  }
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of overflow; it stays readable,
    // so every later poll of the serving thread wakes too.
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
  }
  // The join comes before the closes, so the serving thread never polls a descriptor that is
  // already closed.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
  listen_fd_ = wake_fd_ = -1;
  if (bound_) unlink(path_.c_str());
  if (!made_dir_.empty()) rmdir(made_dir_.c_str());
  {
    std::lock_guard lock(mu_);
    // This also covers a server that never started a thread, where Run never sets finished_.
    finished_ = true;
  }
  changed_.notify_all();
}

void AdminServer::Run() {
  // With max_connections 2, two connections are served and then the thread sets finished_ and
  // ends.
  for (std::size_t served = 0;
       options_.max_connections == 0 || served < options_.max_connections;
       ++served) {
    const int fd = AcceptOne();
    if (fd < 0) break;
    ConnectionRecord record = Serve(fd, NextBehavior());
    {
      std::lock_guard lock(mu_);
      // active_fd_ is cleared and the fd closed under mu_, so Stop never shuts down a descriptor
      // that is already closed or reused.
      record.stopped = stopping_;
      active_fd_ = -1;
      close(fd);
      records_.push_back(std::move(record));
    }
    changed_.notify_all();
  }
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  changed_.notify_all();
}

int AdminServer::AcceptOne() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // The wake event wins even when a connection is pending at the same time.
    if (fds[1].revents != 0) return -1;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // The listening socket is non-blocking, so a client that left between poll and accept yields
      // EAGAIN or ECONNABORTED and the loop polls again.
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      return -1;
    }
    {
      std::lock_guard lock(mu_);
      // Stop may have run between poll and accept; the connection is then closed unserved and not
      // counted.
      if (stopping_) {
        close(fd);
        return -1;
      }
      active_fd_ = fd;
      ++accepted_;
    }
    changed_.notify_all();
    return fd;
  }
}

Behavior AdminServer::NextBehavior() {
  std::lock_guard lock(mu_);
  // The default is copied, so it keeps applying; queued behaviors are consumed front first.
  if (script_.empty()) return default_behavior_;
  Behavior next = std::move(script_.front());
  script_.pop_front();
  return next;
}

ConnectionRecord AdminServer::Serve(int fd, const Behavior& behavior) {
  ConnectionRecord record;
  const bool reset = behavior.end == Behavior::End::kReset;
  int read_flags = 0;
  if (reset) {
    // A peek offset makes successive MSG_PEEK reads walk forward through the
    // queue, so the request is read in full yet stays unconsumed.
    const int offset = 0;
    if (setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset) == 0) {
      // If SO_PEEK_OFF cannot be set, the flags stay 0 and the request is read normally.
      read_flags = MSG_PEEK;
    }
  }
  if (behavior.read_request) {
    ReadRequest(fd, read_flags, options_.max_request, &record);
  } else {
    record.request_state = RequestState::kNotRead;
  }

  // kNone, kPartial and kOversize skip the answer and go straight to closing.
  const bool go_on = record.request_state == RequestState::kComplete ||
                     record.request_state == RequestState::kNotRead;
  if (go_on && Pause(behavior.delay)) {
    std::string answer =
        behavior.canned ? Frame(CannedReplyFor(record.payload()))
                        : behavior.answer;
    // With the default npos limit the whole answer is sent.
    answer.resize(std::min(answer.size(), behavior.answer_limit));
    SendAll(fd, answer, &record);
    // Hold and Drain only follow a send that fully succeeded; a failed send ends the connection at
    // once.
    if (behavior.end == Behavior::End::kHold && record.send_errno == 0) {
      Hold(fd);
    }
    if (behavior.end == Behavior::End::kDrain && record.send_errno == 0) {
      Drain(fd, &record);
    }
  }
  if (reset) {
    // Linger 0 makes the close in Run abort the connection instead of closing it in order.
    const linger abort{.l_onoff = 1, .l_linger = 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  return record;
}

// ceil keeps the wait from ending before the deadline. The remaining time is clamped to 2^30 ms so
// it fits poll's int timeout. The loop returns true only after a poll that timed out with 0 ms
// left: a delay of 0 polls once with timeout 0 and returns true. A readable wake_fd_ returns
// false.
bool AdminServer::Pause(std::chrono::milliseconds delay) {
  using std::chrono::milliseconds;
  // Capped so that the sum cannot overflow the clock.
  const auto until = std::chrono::steady_clock::now() +
                     std::min<milliseconds>(delay, std::chrono::hours(24 * 365));
  for (;;) {
    const milliseconds left = std::clamp(
        std::chrono::ceil<milliseconds>(until - std::chrono::steady_clock::now()),
        milliseconds(0), milliseconds(1 << 30));
    pollfd wake = {wake_fd_, POLLIN, 0};
    const int n = poll(&wake, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n != 0) return false;  // stopping (or poll failed: give up quietly)
    if (left.count() == 0) return true;
  }
}

void AdminServer::Hold(int fd) {
  // POLLRDHUP alone (no POLLIN), so request bytes left unread (NoRead) do
  // not count as activity; only the client's close does.
  pollfd fds[2] = {{fd, POLLRDHUP, 0}, {wake_fd_, POLLIN, 0}};
  // Any event ends the wait: peer hang-up, an error or HUP that poll always reports, or the wake
  // event. EINTR alone loops.
  while (poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
}

void AdminServer::Drain(int fd, ConnectionRecord* record) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake event is checked before reading, so stopping wins over pending client data.
    if (fds[1].revents != 0) return;  // stopping
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      record->after_request.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

}  // namespace testing_peer
