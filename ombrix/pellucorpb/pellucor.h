// The admin protocol's messages ("pellucor.proto", package pellucorpb).
//
// One Request goes to the admin server per run and one Reply comes back. The
// types mirror pellucor.proto: flat names (Request_Bootstrap, Reply_Type)
// with the nested spellings as aliases (Request::Bootstrap, Reply::Type,
// Reply::STATUS_OK). Fields are public members with explicit presence (see
// platform/protowire/message.h for the member types); encode with
// protowire::Marshal, decode with protowire::Unmarshal, which keeps enum
// numbers the schema does not list as set values.
//
// Getters are free functions overloaded on a possibly-null pointer: for an
// absent message or an unset field they give the default (0 for an enum,
// false, "", null for a message, the empty list), e.g.
// GetCode(GetStatus(&reply)).
//
// Enums are signed 32-bit types that may hold any number. Their operations
// are String (the value's name, or its decimal number), Enum (a holder to
// store in a field), UnmarshalJSON and EnumDescriptor.
//
// Start-up: before main runs, the enum tables are built and the 18 message
// types, the 4 enums (under "pellucorpb.Request_Type" style keys) and the
// file "pellucor.proto" are registered in the process-wide
// protowire::Registry, in that order; the registry's journal records it.
#ifndef OMBRIX_PELLUCORPB_PELLUCOR_H_
#define OMBRIX_PELLUCORPB_PELLUCOR_H_

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/protowire/json_form.h"
#include "platform/protowire/message.h"
#include "platform/protowire/text.h"

namespace ombrix::pellucorpb {

using platform::errors::Error;
using platform::protowire::DescriptorInfo;
using platform::protowire::MessageBase;
using platform::protowire::MessageInfo;
// The text form of a possibly-null message ("<nil>" when null).
using platform::protowire::String;

// The gzip-compressed FileDescriptorProto of pellucor.proto, shared and
// read-only.
std::span<const std::uint8_t> FileDescriptor();

// ---------------------------------------------------------------------------
// Enums.

enum class Request_Type : std::int32_t {
  TYPE_UNKNOWN = 0,
  TYPE_STATUS = 1,
  TYPE_BOOTSTRAP = 2,
  TYPE_CREATE_USER = 3,
  TYPE_DELETE_USER = 4,
  TYPE_RUN_REPLICA = 5,
  TYPE_PROMOTE_REPLICA = 6,
  TYPE_REMOVE_REPLICA = 7,
  TYPE_FORCE_STANDALONE = 8,
  TYPE_HEALTH = 9,
};

enum class Reply_Type : std::int32_t {
  TYPE_UNKNOWN = 0,
  TYPE_STATUS_REPLY = 1,
  TYPE_BOOTSTRAP_REPLY = 2,
  TYPE_CREATE_USER_REPLY = 3,
  TYPE_DELETE_USER_REPLY = 4,
  TYPE_RUN_REPLICA_REPLY = 5,
  TYPE_PROMOTE_REPLICA_REPLY = 6,
  TYPE_REMOVE_REPLICA_REPLY = 7,
  TYPE_FORCE_STANDALONE_REPLY = 8,
  TYPE_HEALTH_REPLY = 9,
};

enum class Reply_StatusCode : std::int32_t {
  STATUS_UNKNOWN = 0,
  STATUS_OK = 1,
  STATUS_TIMEOUT = 2,
  STATUS_UNAVAILABLE = 3,
  STATUS_INVALID_STATE = 4,
  STATUS_CLUSTER_ID_MISMATCH = 5,
  STATUS_CLUSTER_ALREADY_BOOTSTRAPPED = 6,
  STATUS_NOT_A_CLUSTER_MEMBER = 7,
  STATUS_CLUSTER_MEMBERS_ACCESS_ERROR = 8,
  STATUS_LOCAL_KVSTORE_ERROR = 9,
  STATUS_NOT_A_NAMESPACE_MEMBER = 10,
  STATUS_IS_A_NAMESPACE_MEMBER = 11,
  STATUS_SOLE_NAMESPACE_MEMBER = 12,
  STATUS_REMOVE_PENDING = 13,
  STATUS_USER_ALREADY_EXIST = 14,
  STATUS_USER_NOT_FOUND = 15,
  STATUS_MEMBER_LEARNER_NOT_READY = 16,
  STATUS_AUTH_FAILED = 17,
};

enum class Reply_HealthColor : std::int32_t {
  HEALTH_GREEN = 0,
  HEALTH_YELLOW = 1,
  HEALTH_RED = 2,
};

// The table of each enum (found by argument-dependent lookup).
const platform::protowire::EnumType& EnumTypeOf(Request_Type);
const platform::protowire::EnumType& EnumTypeOf(Reply_Type);
const platform::protowire::EnumType& EnumTypeOf(Reply_StatusCode);
const platform::protowire::EnumType& EnumTypeOf(Reply_HealthColor);

template <class E>
concept ProtoEnum = requires(E e) {
  { EnumTypeOf(e) } -> std::same_as<const platform::protowire::EnumType&>;
};

// The value's name, or its number in decimal ("12", "-1") when unlisted.
template <ProtoEnum E>
std::string String(E value) {
  return EnumTypeOf(value).String(static_cast<std::int32_t>(value));
}

// A holder owning a copy of `value`, to store in an enum field.
template <ProtoEnum E>
std::optional<E> Enum(E value) {
  return value;
}

// Reads a quoted name or a bare number (null gives 0) into `*x`; on error
// `*x` is left unchanged. Errors: the JSON reader's, "unrecognized enum
// Reply_StatusCode value \"NAME\"", "cannot unmarshal `TEXT` into enum
// Reply_StatusCode".
template <ProtoEnum E>
Error UnmarshalJSON(E* x, std::string_view text) {
  auto value = platform::protowire::UnmarshalJSONEnum(EnumTypeOf(*x), text);
  if (!value) return value.error();
  *x = static_cast<E>(*value);
  return Error();
}

// The file descriptor and the enum's index path ({1, 1} for
// Reply_StatusCode); `value` is not looked at.
template <ProtoEnum E>
DescriptorInfo EnumDescriptor(E value) {
  return EnumTypeOf(value).Descriptor();
}

// ---------------------------------------------------------------------------
// Request and its nested messages.

class Request_Bootstrap final : public MessageBase<Request_Bootstrap> {
 public:
  static const MessageInfo& MessageType();
  std::optional<std::string> cluster_id;  // required
  std::optional<std::string> hostname;
  std::optional<std::string> username;
};

class Request_CreateUser final : public MessageBase<Request_CreateUser> {
 public:
  static const MessageInfo& MessageType();
  std::optional<std::string> cluster_id;
  std::optional<std::string> username;
};

class Request_DeleteUser final : public MessageBase<Request_DeleteUser> {
 public:
  static const MessageInfo& MessageType();
  std::optional<std::string> cluster_id;
  std::optional<std::string> username;
};

class Request_RunReplica final : public MessageBase<Request_RunReplica> {
 public:
  static const MessageInfo& MessageType();
  std::optional<std::string> cluster_id;
  std::vector<std::string> api_addresses;
  std::optional<std::string> hostname;
  std::optional<std::string> username;
  std::optional<std::string> password;
};

class Request_PromoteReplica final
    : public MessageBase<Request_PromoteReplica> {
 public:
  static const MessageInfo& MessageType();
  std::optional<std::string> cluster_id;
};

class Request_RemoveReplica final : public MessageBase<Request_RemoveReplica> {
 public:
  static const MessageInfo& MessageType();
  std::optional<std::string> cluster_id;
  std::optional<std::string> peer_address;
};

class Request_Health final : public MessageBase<Request_Health> {
 public:
  static const MessageInfo& MessageType();
  std::optional<std::string> cluster_id;
};

class Request final : public MessageBase<Request> {
 public:
  using Type = Request_Type;
  using enum Request_Type;
  using Bootstrap = Request_Bootstrap;
  using CreateUser = Request_CreateUser;
  using DeleteUser = Request_DeleteUser;
  using RunReplica = Request_RunReplica;
  using PromoteReplica = Request_PromoteReplica;
  using RemoveReplica = Request_RemoveReplica;
  using Health = Request_Health;

  static const MessageInfo& MessageType();
  std::optional<Type> type;  // required
  std::optional<std::string> op_id;
  std::unique_ptr<Bootstrap> bootstrap;
  std::unique_ptr<CreateUser> create_user;
  std::unique_ptr<DeleteUser> delete_user;
  std::unique_ptr<RunReplica> run_replica;
  std::unique_ptr<PromoteReplica> promote_replica;
  std::unique_ptr<RemoveReplica> remove_replica;
  std::unique_ptr<Health> health;
};

// ---------------------------------------------------------------------------
// Reply and its nested messages.

class Reply_Status final : public MessageBase<Reply_Status> {
 public:
  static const MessageInfo& MessageType();
  std::optional<Reply_StatusCode> code;  // required
  std::optional<std::string> error_msg;
};

class Reply_ClusterMembers final : public MessageBase<Reply_ClusterMembers> {
 public:
  static const MessageInfo& MessageType();
  std::optional<bool> available;
  std::vector<std::string> hosts;
};

class Reply_NamespaceMember final : public MessageBase<Reply_NamespaceMember> {
 public:
  static const MessageInfo& MessageType();
  std::optional<std::string> peer_address;
  std::optional<std::string> api_address;
  std::optional<bool> reachable;
  std::optional<std::string> primary;  // text, not a bool
  std::optional<bool> learner;
};

class Reply_Namespace final : public MessageBase<Reply_Namespace> {
 public:
  static const MessageInfo& MessageType();
  std::optional<std::string> name;  // required
  std::optional<bool> up_to_date;   // required
  std::vector<Reply_NamespaceMember> members;
};

class Reply_StatusReply final : public MessageBase<Reply_StatusReply> {
 public:
  static const MessageInfo& MessageType();
  std::optional<std::string> state;  // required
  std::optional<std::string> cluster_id;
  std::optional<bool> is_in_alarm;
  std::optional<std::string> alarm_cause;
  std::optional<bool> is_in_cluster;
  std::unique_ptr<Reply_ClusterMembers> members;
  std::vector<Reply_Namespace> namespaces;
};

class Reply_HealthReply final : public MessageBase<Reply_HealthReply> {
 public:
  static const MessageInfo& MessageType();
  std::optional<Reply_HealthColor> color;
  std::optional<std::string> health_description;
};

class Reply_BootstrapReply final : public MessageBase<Reply_BootstrapReply> {
 public:
  static const MessageInfo& MessageType();
  std::optional<std::string> peer_address;
  std::optional<std::string> api_address;
};

class Reply_CreateUserReply final : public MessageBase<Reply_CreateUserReply> {
 public:
  static const MessageInfo& MessageType();
  std::optional<std::string> password;
};

class Reply_RunReplicaReply final : public MessageBase<Reply_RunReplicaReply> {
 public:
  static const MessageInfo& MessageType();
  std::optional<std::string> peer_address;
  std::optional<std::string> api_address;
};

class Reply final : public MessageBase<Reply> {
 public:
  using Type = Reply_Type;
  using StatusCode = Reply_StatusCode;
  using HealthColor = Reply_HealthColor;
  using enum Reply_Type;
  using enum Reply_StatusCode;
  using enum Reply_HealthColor;
  using Status = Reply_Status;
  using ClusterMembers = Reply_ClusterMembers;
  using NamespaceMember = Reply_NamespaceMember;
  using Namespace = Reply_Namespace;
  using StatusReply = Reply_StatusReply;
  using HealthReply = Reply_HealthReply;
  using BootstrapReply = Reply_BootstrapReply;
  using CreateUserReply = Reply_CreateUserReply;
  using RunReplicaReply = Reply_RunReplicaReply;

  static const MessageInfo& MessageType();
  std::optional<Type> type;          // required
  std::unique_ptr<Status> status;    // required
  std::unique_ptr<StatusReply> status_reply;
  std::unique_ptr<HealthReply> health_reply;
  std::unique_ptr<BootstrapReply> bootstrap_reply;
  std::unique_ptr<CreateUserReply> create_user_reply;
  std::unique_ptr<RunReplicaReply> run_replica_reply;
};

// ---------------------------------------------------------------------------
// Getters: the field's value, or its default for a null message or an unset
// field.

using platform::protowire::Get;

inline Request_Type GetType(const Request* m) { return Get<&Request::type>(m); }
inline const std::string& GetOpId(const Request* m) {
  return Get<&Request::op_id>(m);
}
inline const Request_Bootstrap* GetBootstrap(const Request* m) {
  return Get<&Request::bootstrap>(m);
}
inline const Request_CreateUser* GetCreateUser(const Request* m) {
  return Get<&Request::create_user>(m);
}
inline const Request_DeleteUser* GetDeleteUser(const Request* m) {
  return Get<&Request::delete_user>(m);
}
inline const Request_RunReplica* GetRunReplica(const Request* m) {
  return Get<&Request::run_replica>(m);
}
inline const Request_PromoteReplica* GetPromoteReplica(const Request* m) {
  return Get<&Request::promote_replica>(m);
}
inline const Request_RemoveReplica* GetRemoveReplica(const Request* m) {
  return Get<&Request::remove_replica>(m);
}
inline const Request_Health* GetHealth(const Request* m) {
  return Get<&Request::health>(m);
}

inline const std::string& GetClusterId(const Request_Bootstrap* m) {
  return Get<&Request_Bootstrap::cluster_id>(m);
}
inline const std::string& GetHostname(const Request_Bootstrap* m) {
  return Get<&Request_Bootstrap::hostname>(m);
}
inline const std::string& GetUsername(const Request_Bootstrap* m) {
  return Get<&Request_Bootstrap::username>(m);
}
inline const std::string& GetClusterId(const Request_CreateUser* m) {
  return Get<&Request_CreateUser::cluster_id>(m);
}
inline const std::string& GetUsername(const Request_CreateUser* m) {
  return Get<&Request_CreateUser::username>(m);
}
inline const std::string& GetClusterId(const Request_DeleteUser* m) {
  return Get<&Request_DeleteUser::cluster_id>(m);
}
inline const std::string& GetUsername(const Request_DeleteUser* m) {
  return Get<&Request_DeleteUser::username>(m);
}
inline const std::string& GetClusterId(const Request_RunReplica* m) {
  return Get<&Request_RunReplica::cluster_id>(m);
}
inline const std::vector<std::string>& GetApiAddresses(
    const Request_RunReplica* m) {
  return Get<&Request_RunReplica::api_addresses>(m);
}
inline const std::string& GetHostname(const Request_RunReplica* m) {
  return Get<&Request_RunReplica::hostname>(m);
}
inline const std::string& GetUsername(const Request_RunReplica* m) {
  return Get<&Request_RunReplica::username>(m);
}
inline const std::string& GetPassword(const Request_RunReplica* m) {
  return Get<&Request_RunReplica::password>(m);
}
inline const std::string& GetClusterId(const Request_PromoteReplica* m) {
  return Get<&Request_PromoteReplica::cluster_id>(m);
}
inline const std::string& GetClusterId(const Request_RemoveReplica* m) {
  return Get<&Request_RemoveReplica::cluster_id>(m);
}
inline const std::string& GetPeerAddress(const Request_RemoveReplica* m) {
  return Get<&Request_RemoveReplica::peer_address>(m);
}
inline const std::string& GetClusterId(const Request_Health* m) {
  return Get<&Request_Health::cluster_id>(m);
}

inline Reply_Type GetType(const Reply* m) { return Get<&Reply::type>(m); }
inline const Reply_Status* GetStatus(const Reply* m) {
  return Get<&Reply::status>(m);
}
inline const Reply_StatusReply* GetStatusReply(const Reply* m) {
  return Get<&Reply::status_reply>(m);
}
inline const Reply_HealthReply* GetHealthReply(const Reply* m) {
  return Get<&Reply::health_reply>(m);
}
inline const Reply_BootstrapReply* GetBootstrapReply(const Reply* m) {
  return Get<&Reply::bootstrap_reply>(m);
}
inline const Reply_CreateUserReply* GetCreateUserReply(const Reply* m) {
  return Get<&Reply::create_user_reply>(m);
}
inline const Reply_RunReplicaReply* GetRunReplicaReply(const Reply* m) {
  return Get<&Reply::run_replica_reply>(m);
}

inline Reply_StatusCode GetCode(const Reply_Status* m) {
  return Get<&Reply_Status::code>(m);
}
inline const std::string& GetErrorMsg(const Reply_Status* m) {
  return Get<&Reply_Status::error_msg>(m);
}
inline bool GetAvailable(const Reply_ClusterMembers* m) {
  return Get<&Reply_ClusterMembers::available>(m);
}
inline const std::vector<std::string>& GetHosts(const Reply_ClusterMembers* m) {
  return Get<&Reply_ClusterMembers::hosts>(m);
}
inline const std::string& GetPeerAddress(const Reply_NamespaceMember* m) {
  return Get<&Reply_NamespaceMember::peer_address>(m);
}
inline const std::string& GetApiAddress(const Reply_NamespaceMember* m) {
  return Get<&Reply_NamespaceMember::api_address>(m);
}
inline bool GetReachable(const Reply_NamespaceMember* m) {
  return Get<&Reply_NamespaceMember::reachable>(m);
}
inline const std::string& GetPrimary(const Reply_NamespaceMember* m) {
  return Get<&Reply_NamespaceMember::primary>(m);
}
inline bool GetLearner(const Reply_NamespaceMember* m) {
  return Get<&Reply_NamespaceMember::learner>(m);
}
inline const std::string& GetName(const Reply_Namespace* m) {
  return Get<&Reply_Namespace::name>(m);
}
inline bool GetUpToDate(const Reply_Namespace* m) {
  return Get<&Reply_Namespace::up_to_date>(m);
}
inline const std::vector<Reply_NamespaceMember>& GetMembers(
    const Reply_Namespace* m) {
  return Get<&Reply_Namespace::members>(m);
}
inline const std::string& GetState(const Reply_StatusReply* m) {
  return Get<&Reply_StatusReply::state>(m);
}
inline const std::string& GetClusterId(const Reply_StatusReply* m) {
  return Get<&Reply_StatusReply::cluster_id>(m);
}
inline bool GetIsInAlarm(const Reply_StatusReply* m) {
  return Get<&Reply_StatusReply::is_in_alarm>(m);
}
inline const std::string& GetAlarmCause(const Reply_StatusReply* m) {
  return Get<&Reply_StatusReply::alarm_cause>(m);
}
inline bool GetIsInCluster(const Reply_StatusReply* m) {
  return Get<&Reply_StatusReply::is_in_cluster>(m);
}
inline const Reply_ClusterMembers* GetMembers(const Reply_StatusReply* m) {
  return Get<&Reply_StatusReply::members>(m);
}
inline const std::vector<Reply_Namespace>& GetNamespaces(
    const Reply_StatusReply* m) {
  return Get<&Reply_StatusReply::namespaces>(m);
}
inline Reply_HealthColor GetColor(const Reply_HealthReply* m) {
  return Get<&Reply_HealthReply::color>(m);
}
inline const std::string& GetHealthDescription(const Reply_HealthReply* m) {
  return Get<&Reply_HealthReply::health_description>(m);
}
inline const std::string& GetPeerAddress(const Reply_BootstrapReply* m) {
  return Get<&Reply_BootstrapReply::peer_address>(m);
}
inline const std::string& GetApiAddress(const Reply_BootstrapReply* m) {
  return Get<&Reply_BootstrapReply::api_address>(m);
}
inline const std::string& GetPassword(const Reply_CreateUserReply* m) {
  return Get<&Reply_CreateUserReply::password>(m);
}
inline const std::string& GetPeerAddress(const Reply_RunReplicaReply* m) {
  return Get<&Reply_RunReplicaReply::peer_address>(m);
}
inline const std::string& GetApiAddress(const Reply_RunReplicaReply* m) {
  return Get<&Reply_RunReplicaReply::api_address>(m);
}

// ---------------------------------------------------------------------------
// Output of result records.

// The JSON form of a result record (any message of the schema), three blanks
// per level of nesting, or "null" when `record` is null; no line break
// follows.
std::expected<std::string, Error> RecordJSON(
    const platform::protowire::Message* record);

}  // namespace ombrix::pellucorpb

#endif  // OMBRIX_PELLUCORPB_PELLUCOR_H_
