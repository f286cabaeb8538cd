// Length-prefixed frames over a stream, one frame per call.
//
// A frame is a 4-byte big-endian payload length followed by exactly that many
// payload bytes. Each call starts one short-lived watcher task: when the
// context ends before the I/O does, the watcher sets the stream's write
// deadline (SendMsg) or read deadline (ReceiveMsg) to now, so the blocked
// call fails at once with a time-out error. The watcher has always ended
// before the call returns. Calls on one stream are made one after another by
// one task.
#ifndef OMBRIX_FRAMEDIO_FRAMEDIO_H_
#define OMBRIX_FRAMEDIO_FRAMEDIO_H_

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/unixnet/conn.h"

namespace ombrix::framedio {

using platform::errors::Error;

// Writes `msg` as one frame with a single write of 4 + n bytes. Returns the
// stream's write error unchanged (a time-out error when the context ended
// first); logs nothing.
Error SendMsg(const platform::context::Context& ctx,
              platform::unixnet::Stream& conn, std::span<const std::uint8_t> msg);

// Reads one frame and returns its payload. A frame that announces more than
// `maxMsgSize` bytes is refused before anything is allocated or read, with
// the error "message is larger than the limit"; other failures return the
// stream's read error unchanged (ErrEOF() when the stream ends early). Each
// failure is logged once at error level.
std::expected<std::vector<std::uint8_t>, Error> ReceiveMsg(
    const platform::context::Context& ctx, platform::unixnet::Stream& conn,
    std::int64_t maxMsgSize);

// Fills `buf` completely from `reader`. A read that fails with the bare
// "interrupted system call" error (EINTR, not wrapped) is repeated at the same
// position; any other error is returned unchanged.
Error readExact(platform::unixnet::Reader& reader, std::span<std::uint8_t> buf);

}  // namespace ombrix::framedio

#endif  // OMBRIX_FRAMEDIO_FRAMEDIO_H_
