/*
 * Builds the tool's loggers from one recipe. DefaultLogger creates a single process-wide logger on
 * its first call through newDefaultLogger. newDefaultLogger passes standard error, debug level and
 * the time flag to createLogger, which fills a platform log Config from newEncoderConfig.
 * GetContextLogger and WithOpID derive per-operation loggers by reading the operation id from a
 * context with opid::OpID, so every line of one operation can carry the same "opID" field.
 */
#include "ombrix/logger/logger.h"

#include <utility>

#include "ombrix/opid/opid.h"

namespace ombrix::logger {

using platform::log::Level;
using platform::log::Logger;

const Logger& DefaultLogger() {
  // Never destroyed: threads may still log while the process exits.
  static const Logger* const logger = new Logger(newDefaultLogger());
  return *logger;
}

Logger GetContextLogger(const platform::context::Context& ctx) {
  return WithOpID(ctx, DefaultLogger());
}

Logger WithOpID(const platform::context::Context& ctx, const Logger& l) {
  // OpID collapses three cases into an empty string: no value, an empty string, or a value of
  // another type.
  std::string id = opid::OpID(ctx);
  // Returning `l` itself rather than a copy keeps IsSame true, so callers and tests can tell that
  // no field was bound.
  if (id.empty()) return l;
  return l.With({platform::log::String("opID", std::move(id))});
}

Logger newDefaultLogger() {
  return createLogger(platform::log::StderrWriter(), Level::kDebug, true)
      .Named("ombrix");
}

Logger createLogger(std::shared_ptr<platform::log::Writer> writer, Level level,
                    bool include_time) {
  platform::log::Config config;
  config.encoder = newEncoderConfig();
  // An empty time key drops the time column entirely, so each line begins with the level word, as
  // the timeless layout test expects.
  if (!include_time) config.encoder.time_key.clear();
  config.writer = std::move(writer);
  config.level = level;
  // Entries at error level and above get a stack trace appended; debug, info and warn entries
  // never do.
  config.stacktrace_level = Level::kError;
  return Logger(std::move(config));
}

platform::log::EncoderConfig newEncoderConfig() {
  platform::log::EncoderConfig c;
  c.message_key = "msg";
  c.level_key = "lvl";
  c.time_key = "ts";
  c.name_key = "nm";
  c.caller_key = "clr";
  c.stacktrace_key = "st";
  c.line_ending = "";
  c.level_encoder = platform::log::CapitalLevelEncoder;
  c.time_encoder = platform::log::ISO8601LocalMillisTimeEncoder;
  c.name_encoder = platform::log::FullNameEncoder;
  return c;
}

}  // namespace ombrix::logger
