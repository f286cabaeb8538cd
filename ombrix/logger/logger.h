// The process-wide logger and how the tool configures it.
//
// DefaultLogger writes to standard error, every level from debug up, with the
// time column, under the name "ombrix", and adds a stack trace to entries at
// error level. It is made on first use (a function-local static), so it is
// ready before any code that logs, and it is never replaced or closed. Making
// it is cheap: the time zone and the stack-trace machinery are loaded only
// when the first entry needs them.
//
// createLogger, newDefaultLogger and newEncoderConfig keep the admin
// system's own spelling; everything else here follows the house style.
#ifndef OMBRIX_LOGGER_LOGGER_H_
#define OMBRIX_LOGGER_LOGGER_H_

#include <memory>

#include "platform/context/context.h"
#include "platform/log/log.h"

namespace ombrix::logger {

// The process-wide logger.
const platform::log::Logger& DefaultLogger();

// WithOpID(ctx, DefaultLogger()).
platform::log::Logger GetContextLogger(const platform::context::Context& ctx);

// The given logger itself (IsSame holds) when the context carries no
// operation id, an empty one, or a value that is not a string; otherwise a
// child of it with the bound string field "opID". `l` is not changed.
platform::log::Logger WithOpID(const platform::context::Context& ctx,
                               const platform::log::Logger& l);

// createLogger(standard error, debug, true), named "ombrix".
platform::log::Logger newDefaultLogger();

// A logger without a name that writes the console layout with the settings of
// newEncoderConfig to `writer`, entries at `level` and above, stack traces from
// error level, no callers. `include_time` false empties the time key, so
// entries start with the level word. Failed writes are reported on standard
// error. Cannot fail.
platform::log::Logger createLogger(std::shared_ptr<platform::log::Writer> writer,
                                   platform::log::Level level,
                                   bool include_time);

// Keys "msg", "lvl", "ts", "nm", "clr", "st"; empty line ending (one line
// feed); capital level words; ISO 8601 local time with milliseconds; full
// logger names.
platform::log::EncoderConfig newEncoderConfig();

}  // namespace ombrix::logger

#endif  // OMBRIX_LOGGER_LOGGER_H_
