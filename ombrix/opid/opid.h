// The operation-id context key.
//
// The operation id travels in a context under one key: the value 0 of
// ctxKeyType, a type that belongs to this package, so no key of any other
// package can match it. Code outside this package reads the id with OpID;
// only this package and its tests store a value under the key.
#ifndef OMBRIX_OPID_OPID_H_
#define OMBRIX_OPID_OPID_H_

#include <string>

#include "platform/context/context.h"

namespace ombrix::opid {

enum class ctxKeyType : int {};
inline constexpr ctxKeyType kOpIDKey{0};

// The string stored under the operation-id key; empty when the context
// carries nothing under the key or a value that is not a std::string.
std::string OpID(const platform::context::Context& ctx);

}  // namespace ombrix::opid

#endif  // OMBRIX_OPID_OPID_H_
