// Splitting "host:port" network addresses.
#ifndef PLATFORM_NETADDR_HOSTPORT_H_
#define PLATFORM_NETADDR_HOSTPORT_H_

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/errors.h"

namespace platform::netaddr {

// Splits `hostport` into host and port: host, ":" and port, the host
// optionally in square brackets (for IPv6 literals). Neither part is checked
// further: both may be empty and the port need not be a number. On failure
// the error reads "address <hostport>: <reason>", or the reason alone when
// `hostport` is empty, with one of the reasons "missing port in address",
// "missing ']' in address", "too many colons in address",
// "unexpected '[' in address" and "unexpected ']' in address".
std::expected<std::pair<std::string_view, std::string_view>,
              platform::errors::Error>
SplitHostPort(std::string_view hostport);

}  // namespace platform::netaddr

#endif  // PLATFORM_NETADDR_HOSTPORT_H_
