// The one-shot request/reply transport to the admin server.
//
// A Handle names the admin server's socket and holds no connection. Each
// IssueRequest dials anew, encodes the message, sends it as one frame,
// receives one reply frame of at most MaxReplySize bytes, closes the
// connection and hands back the reply's payload undecoded. The context alone
// bounds the dial, the send and the receive. Every failure is logged once
// here and comes back as exactly one of the four transport errors
// (errors.h), recognised by identity.
#ifndef OMBRIX_NETCLIENT_NETCLIENT_H_
#define OMBRIX_NETCLIENT_NETCLIENT_H_

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "ombrix/netclient/errors.h"
#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/protowire/message.h"

namespace ombrix::netclient {

// The largest reply payload accepted: 1 MiB. A reply announcing more is
// refused before any payload byte is read.
inline constexpr std::int64_t MaxReplySize = 1048576;

struct Handle {
  std::string addr;     // the socket path
  std::string network;  // always "unix"

  // Carries `msg` to the server and returns the reply's payload (0 to
  // MaxReplySize bytes, owned by the caller), or one of ErrRequestTimedOut,
  // ErrAgentUnreachable, ErrIO, ErrSerializationFailure. Never retries; the
  // connection is closed before it returns.
  std::expected<std::vector<std::uint8_t>, platform::errors::Error>
  IssueRequest(const platform::context::Context& ctx,
               const platform::protowire::Message& msg) const;
};

// A Handle for the socket at `addr` (any text; a bad path shows only when a
// call connects).
Handle New(std::string addr);

}  // namespace ombrix::netclient

#endif  // OMBRIX_NETCLIENT_NETCLIENT_H_
