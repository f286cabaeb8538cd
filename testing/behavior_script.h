// A text form of Behavior lists, so the test server binary can be scripted
// from a file.
//
// One behavior per line, used for successive connections; blank lines and
// lines starting with '#' are skipped. A line is an action and its
// arguments, then optional settings, separated by blanks. HEX is bytes in
// hexadecimal, or "-" for none.
//
//   reply HEX            the payload in a frame, then close
//   raw HEX              the bytes as the whole answer, then close
//   canned               the canned reply for the request's type, then close
//   close                no answer, close
//   cut N HEX            the first N bytes of the framed payload, then close
//   reset                no answer, reset
//   hang                 no answer, hold the connection
//   oversize [LENGTH]    a header announcing LENGTH (default 1048577), 16
//                        payload bytes, hold
//   trailing HEX HEX     the first in a frame, then the second; hold
//   noread               do not read the request; hold
//
// Settings: "delay=MS" (wait MS milliseconds before answering) and
// "end=close|reset|hold" (how the connection ends).
#ifndef TESTING_BEHAVIOR_SCRIPT_H_
#define TESTING_BEHAVIOR_SCRIPT_H_

#include <expected>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "testing/admin_server.h"

namespace testing_peer {

// One line (without its newline). Errors name the word at fault.
std::expected<Behavior, platform::errors::Error> ParseBehavior(
    std::string_view line);

// A whole script; errors are prefixed with "line N: ".
std::expected<std::vector<Behavior>, platform::errors::Error> ParseScript(
    std::string_view text);

}  // namespace testing_peer

#endif  // TESTING_BEHAVIOR_SCRIPT_H_
