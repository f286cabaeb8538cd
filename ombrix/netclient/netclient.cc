/*
 * Implements the one-shot request. IssueRequest first dials a Unix socket under the caller's
 * context. Inside a lambda it then marshals the message, sends it as one frame and receives one
 * reply frame through framedio, mapping each failure to one transport error. Because the lambda
 * returns instead of leaving the function, every path after a successful dial reaches the single
 * closeConnection call.
 */
#include "ombrix/netclient/netclient.h"

#include <utility>

#include "ombrix/framedio/framedio.h"
#include "ombrix/logger/logger.h"
#include "platform/log/log.h"
#include "platform/protowire/codec.h"
#include "platform/protowire/registry.h"
#include "platform/unixnet/conn.h"

namespace ombrix::netclient {
namespace {

using platform::errors::Error;
using platform::log::Err;
using Result = std::expected<std::vector<std::uint8_t>, Error>;

// A failed close changes nothing of the call's result.
void closeConnection(platform::unixnet::Conn& conn,
                     const platform::log::Logger& logger) {
  // A close failure is logged only at debug level and never replaces the result the request
  // already produced.
  if (Error err = conn.Close()) {
    logger.Debug("Failed to close connection", {Err(err)});
  }
}

}  // namespace

Handle New(std::string addr) { return Handle{std::move(addr), "unix"}; }

Result Handle::IssueRequest(const platform::context::Context& ctx,
                            const platform::protowire::Message& msg) const {
  const platform::log::Logger logger = ombrix::logger::GetContextLogger(ctx);

  auto dialed = platform::unixnet::Dial(ctx, network, addr);
  if (!dialed) {
    logger.Error("Failed to connect to netserver",
                 {platform::log::String("address", addr), Err(dialed.error())});
    // The failure itself is not examined: once the deadline has passed,
    // every failed attempt counts as a time-out.
    if (ctx.Err() == platform::context::ErrDeadlineExceeded()) {
      return std::unexpected(ErrRequestTimedOut());
    }
    return std::unexpected(ErrAgentUnreachable());
  }
  // conn refers into `dialed`, which lives until the function returns, so it stays valid through
  // the lambda and the close.
  platform::unixnet::Conn& conn = **dialed;

  Result result = [&]() -> Result {
    auto encoded = platform::protowire::Marshal(msg);
    if (!encoded) {
      // Only the type's name: the message itself can hold a password.
      logger.Error("Failed to proto-marshal netclient request",
                   {platform::log::String(
                        "request", std::string(platform::protowire::MessageName(msg))),
                    Err(encoded.error())});
      return std::unexpected(ErrSerializationFailure());
    }
    if (Error err = ombrix::framedio::SendMsg(ctx, conn, *encoded)) {
      logger.Error("Failed to send netclient request", {Err(err)});
      return std::unexpected(ErrIO());
    }
    // Passing MaxReplySize lets framedio refuse an announced length above 1048576 before reading
    // any payload. The oversize test, for example, sees 1048577 refused.
    auto reply = ombrix::framedio::ReceiveMsg(ctx, conn, MaxReplySize);
    if (!reply) {
      logger.Error("Failed to receive netclient response", {Err(reply.error())});
      // Only a receive time-out becomes ErrRequestTimedOut; EOF, a reset or an oversized reply all
      // become ErrIO. A send failure above is ErrIO even when the deadline caused it.
      return std::unexpected(reply.error().IsTimeout() ? ErrRequestTimedOut()
                                                       : ErrIO());
    }
    return std::move(*reply);
  }();
  // Reached on success and on every failure inside the lambda, so each connection that was dialed
  // is closed once before the result is returned.
  closeConnection(conn, logger);
  return result;
}

}  // namespace ombrix::netclient
