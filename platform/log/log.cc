/*
 * Builds each log entry as one string and hands it to the writer in a single call. Field factories
 * pair a key with a typed value. Write lays out the enabled columns with tabs between them, then a
 * JSON object of the bound fields followed by the entry's own, an optional stack trace, and the
 * line ending. Logger handles share an immutable Core; With and Named copy the handle and replace
 * only the bound list or the name. The level methods go through the out-of-line Emit, whose return
 * address marks where the stack trace starts.
 */
#include "platform/log/log.h"

#include <time.h>

#include <charconv>
#include <cstdio>
#include <utility>

#include "platform/log/stacktrace.h"
#include "platform/json/json.h"

namespace platform::log {

using platform::errors::Error;

namespace {

void AppendInt(std::int64_t v, std::string* out) {
  char buf[24];
  // 24 bytes exceed the 20 characters of the longest int64, "-9223372036854775808", so to_chars
  // cannot run out of room.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, end);
}

// Appends `v` as exactly `width` digits (v >= 0, small).
void AppendPadded(long v, int width, std::string* out) {
  char buf[8];
  // Fills from the right, so unused leading places become '0': v = 7 with width 3 gives "007". buf
  // holds at most 8 digits.
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out->append(buf, width);
}

}  // namespace

void Field::AppendValue(std::string* out) const {
  switch (kind_) {
    case Kind::kString:
      platform::json::AppendString(*out, text_, platform::json::Escape::kMinimal);
      break;
    case Kind::kUint32:
    case Kind::kInt64:
      // A kUint32 value is held in the int64 number_, so it prints without a sign, e.g.
      // 4294967295.
      AppendInt(number_, out);
      break;
    case Kind::kSkip:
      break;
  }
}

Field String(std::string key, std::string value) {
  return Field(std::move(key), Field::Kind::kString, std::move(value), 0);
}

Field Err(const Error& err) {
  // An empty error gives kSkip, and Write then leaves "error" out entirely.
  if (!err) return Field("error", Field::Kind::kSkip, {}, 0);
  return Field("error", Field::Kind::kString, err.Text(), 0);
}

Field Uint32(std::string key, std::uint32_t value) {
  return Field(std::move(key), Field::Kind::kUint32, {}, value);
}

Field Int64(std::string key, std::int64_t value) {
  return Field(std::move(key), Field::Kind::kInt64, {}, value);
}

Field Stringer(std::string key, std::string text) {
  return String(std::move(key), std::move(text));
}

const std::shared_ptr<Writer>& StderrWriter() {
  // The aliasing constructor with an empty owner points at Stderr() without owning it. The handle
  // itself is allocated with new and never deleted, so it stays valid for the whole process.
  static const auto* const writer = new std::shared_ptr<Writer>(
      std::shared_ptr<Writer>(), &platform::fdio::Stderr());
  return *writer;
}

std::string_view CapitalLevelEncoder(Level level) {
  switch (level) {
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  // Reached only for a value outside the four enumerators.
  return "UNKNOWN";
}

void ISO8601LocalMillisTimeEncoder(std::chrono::system_clock::time_point t,
                                   std::string* out) {
  using namespace std::chrono;
  // floor, not a cast: the fraction is cut, never carried into the seconds,
  // and times before 1970 keep a fraction in [0, 1).
  const auto secs = floor<seconds>(t);
  // t - secs lies in [0, 1 s), so millis is 0..999. Half a second before 1970 floors to -1 s with
  // millis 500.
  const auto millis = duration_cast<milliseconds>(t - secs).count();
  const time_t tt = static_cast<time_t>(secs.time_since_epoch().count());
  struct tm tm;
  if (localtime_r(&tt, &tm) == nullptr) {
    out->append("0000-00-00T00:00:00.000Z");
    return;
  }
  // tm_year counts from 1900 and tm_mon from 0, hence the + 1900 here and the + 1 below.
  AppendPadded(tm.tm_year + 1900L, 4, out);
  out->push_back('-');
  AppendPadded(tm.tm_mon + 1, 2, out);
  out->push_back('-');
  AppendPadded(tm.tm_mday, 2, out);
  out->push_back('T');
  AppendPadded(tm.tm_hour, 2, out);
  out->push_back(':');
  AppendPadded(tm.tm_min, 2, out);
  out->push_back(':');
  AppendPadded(tm.tm_sec, 2, out);
  out->push_back('.');
  AppendPadded(millis, 3, out);
  // "Z" only for an offset of exactly zero: a zone a few seconds off UTC
  // shows its sign and "0000".
  if (tm.tm_gmtoff == 0) {
    out->push_back('Z');
    return;
  }
  out->push_back(tm.tm_gmtoff < 0 ? '-' : '+');
  // Example: tm_gmtoff 19800 s gives 330 minutes, written "+0530"; tm_gmtoff -30 gives 0 minutes
  // and "-0000".
  const long offset_min = (tm.tm_gmtoff < 0 ? -tm.tm_gmtoff : tm.tm_gmtoff) / 60;
  AppendPadded(offset_min / 60, 2, out);
  AppendPadded(offset_min % 60, 2, out);
}

void FullNameEncoder(std::string_view name, std::string* out) {
  out->append(name);
}

struct Logger::Core {
  EncoderConfig encoder;
  std::shared_ptr<Writer> writer;
  Level level;
  std::optional<Level> stacktrace_level;
  std::shared_ptr<Writer> error_output;
};

Logger::Logger(Config config) {
  auto core = std::make_shared<Core>();
  core->encoder = std::move(config.encoder);
  core->writer = std::move(config.writer);
  core->level = config.level;
  core->stacktrace_level = config.stacktrace_level;
  core->error_output = config.error_output ? std::move(config.error_output)
                                           : StderrWriter();
  core_ = std::move(core);
}

bool Logger::Enabled(Level level) const {
  // A default-constructed Logger has no core, and a core without a writer writes nothing either,
  // so both are silent at every level.
  return core_ && core_->writer && level >= core_->level;
}

void Logger::Emit(Level level, std::string_view msg,
                  std::initializer_list<Field> fields) const {
  if (Enabled(level)) {
    // Taken inside the out-of-line Emit, this address lies in the code that called it; StackTrace
    // gets it so the trace starts there rather than inside the logger.
    Write(level, msg, fields, __builtin_return_address(0));
  }
}

Logger Logger::With(std::initializer_list<Field> bound) const {
  Logger child = *this;
  // The parent's list is copied, never appended to, because other handles may share it. Even With
  // with no fields makes a fresh list.
  auto list = bound_ ? std::make_shared<std::vector<Field>>(*bound_)
                     : std::make_shared<std::vector<Field>>();
  list->insert(list->end(), bound.begin(), bound.end());
  child.bound_ = std::move(list);
  return child;
}

Logger Logger::Named(std::string name) const {
  Logger child = *this;
  // An empty name gives an unchanged copy.
  if (name.empty()) return child;
  // Example: "db" then "pool" gives "db.pool".
  child.name_ = name_.empty() ? std::move(name) : name_ + "." + name;
  return child;
}

void Logger::Write(Level level, std::string_view msg,
                   std::initializer_list<Field> fields,
                   const void* caller_pc) const {
  const auto now = std::chrono::system_clock::now();
  const Core& core = *core_;
  const EncoderConfig& enc = core.encoder;
  std::string line;
  line.reserve(128 + msg.size());

  // Columns before the message, tab-separated.
  const auto sep = [&line] {
    // The first column written gets no tab, so with the time column off an entry starts with the
    // level word.
    if (!line.empty()) line.push_back('\t');
  };
  if (!enc.time_key.empty() && enc.time_encoder) {
    enc.time_encoder(now, &line);
  }
  if (!enc.level_key.empty() && enc.level_encoder) {
    sep();
    line.append(enc.level_encoder(level));
  }
  if (!enc.name_key.empty() && !name_.empty() && enc.name_encoder) {
    sep();
    enc.name_encoder(name_, &line);
  }
  if (!enc.message_key.empty()) {
    sep();
    line.append(msg);
  }

  // The fields object: bound fields, then the entry's own.
  bool opened = false;
  // Example: message "hi", bound Uint32("n", 3) and entry field String("s", "x") give hi\t{"n": 3,
  // "s": "x"}.
  const auto add = [&](const Field& f) {
    if (f.kind() == Field::Kind::kSkip) return;
    line.append(opened ? ", " : "\t{");
    opened = true;
    platform::json::AppendString(line, f.key(), platform::json::Escape::kMinimal);
    line.append(": ");
    f.AppendValue(&line);
  };
  if (bound_) {
    for (const Field& f : *bound_) add(f);
  }
  for (const Field& f : fields) add(f);
  // Braces are written only if a field was added, so an entry whose fields were all skipped has no
  // object.
  if (opened) line.push_back('}');

  if (!enc.stacktrace_key.empty() && core.stacktrace_level &&
      level >= *core.stacktrace_level) {
    // A trace that comes back empty adds nothing, not even the line feed.
    const std::string trace = StackTrace(caller_pc);
    if (!trace.empty()) {
      line.push_back('\n');
      line.append(trace);
    }
  }
  line.append(enc.line_ending.empty() ? std::string_view("\n")
                                      : std::string_view(enc.line_ending));

  // The entry is lost; the note goes to error_output, and that write's own result is discarded.
  if (platform::errors::Error err = core.writer->Write(line)) {
    std::string note;
    // The note always uses this time format, whatever the configured time encoder is.
    ISO8601LocalMillisTimeEncoder(std::chrono::system_clock::now(), &note);
    note.append(" write error: ");
    note.append(err.Text());
    note.push_back('\n');
    (void)core.error_output->Write(note);  // best effort: nowhere left to report
  }
}

}  // namespace platform::log
