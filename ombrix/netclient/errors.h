// The request client's four transport errors: fixed values, made once (in
// this order, on first use of any of them) and recognised by identity.
#ifndef OMBRIX_NETCLIENT_ERRORS_H_
#define OMBRIX_NETCLIENT_ERRORS_H_

#include "platform/errors/errors.h"

namespace ombrix::netclient {

// "request timed out": the deadline passed before the reply came.
const platform::errors::Error& ErrRequestTimedOut();
// "agent unreachable": the admin server could not be reached in time.
const platform::errors::Error& ErrAgentUnreachable();
// "i/o error": sending the request or receiving the reply failed.
const platform::errors::Error& ErrIO();
// "serialization failure": a message could not be encoded (and, in the admin
// client, a reply could not be decoded or had the wrong type).
const platform::errors::Error& ErrSerializationFailure();

}  // namespace ombrix::netclient

#endif  // OMBRIX_NETCLIENT_ERRORS_H_
