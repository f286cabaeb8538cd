// A small JSON writer, the one JSON string escaper of the tree (the JSON
// output and the log's fields object both use it), and the two readers the
// protocol's enums need.
//
// We write our own because the output is fixed to the byte: members and
// elements each on their own line with a caller-chosen indent, "{}" for an
// object without members, and text escaped so that it is safe to embed in
// HTML (<, > and & as \u003c, \u003e, \u0026; U+2028 and U+2029 escaped;
// control characters other than \n, \r and \t as lower-case \u00XX; every
// byte that is not part of valid UTF-8 as \ufffd), while log fields keep
// those characters as they are. No packaged JSON library escapes that way.
#ifndef PLATFORM_JSON_JSON_H_
#define PLATFORM_JSON_JSON_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"

namespace platform::json {

using platform::errors::Error;

// How much AppendString escapes. Both escape the double quote and the
// backslash (\" and \\), line feed, carriage return and tab (\n, \r, \t),
// every other byte below 0x20 as lower-case \u00XX, and every byte that is
// not part of valid UTF-8 as \ufffd; everything else stands as it is, except:
enum class Escape {
  kMinimal,
  // also <, > and & (\u003c, \u003e, \u0026), and U+2028 and U+2029, so
  // the text is safe to embed in HTML and in script.
  kHTMLSafe,
};

// Appends `s` to `out` as a JSON string literal, double quotes included.
// IndentWriter escapes the HTML-safe way.
void AppendString(std::string& out, std::string_view s, Escape escape);

// Builds one JSON document. Every member of an object and every element of
// an array begins on a line of its own, indented by `indent` once per level
// of nesting; the closing bracket of a non-empty object or array stands on a
// line of its own at the indentation of its opening line. An object or array
// without entries is written "{}" or "[]". Members are written as the quoted
// name, ": " and the value. No line break follows the document.
//
// Calls must form one well-nested value: Key only directly inside an object
// and before each of its values. The writer does not check this.
class IndentWriter {
 public:
  explicit IndentWriter(std::string indent) : indent_(std::move(indent)) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The name of the next member of the current object.
  void Key(std::string_view name);
  void String(std::string_view value);
  void Bool(bool value);
  void Int(std::int64_t value);
  void Null();

  // The document written so far; the writer is empty afterwards.
  std::string Take();

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);
  void NewLine(std::size_t depth);

  std::string indent_;
  std::string margin_;  // indent_ repeated, as deep as needed so far
  std::string out_;
  std::vector<bool> has_entries_;  // one per open object or array
  bool after_key_ = false;
};

// Reads `text` as exactly one JSON string literal (JSON white space around it
// is allowed) and returns its value in UTF-8. Escapes are decoded, a \u
// escape of an unpaired surrogate and each byte that is not part of valid
// UTF-8 become U+FFFD. Fails for a raw control character, a bad escape, a
// missing closing quote or anything after the literal.
std::expected<std::string, Error> DecodeString(std::string_view text);

// Reads `text` as exactly one JSON value that must be an integer in the
// signed 32-bit range, or the literal null (nullopt). JSON white space
// around it is allowed. Fails for a fraction, an exponent, a number out of
// range, any other kind of value and malformed text.
std::expected<std::optional<std::int32_t>, Error> DecodeInt32(
    std::string_view text);

}  // namespace platform::json

#endif  // PLATFORM_JSON_JSON_H_
