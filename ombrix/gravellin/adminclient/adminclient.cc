/*
 * Turns each admin operation into one request/reply exchange over the netclient handle. A
 * make*Request function fills the shared type and op_id through NewRequest, then the operation's
 * own sub-record. sendRequestAndReceiveReply issues the request under a deadline of the client's
 * timeout, decodes the reply, and accepts it only if its status is OK and its type is the expected
 * one. Operations that return data move their sub-record out with Take; the rest keep only the
 * error through ErrorOnly. A failure is the transport's error, a status error built from the
 * reply, or the netclient serialization failure.
 */
#include "ombrix/gravellin/adminclient/adminclient.h"

#include <utility>

#include "ombrix/logger/logger.h"
#include "platform/log/log.h"
#include "platform/protowire/codec.h"

namespace ombrix::gravellin::adminclient {
namespace {

using platform::log::Err;

// Sets only the fields every request shares; each caller adds the sub-record that matches type.
pb::Request NewRequest(pb::Request::Type type, const std::string& opID) {
  pb::Request request;
  request.type = pb::Enum(type);
  request.op_id = opID;
  return request;
}

// The result record `field` of a successful exchange, or its error.
template <class Record>
Result<Record> Take(Result<pb::Reply> reply, std::unique_ptr<Record> pb::Reply::*field) {
  if (!reply) return std::unexpected(reply.error());
  return std::move((**reply).*field);
}

// Discards the reply's contents, for operations whose reply carries nothing the caller uses.
Error ErrorOnly(const Result<pb::Reply>& reply) {
  return reply ? Error() : reply.error();
}

}  // namespace

AdminClient New(std::string ipcPath, std::chrono::nanoseconds timeout) {
  // The handle is made from ipcPath before ipcPath is moved into the client; swapping the two
  // steps would give New a moved-from string.
  ombrix::netclient::Handle handle = ombrix::netclient::New(ipcPath);
  return AdminClient{std::move(ipcPath), timeout, std::move(handle)};
}

// Each builder with a sub-record fills exactly the one that matches its request type; the expected
// reply type is chosen separately by the caller.
pb::Request makeBootstrapRequest(const std::string& clusterID,
                                 const std::string& hostname,
                                 const std::string& username,
                                 const std::string& opID) {
  pb::Request request = NewRequest(pb::Request::TYPE_BOOTSTRAP, opID);
  request.bootstrap = std::make_unique<pb::Request::Bootstrap>();
  request.bootstrap->cluster_id = clusterID;
  request.bootstrap->hostname = hostname;
  request.bootstrap->username = username;
  return request;
}

pb::Request makeCreateUserRequest(const std::string& clusterID,
                                  const std::string& username,
                                  const std::string& opID) {
  pb::Request request = NewRequest(pb::Request::TYPE_CREATE_USER, opID);
  request.create_user = std::make_unique<pb::Request::CreateUser>();
  request.create_user->cluster_id = clusterID;
  request.create_user->username = username;
  return request;
}

pb::Request makeDeleteUserRequest(const std::string& clusterID,
                                  const std::string& username,
                                  const std::string& opID) {
  pb::Request request = NewRequest(pb::Request::TYPE_DELETE_USER, opID);
  request.delete_user = std::make_unique<pb::Request::DeleteUser>();
  request.delete_user->cluster_id = clusterID;
  request.delete_user->username = username;
  return request;
}

pb::Request makeRunReplicaRequest(const std::string& clusterID,
                                  const std::vector<std::string>& apiAddresses,
                                  const std::string& hostname,
                                  const std::string& username,
                                  const std::string& password,
                                  const std::string& opID) {
  pb::Request request = NewRequest(pb::Request::TYPE_RUN_REPLICA, opID);
  request.run_replica = std::make_unique<pb::Request::RunReplica>();
  request.run_replica->cluster_id = clusterID;
  request.run_replica->api_addresses = apiAddresses;
  request.run_replica->hostname = hostname;
  request.run_replica->username = username;
  request.run_replica->password = password;
  return request;
}

pb::Request makePromoteReplicaRequest(const std::string& clusterID,
                                      const std::string& opID) {
  pb::Request request = NewRequest(pb::Request::TYPE_PROMOTE_REPLICA, opID);
  request.promote_replica = std::make_unique<pb::Request::PromoteReplica>();
  request.promote_replica->cluster_id = clusterID;
  return request;
}

pb::Request makeRemoveReplicaRequest(const std::string& clusterID,
                                     const std::string& peerAddress,
                                     const std::string& opID) {
  pb::Request request = NewRequest(pb::Request::TYPE_REMOVE_REPLICA, opID);
  request.remove_replica = std::make_unique<pb::Request::RemoveReplica>();
  request.remove_replica->cluster_id = clusterID;
  request.remove_replica->peer_address = peerAddress;
  return request;
}

// Status and force-standalone requests carry no sub-record, only type and op_id.
pb::Request makeStatusRequest(const std::string& opID) {
  return NewRequest(pb::Request::TYPE_STATUS, opID);
}

pb::Request makeForceStandaloneRequest(const std::string& opID) {
  return NewRequest(pb::Request::TYPE_FORCE_STANDALONE, opID);
}

pb::Request makeHealthRequest(const std::string& clusterID, const std::string& opID) {
  pb::Request request = NewRequest(pb::Request::TYPE_HEALTH, opID);
  request.health = std::make_unique<pb::Request::Health>();
  request.health->cluster_id = clusterID;
  return request;
}

// STATUS_OK maps to the empty Error. Any other code becomes a status error carrying the code as a
// 32-bit integer and the reply's message; for example, code 3 with message "x" gives NewStatus(3,
// "x").
Error protobufStatusToAdminClientErr(const pb::Reply::Status& status) {
  const pb::Reply::StatusCode code = pb::GetCode(&status);
  if (code == pb::Reply::STATUS_OK) return Error();
  return NewStatus(static_cast<std::int32_t>(code), pb::GetErrorMsg(&status));
}

Result<pb::Reply> AdminClient::sendRequestAndReceiveReply(
    const pb::Request& request, pb::Reply::Type expected) const {
  // One deadline for the whole exchange, released on every way out.
  auto [ctx, cancel] = platform::context::WithTimeout(
      platform::context::Context::Background(), timeout);
  // Calls cancel from its destructor, so the timeout context is released on each return below. It
  // holds a reference to the cancel from the structured binding above.
  struct Release {
    std::function<void()>& cancel;
    ~Release() { cancel(); }
  } release{cancel};

  // A transport failure is returned as is and is not logged here.
  auto bytes = netClient.IssueRequest(ctx, request);
  if (!bytes) return std::unexpected(bytes.error());

  const platform::log::Logger& logger = ombrix::logger::DefaultLogger();
  auto reply = std::make_unique<pb::Reply>();
  // The decode error goes only to the log; the caller sees ErrSerializationFailure, not the
  // decoder's text.
  if (Error err = platform::protowire::Unmarshal(*bytes, *reply)) {
    logger.Error("Failed to PB-unmarshal reply", {Err(err)});
    return std::unexpected(ombrix::netclient::ErrSerializationFailure());
  }
  // Status is checked before type, so a failed reply reports its status error whatever its type.
  const pb::Reply::Status* status = pb::GetStatus(reply.get());
  if (pb::GetCode(status) != pb::Reply::STATUS_OK) {
    logger.Error("Request failed",
                 {platform::log::Stringer("status", pb::String(status))});
    // A reply with no status record is converted as a default-constructed Status.
    return std::unexpected(
        protobufStatusToAdminClientErr(status ? *status : pb::Reply::Status()));
  }
  // An OK reply of the wrong type gets the same serialization error as undecodable bytes.
  const pb::Reply::Type type = pb::GetType(reply.get());
  if (type != expected) {
    logger.Error("Unexpected reply received",
                 {platform::log::Stringer("type", pb::String(type))});
    return std::unexpected(ombrix::netclient::ErrSerializationFailure());
  }
  return reply;
}

// Each record-returning operation gives Take the Reply member that holds its answer. The expected
// type and that member must name the same operation.
Result<pb::Reply::BootstrapReply> AdminClient::Bootstrap(
    const std::string& clusterID, const std::string& hostname,
    const std::string& username, const std::string& opID) const {
  return Take(sendRequestAndReceiveReply(
                  makeBootstrapRequest(clusterID, hostname, username, opID),
                  pb::Reply::TYPE_BOOTSTRAP_REPLY),
              &pb::Reply::bootstrap_reply);
}

Result<pb::Reply::CreateUserReply> AdminClient::CreateUser(
    const std::string& clusterID, const std::string& username,
    const std::string& opID) const {
  return Take(sendRequestAndReceiveReply(
                  makeCreateUserRequest(clusterID, username, opID),
                  pb::Reply::TYPE_CREATE_USER_REPLY),
              &pb::Reply::create_user_reply);
}

// DeleteUser, PromoteReplica, RemoveReplica and ForceStandalone return only the error, so an OK
// reply of the right type is all they need.
Error AdminClient::DeleteUser(const std::string& clusterID,
                              const std::string& username,
                              const std::string& opID) const {
  return ErrorOnly(sendRequestAndReceiveReply(
      makeDeleteUserRequest(clusterID, username, opID),
      pb::Reply::TYPE_DELETE_USER_REPLY));
}

Result<pb::Reply::RunReplicaReply> AdminClient::RunReplica(
    const std::string& clusterID, const std::vector<std::string>& apiAddresses,
    const std::string& hostname, const std::string& username,
    const std::string& password, const std::string& opID) const {
  return Take(sendRequestAndReceiveReply(
                  makeRunReplicaRequest(clusterID, apiAddresses, hostname,
                                        username, password, opID),
                  pb::Reply::TYPE_RUN_REPLICA_REPLY),
              &pb::Reply::run_replica_reply);
}

Error AdminClient::PromoteReplica(const std::string& clusterID,
                                  const std::string& opID) const {
  return ErrorOnly(sendRequestAndReceiveReply(
      makePromoteReplicaRequest(clusterID, opID),
      pb::Reply::TYPE_PROMOTE_REPLICA_REPLY));
}

Error AdminClient::RemoveReplica(const std::string& clusterID,
                                 const std::string& peerAddress,
                                 const std::string& opID) const {
  return ErrorOnly(sendRequestAndReceiveReply(
      makeRemoveReplicaRequest(clusterID, peerAddress, opID),
      pb::Reply::TYPE_REMOVE_REPLICA_REPLY));
}

Result<pb::Reply::StatusReply> AdminClient::Status(const std::string& opID) const {
  return Take(sendRequestAndReceiveReply(makeStatusRequest(opID),
                                         pb::Reply::TYPE_STATUS_REPLY),
              &pb::Reply::status_reply);
}

Error AdminClient::ForceStandalone(const std::string& opID) const {
  return ErrorOnly(sendRequestAndReceiveReply(makeForceStandaloneRequest(opID),
                                              pb::Reply::TYPE_FORCE_STANDALONE_REPLY));
}

Result<pb::Reply::HealthReply> AdminClient::Health(const std::string& clusterID,
                                                   const std::string& opID) const {
  return Take(sendRequestAndReceiveReply(makeHealthRequest(clusterID, opID),
                                         pb::Reply::TYPE_HEALTH_REPLY),
              &pb::Reply::health_reply);
}

}  // namespace ombrix::gravellin::adminclient
