/*
 * Splits an address at its last colon into host and port views over the caller's buffer, so both
 * stay valid only while that storage lives; AddrError prefixes each reason with the input unless
 * the input is empty.
 */
#include "platform/netaddr/hostport.h"

namespace platform::netaddr {
namespace {

std::unexpected<platform::errors::Error> AddrError(std::string_view hostport,
                                                  std::string_view reason) {
  std::string text;
  if (!hostport.empty()) {
    text.append("address ").append(hostport).append(": ");
  }
  text.append(reason);
  return std::unexpected(platform::errors::New(std::move(text)));
}

}  // namespace

std::expected<std::pair<std::string_view, std::string_view>,
              platform::errors::Error>
SplitHostPort(std::string_view hostport) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  const std::size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return AddrError(hostport, kMissingPort);

  std::string_view host;
  std::size_t open_from = 0, close_from = 0;  // where stray brackets are sought
  // front() needs a non-empty input, which the colon found above ensures.
  if (hostport.front() == '[') {
    const std::size_t end = hostport.find(']');
    if (end == std::string_view::npos) {
      return AddrError(hostport, "missing ']' in address");
    }
    if (end + 1 == hostport.size()) return AddrError(hostport, kMissingPort);
    // The last colon must follow ']' directly: in "[::1]::1" the byte after ']' is a colon but not
    // the last one (too many colons); in "[::1]x:1" it is 'x' (missing port).
    if (end + 1 != colon) {
      return AddrError(hostport,
                       hostport[end + 1] == ':' ? kTooManyColons : kMissingPort);
    }
    host = hostport.substr(1, end - 1);
    open_from = 1;
    close_from = end + 1;
  } else {
    host = hostport.substr(0, colon);
    // "::1" splits at index 2, leaving host ":", which still holds a colon.
    if (host.find(':') != std::string_view::npos) {
      return AddrError(hostport, kTooManyColons);
    }
  }
  // With brackets, '[' is sought after the opening one and ']' after the closing one; without
  // brackets, both are sought anywhere.
  if (hostport.find('[', open_from) != std::string_view::npos) {
    return AddrError(hostport, "unexpected '[' in address");
  }
  if (hostport.find(']', close_from) != std::string_view::npos) {
    return AddrError(hostport, "unexpected ']' in address");
  }
  return std::pair{host, hostport.substr(colon + 1)};
}

}  // namespace platform::netaddr
