/*
 * Sends and receives length-prefixed frames over a stream, with one watcher thread per call that
 * turns the end of the caller's context into an I/O time-out. SendMsg and ReceiveMsg each build a
 * Watcher before touching the stream. Its thread blocks until either the Watcher's done signal or
 * the context's signal fires; if the context's fires, it moves the stream's deadline for that
 * direction to now. Stopping closes done, waits for finished and joins, so no watcher thread
 * outlives the call or the context, stream and logger it borrows.
 */
#include "ombrix/framedio/framedio.h"

#include <cerrno>
#include <thread>
#include <utility>

#include "ombrix/logger/logger.h"
#include "platform/log/log.h"

namespace ombrix::framedio {
namespace {

using platform::context::Clock;
using platform::context::Context;
using platform::context::Signal;
using platform::unixnet::Stream;

enum class Direction { kWrite, kRead };

// Waits for the context's end or for `done`, whichever comes first. On the
// context's end it pulls the stream's deadline for its direction to now, so
// the I/O blocked on the caller's side returns at once. Always closes
// `finished` last.
void deadlineWatcher(Direction direction, const Context& ctx, Stream& conn,
                     const platform::log::Logger* read_logger,
                     const Signal& done, const Signal& finished) {
  const Signal* ctx_done = ctx.Done();
  // WaitFirst reports the signal that fired by its position, and 1 is the context's. When
  // stopWatcher closed done first, the deadline is left alone.
  if (Signal::WaitFirst(done, ctx_done) == 1) {
    // Only the blocked direction's deadline moves. The write path logs through the context's
    // logger because SendMsg passes no logger, while the read path dereferences the logger
    // ReceiveMsg passes.
    if (direction == Direction::kWrite) {
      if (Error err = conn.SetWriteDeadline(Clock::now())) {
        ombrix::logger::GetContextLogger(ctx).Error(
            "Failed to re-set deadline to cancel current write",
            {platform::log::Err(err)});
      }
    } else {
      if (Error err = conn.SetReadDeadline(Clock::now())) {
        read_logger->Error("Failed to re-set deadline to cancel current read",
                           {platform::log::Err(err)});
      }
    }
  }
  finished.Close();
}

// One call's watcher: started on construction, stopped (done closed, then
// finished awaited) on every way out of the call.
class Watcher {
 public:
  Watcher(Direction direction, const Context& ctx, Stream& conn,
          const platform::log::Logger* read_logger)
      : thread_(deadlineWatcher, direction, std::cref(ctx), std::ref(conn),
                read_logger, std::cref(done_), std::cref(finished_)) {}
  ~Watcher() { stopWatcher(); }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // A second call, such as the destructor's after SendMsg's explicit call, returns at once because
  // the thread is no longer joinable.
  void stopWatcher() {
    if (!thread_.joinable()) return;
    done_.Close();
    finished_.Wait();
    thread_.join();
  }

 private:
  Signal done_, finished_;
  std::thread thread_;  // last: starts once the signals exist
};

}  // namespace

Error readExact(platform::unixnet::Reader& reader, std::span<std::uint8_t> buf) {
  std::size_t n = 0;
  while (n < buf.size()) {
    auto [count, err] = reader.Read(buf.subspan(n));
    if (err) {
      // Only a bare EINTR is retried. The count that came with it is not added, so those bytes are
      // overwritten by the next read.
      if (platform::errors::BareErrno(err) == EINTR) continue;
      return err;
    }
    n += count;
  }
  return Error();
}

Error SendMsg(const Context& ctx, Stream& conn, std::span<const std::uint8_t> msg) {
  // Header and payload share one buffer so the stream sees a single Write of 4 + n bytes; a 3-byte
  // message goes out as {0,0,0,3,...}.
  std::vector<std::uint8_t> frame(4 + msg.size());
  const auto n = static_cast<std::uint32_t>(msg.size());
  frame[0] = static_cast<std::uint8_t>(n >> 24);
  frame[1] = static_cast<std::uint8_t>(n >> 16);
  frame[2] = static_cast<std::uint8_t>(n >> 8);
  frame[3] = static_cast<std::uint8_t>(n);
  std::copy(msg.begin(), msg.end(), frame.begin() + 4);

  Watcher watcher(Direction::kWrite, ctx, conn, nullptr);
  Error err = conn.Write(frame);
  // The watcher is stopped before err is returned, so it has ended by the time the caller sees the
  // result.
  watcher.stopWatcher();
  return err;
}

std::expected<std::vector<std::uint8_t>, Error> ReceiveMsg(
    const Context& ctx, Stream& conn, std::int64_t maxMsgSize) {
  // The logger is declared before the Watcher so it is destroyed after it, because the watcher
  // thread holds its address.
  const platform::log::Logger logger = ombrix::logger::GetContextLogger(ctx);
  Watcher watcher(Direction::kRead, ctx, conn, &logger);

  std::uint8_t header[4];
  if (Error err = readExact(conn, header)) {
    logger.Error("Failed to read message header", {platform::log::Err(err)});
    return std::unexpected(err);
  }
  const std::uint32_t msgSize = (std::uint32_t{header[0]} << 24) |
                                (std::uint32_t{header[1]} << 16) |
                                (std::uint32_t{header[2]} << 8) | header[3];
  // Widened to signed 64 bits to compare against the signed limit. Equal sizes pass, so a limit of
  // 16 accepts a 16-byte frame, and a negative limit refuses every frame.
  if (static_cast<std::int64_t>(msgSize) > maxMsgSize) {
    logger.Error("Message size is larger than the limit",
                 {platform::log::Uint32("msgSize", msgSize),
                  platform::log::Int64("maxMsgSize", maxMsgSize)});
    return std::unexpected(
        platform::errors::New("message is larger than the limit"));
  }
  // Allocated only after the limit check, so an oversized announcement reserves nothing and its
  // payload stays unread on the stream.
  std::vector<std::uint8_t> payload(msgSize);
  if (Error err = readExact(conn, payload)) {
    logger.Error("Failed to receive message", {platform::log::Err(err)});
    return std::unexpected(err);
  }
  return payload;
}

}  // namespace ombrix::framedio
