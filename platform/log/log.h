// A structured, levelled logger.
//
// A Logger is a cheap, copyable handle to an immutable core (encoder settings,
// writer, lowest level), a list of bound fields and a name. Deriving a child
// (With, Named) makes a new handle and never changes the parent. All methods
// are safe to call from several threads at once.
//
// Each entry is built in a buffer of its own and handed to the writer in one
// Write call, so entries from different threads never interleave and nothing
// is held back between entries: the process may exit right after an entry.
//
// Console layout of one entry (columns joined by tabs, each present only when
// its setting is on): time, level word, logger name, message; then, when the
// logger has bound fields or the entry has fields, a tab and a JSON object of
// the fields ("key": value, separated by ", "), bound fields first; then, for
// entries at or above the stack-trace level, a line feed and the stack trace;
// then the line ending. Time, level, name and message are written as they
// are, unescaped; field keys and string values are JSON-escaped (see Field).
//
// Writing an entry never fails the caller. When the writer fails, the entry is
// lost and one line "<time> write error: <text>" goes to the error output.
#ifndef PLATFORM_LOG_LOG_H_
#define PLATFORM_LOG_LOG_H_

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/fdio/fdio.h"

namespace platform::log {

enum class Level { kDebug, kInfo, kWarn, kError };

// A key and a typed value. Keys and string values are written as JSON
// strings: '"' and '\' get a backslash, line feed, carriage return and tab
// become \n, \r, \t, other bytes below 0x20 become \u00XX (lowercase hex),
// other ASCII bytes and valid UTF-8 sequences are unchanged, and every byte
// that does not begin a valid UTF-8 sequence becomes \ufffd
// (platform::json::Escape::kMinimal).
class Field {
 public:
  enum class Kind { kSkip, kString, kUint32, kInt64 };

  const std::string& key() const { return key_; }
  Kind kind() const { return kind_; }

  // Appends the value's JSON form to `out`.
  void AppendValue(std::string* out) const;

 private:
  friend Field String(std::string key, std::string value);
  friend Field Err(const platform::errors::Error& err);
  friend Field Uint32(std::string key, std::uint32_t value);
  friend Field Int64(std::string key, std::int64_t value);

  Field(std::string key, Kind kind, std::string text, std::int64_t number)
      : key_(std::move(key)),
        kind_(kind),
        text_(std::move(text)),
        number_(number) {}

  std::string key_;
  Kind kind_;
  std::string text_;
  std::int64_t number_;
};

// A JSON string.
Field String(std::string key, std::string value);
// Key "error", the error's text as a JSON string. No error (an empty handle)
// gives a field that is left out of the entry: there is nothing to show.
Field Err(const platform::errors::Error& err);
// Decimal digits, unquoted.
Field Uint32(std::string key, std::uint32_t value);
// Decimal digits with a leading "-" when negative, unquoted.
Field Int64(std::string key, std::int64_t value);
// A value that has a text form, given as that text; written as a JSON string.
Field Stringer(std::string key, std::string text);

// Entries go to a byte sink of the shared kind: standard error in the tool,
// a capture in tests.
using Writer = platform::fdio::Writer;

// The process's standard error, shared by every logger that writes there
// and by everything else that writes there (a non-owning handle to
// platform::fdio::Stderr()).
const std::shared_ptr<Writer>& StderrWriter();

// How the columns are rendered.
using LevelEncoder = std::string_view (*)(Level level);
using TimeEncoder = void (*)(std::chrono::system_clock::time_point t,
                             std::string* out);
using NameEncoder = void (*)(std::string_view name, std::string* out);

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view CapitalLevelEncoder(Level level);
// Local time from the host's time-zone setting:
// 2024-05-01T09:15:00.042+0200, the milliseconds truncated (never rounded
// up), the zone as "Z" when the offset is zero, else a sign and four digits
// (hours, minutes; an offset of a few seconds is "+0000" or "-0000").
void ISO8601LocalMillisTimeEncoder(std::chrono::system_clock::time_point t,
                                   std::string* out);
// The name as it stands.
void FullNameEncoder(std::string_view name, std::string* out);

// Encoder settings. The console layout never prints a key's text: a
// non-empty key only switches its column on.
struct EncoderConfig {
  std::string message_key;
  std::string level_key;
  std::string time_key;
  std::string name_key;
  std::string caller_key;      // callers are never recorded
  std::string stacktrace_key;  // stack traces are appended when non-empty
  std::string line_ending;     // empty means "\n"
  LevelEncoder level_encoder = CapitalLevelEncoder;
  TimeEncoder time_encoder = ISO8601LocalMillisTimeEncoder;
  NameEncoder name_encoder = FullNameEncoder;
};

struct Config {
  EncoderConfig encoder;
  // Where entries go. Required.
  std::shared_ptr<Writer> writer;
  // The lowest level written.
  Level level = Level::kDebug;
  // Entries at or above this level carry a stack trace; none when unset.
  std::optional<Level> stacktrace_level = Level::kError;
  // Where the line about a failed write goes; null means standard error.
  std::shared_ptr<Writer> error_output;
};

class Logger {
 public:
  // A logger that writes nothing.
  Logger() = default;
  explicit Logger(Config config);

  void Debug(std::string_view msg,
             std::initializer_list<Field> fields = {}) const {
    Emit(Level::kDebug, msg, fields);
    KeepCallerFrame();
  }
  void Info(std::string_view msg,
            std::initializer_list<Field> fields = {}) const {
    Emit(Level::kInfo, msg, fields);
    KeepCallerFrame();
  }
  void Warn(std::string_view msg,
            std::initializer_list<Field> fields = {}) const {
    Emit(Level::kWarn, msg, fields);
    KeepCallerFrame();
  }
  void Error(std::string_view msg,
             std::initializer_list<Field> fields = {}) const {
    Emit(Level::kError, msg, fields);
    KeepCallerFrame();
  }
  void Log(Level level, std::string_view msg,
           std::initializer_list<Field> fields = {}) const {
    Emit(level, msg, fields);
    KeepCallerFrame();
  }

  // A child that carries `bound` after this logger's own bound fields.
  Logger With(std::initializer_list<Field> bound) const;
  // A child named `name`, or "<this name>.<name>" when this one has a name.
  Logger Named(std::string name) const;

  bool Enabled(Level level) const;
  const std::string& name() const { return name_; }

  // True when both handles are the very same logger: the same core, the same
  // bound-field list and the same name. A child is never the same as its
  // parent, even with nothing bound.
  bool IsSame(const Logger& other) const {
    return core_ == other.core_ && bound_ == other.bound_ &&
           name_ == other.name_;
  }

  struct Core;

 private:
  // Out of line, so its return address marks where the caller's frames
  // begin for the stack trace.
  [[gnu::noinline]] void Emit(Level level, std::string_view msg,
                              std::initializer_list<Field> fields) const;
  // Code after the call to Emit keeps the compiler from turning a caller's
  // last statement `logger.Error(...)` into a jump, which would take the
  // caller's own frame off the stack before the trace is taken.
  static void KeepCallerFrame() { asm volatile(""); }
  void Write(Level level, std::string_view msg,
             std::initializer_list<Field> fields,
             const void* caller_pc) const;

  std::shared_ptr<const Core> core_;
  std::shared_ptr<const std::vector<Field>> bound_;
  std::string name_;
};

}  // namespace platform::log

#endif  // PLATFORM_LOG_LOG_H_
