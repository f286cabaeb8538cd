/*
 * Parses the text form of test-server behaviors. A script is newline-separated lines, each an
 * action word, its arguments and optional delay= and end= settings, and each becomes one Behavior.
 * ParseScript splits the lines, skips blank and # lines, and prefixes errors with the one-based
 * line number. ParseBehavior separates settings from arguments, lets Action build the Behavior,
 * then applies the settings over it. Byte arguments are hex, with "-" standing for no bytes.
 */
#include "testing/behavior_script.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace testing_peer {
namespace {

namespace errors = platform::errors;

// Splits on runs of space, tab and carriage return, so CRLF lines and repeated blanks yield no
// empty words; the min handles the npos returned for the last word.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (true) {
    pos = line.find_first_not_of(" \t\r", pos);
    if (pos == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t\r", pos), line.size());
    words.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

template <class T>
std::optional<T> Number(std::string_view word) {
  T value{};
  const auto [end, ec] =
      std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::optional<std::string> Bytes(std::string_view word) {
  // A lone dash stands for empty bytes, because an empty hex argument cannot be written as a word
  // of its own.
  if (word == "-") return std::string();
  return DecodeHex(word);
}

// Quotes the offending word after the message, e.g. unknown action "explode".
errors::Error Bad(std::string_view what, std::string_view word) {
  return errors::New(std::string(what) + " \"" + std::string(word) + "\"");
}

// The action and its arguments; `args` holds the words after the action.
std::expected<Behavior, errors::Error> Action(
    std::string_view action, const std::vector<std::string_view>& args) {
  const auto wrong_arguments = [&] {
    return std::unexpected(Bad("wrong arguments for", action));
  };
  // The HEX arguments from position `first` on, decoded.
  std::vector<std::string> hex;
  // Decodes every argument from `first` on into `hex`, in order, and stops at the first bad one;
  // the callers index `hex` only after checking the argument count.
  const auto decode_from = [&](std::size_t first) -> errors::Error {
    for (std::size_t i = first; i < args.size(); ++i) {
      std::optional<std::string> bytes = Bytes(args[i]);
      if (!bytes) return Bad("bad hex", args[i]);
      hex.push_back(std::move(*bytes));
    }
    return {};
  };
  if (action == "reply" || action == "raw" || action == "trailing") {
    // trailing takes two byte arguments; reply and raw take one each.
    if (args.size() != (action == "trailing" ? 2u : 1u)) {
      return wrong_arguments();
    }
    if (errors::Error err = decode_from(0)) return std::unexpected(err);
    if (action == "reply") return Behavior::Reply(hex[0]);
    if (action == "raw") return Behavior::Raw(hex[0]);
    return Behavior::Trailing(hex[0], hex[1]);
  }
  if (action == "cut") {
    if (args.size() != 2) return wrong_arguments();
    // cut takes the byte count first, then one byte argument.
    const std::optional<std::size_t> n = Number<std::size_t>(args[0]);
    if (!n) return std::unexpected(Bad("bad count", args[0]));
    if (errors::Error err = decode_from(1)) return std::unexpected(err);
    return Behavior::CloseAfter(*n, hex[0]);
  }
  if (action == "oversize") {
    if (args.size() > 1) return wrong_arguments();
    // Without an argument Oversize uses its default length; a given length must fit 32 bits, as a
    // frame header does.
    if (args.empty()) return Behavior::Oversize();
    const std::optional<std::uint32_t> n = Number<std::uint32_t>(args[0]);
    if (!n) return std::unexpected(Bad("bad length", args[0]));
    return Behavior::Oversize(*n);
  }
  struct Simple {
    std::string_view name;
    Behavior (*make)();
  };
  // Actions that take no arguments, by name; giving any argument is an error.
  static constexpr Simple kSimple[] = {
      {"canned", &Behavior::Canned}, {"close", &Behavior::CloseWithoutReply},
      {"reset", &Behavior::Reset},   {"hang", &Behavior::NeverAnswer},
      {"noread", &Behavior::NoRead},
  };
  for (const Simple& simple : kSimple) {
    if (action != simple.name) continue;
    if (!args.empty()) return wrong_arguments();
    return simple.make();
  }
  return std::unexpected(Bad("unknown action", action));
}

}  // namespace

std::expected<Behavior, errors::Error> ParseBehavior(std::string_view line) {
  std::vector<std::string_view> words = Words(line);
  if (words.empty()) return std::unexpected(errors::New("empty behavior"));
  std::optional<std::chrono::milliseconds> delay;
  std::optional<Behavior::End> end;
  std::vector<std::string_view> args;
  // Settings may appear anywhere after the action word, and a later one overrides an earlier one;
  // any other word containing '=' is an error rather than an argument.
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word.starts_with("delay=")) {
      // delay= takes milliseconds as an unsigned 32-bit count, so delay=150 gives 150ms.
      const auto ms = Number<std::uint32_t>(word.substr(6));
      if (!ms) return std::unexpected(Bad("bad setting", word));
      delay = std::chrono::milliseconds(*ms);
    } else if (word == "end=close") {
      end = Behavior::End::kClose;
    } else if (word == "end=reset") {
      end = Behavior::End::kReset;
    } else if (word == "end=hold") {
      end = Behavior::End::kHold;
    } else if (word.find('=') != std::string_view::npos) {
      return std::unexpected(Bad("bad setting", word));
    } else {
      args.push_back(word);
    }
  }
  std::expected<Behavior, errors::Error> behavior = Action(words[0], args);
  if (!behavior) return behavior;
  // Settings are applied after the action builds its Behavior, so they override whatever delay or
  // ending the action set.
  if (delay) behavior->delay = *delay;
  if (end) behavior->end = *end;
  return behavior;
}

std::expected<std::vector<Behavior>, errors::Error> ParseScript(
    std::string_view text) {
  std::vector<Behavior> script;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t newline = text.find('\n');
    // A last line without a newline is still parsed, and text becomes empty, which ends the loop.
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view()
                                             : text.substr(newline + 1);
    const std::vector<std::string_view> words = Words(line);
    // Comments are detected on the first word, so blanks before # are allowed, and blank lines
    // still advance line_number.
    if (words.empty() || words[0].starts_with('#')) continue;
    std::expected<Behavior, errors::Error> behavior = ParseBehavior(line);
    if (!behavior) {
      return std::unexpected(errors::New("line " + std::to_string(line_number) +
                                         ": " + behavior.error().Text()));
    }
    script.push_back(std::move(*behavior));
  }
  return script;
}

}  // namespace testing_peer
