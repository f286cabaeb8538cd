// The admin client: one operation per admin action.
//
// Each operation builds exactly one Request, runs one exchange bounded by the
// client's timeout (counted from the start of the operation, covering dial,
// send and receive), decodes the Reply, tests its status and then its type,
// and returns the operation's result record (null when the reply carries
// none) or an error: a transport error of netclient passed through
// unchanged, netclient::ErrSerializationFailure for a reply that does not
// decode or has the wrong type, or a Status error (status.h) for a failing
// status. Nothing is retried. The client holds no connection and is never
// changed after New, so one client serves any number of operations.
//
// The client's fields and the operations' arguments (ipcPath, netClient,
// clusterID, apiAddresses, opID) keep the admin system's own spelling, as
// do its request builders (makeBootstrapRequest, ...); everything else here
// follows the house style.
#ifndef OMBRIX_GRAVELLIN_ADMINCLIENT_ADMINCLIENT_H_
#define OMBRIX_GRAVELLIN_ADMINCLIENT_ADMINCLIENT_H_

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "ombrix/gravellin/adminclient/status.h"
#include "ombrix/netclient/netclient.h"
#include "ombrix/pellucorpb/pellucor.h"

namespace ombrix::gravellin::adminclient {

namespace pb = ombrix::pellucorpb;

template <class Record>
using Result = std::expected<std::unique_ptr<Record>, Error>;

struct AdminClient {
  std::string ipcPath;  // kept for reference; the handle has its own copy
  std::chrono::nanoseconds timeout;
  ombrix::netclient::Handle netClient;

  Result<pb::Reply::BootstrapReply> Bootstrap(const std::string& clusterID,
                                              const std::string& hostname,
                                              const std::string& username,
                                              const std::string& opID) const;
  Result<pb::Reply::CreateUserReply> CreateUser(const std::string& clusterID,
                                                const std::string& username,
                                                const std::string& opID) const;
  Error DeleteUser(const std::string& clusterID, const std::string& username,
                   const std::string& opID) const;
  Result<pb::Reply::RunReplicaReply> RunReplica(
      const std::string& clusterID, const std::vector<std::string>& apiAddresses,
      const std::string& hostname, const std::string& username,
      const std::string& password, const std::string& opID) const;
  Error PromoteReplica(const std::string& clusterID, const std::string& opID) const;
  Error RemoveReplica(const std::string& clusterID, const std::string& peerAddress,
                      const std::string& opID) const;
  Result<pb::Reply::StatusReply> Status(const std::string& opID) const;
  Error ForceStandalone(const std::string& opID) const;
  Result<pb::Reply::HealthReply> Health(const std::string& clusterID,
                                        const std::string& opID) const;

  // The exchange all nine share: the decoded reply, once its status is OK
  // and its type is `expected`.
  Result<pb::Reply> sendRequestAndReceiveReply(const pb::Request& request,
                                               pb::Reply::Type expected) const;
};

// A client for the socket at `ipcPath`; nothing is validated (an empty path
// and a zero or negative timeout are kept as they are).
AdminClient New(std::string ipcPath, std::chrono::nanoseconds timeout);

// The request builders: `type`, `op_id` and the operation's sub-message,
// every text argument stored as a present field, also when it is empty.
pb::Request makeBootstrapRequest(const std::string& clusterID,
                                 const std::string& hostname,
                                 const std::string& username,
                                 const std::string& opID);
pb::Request makeCreateUserRequest(const std::string& clusterID,
                                  const std::string& username,
                                  const std::string& opID);
pb::Request makeDeleteUserRequest(const std::string& clusterID,
                                  const std::string& username,
                                  const std::string& opID);
pb::Request makeRunReplicaRequest(const std::string& clusterID,
                                  const std::vector<std::string>& apiAddresses,
                                  const std::string& hostname,
                                  const std::string& username,
                                  const std::string& password,
                                  const std::string& opID);
pb::Request makePromoteReplicaRequest(const std::string& clusterID,
                                      const std::string& opID);
pb::Request makeRemoveReplicaRequest(const std::string& clusterID,
                                     const std::string& peerAddress,
                                     const std::string& opID);
pb::Request makeStatusRequest(const std::string& opID);
pb::Request makeForceStandaloneRequest(const std::string& opID);
pb::Request makeHealthRequest(const std::string& clusterID, const std::string& opID);

// No error for STATUS_OK; otherwise a new Status error for the record's code
// and error_msg.
Error protobufStatusToAdminClientErr(const pb::Reply::Status& status);

}  // namespace ombrix::gravellin::adminclient

#endif  // OMBRIX_GRAVELLIN_ADMINCLIENT_ADMINCLIENT_H_
