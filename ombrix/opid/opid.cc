/*
 * Reads the operation id from a context and returns an empty string when nothing is stored under
 * kOpIDKey or the stored value is not a std::string.
 */
#include "ombrix/opid/opid.h"

#include <any>

namespace ombrix::opid {

std::string OpID(const platform::context::Context& ctx) {
  const std::any* value = ctx.Value(kOpIDKey);
  if (value == nullptr) return {};
  const auto* id = std::any_cast<std::string>(value);
  return id ? *id : std::string();
}

}  // namespace ombrix::opid
