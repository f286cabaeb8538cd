/*
 * Holds the four transport errors in one function-local static struct. They are therefore created
 * together, in member order, on the first call to any accessor. After that, every accessor returns
 * a reference into that same object, and this lasting identity is what lets callers compare errors
 * by identity instead of by text.
 */
#include "ombrix/netclient/errors.h"

namespace ombrix::netclient {
namespace {

struct TransportErrors {
  platform::errors::Error timed_out = platform::errors::New("request timed out");
  platform::errors::Error unreachable = platform::errors::New("agent unreachable");
  platform::errors::Error io = platform::errors::New("i/o error");
  platform::errors::Error serialization =
      platform::errors::New("serialization failure");
};

const TransportErrors& Values() {
  static const TransportErrors values;
  return values;
}

}  // namespace

const platform::errors::Error& ErrRequestTimedOut() { return Values().timed_out; }
const platform::errors::Error& ErrAgentUnreachable() { return Values().unreachable; }
const platform::errors::Error& ErrIO() { return Values().io; }
const platform::errors::Error& ErrSerializationFailure() {
  return Values().serialization;
}

}  // namespace ombrix::netclient
