/*
 * Defines the pellucorpb schema tables at compile time and registers them at start-up. Enum value
 * lists and per-message FieldInfo arrays feed constinit EnumType objects and constexpr MessageInfo
 * tables, each tied to FileDescriptor by an index path. Startup builds the enum lookup tables,
 * then registers messages, enums and the file in the global Registry. EnsureStarted runs Startup
 * once, either during this file's static initialisation or earlier through EnumTypeOf from another
 * file's initialiser. The MessageType accessors return the constant tables, and RecordJSON renders
 * a message as indented JSON.
 */
#include "ombrix/pellucorpb/pellucor.h"

#include "platform/protowire/registry.h"

namespace ombrix::pellucorpb {
namespace {

using platform::protowire::EnumType;
using platform::protowire::EnumValue;
using platform::protowire::FieldInfo;
using platform::protowire::OptionalField;
using platform::protowire::Registry;
using platform::protowire::RepeatedField;
using platform::protowire::RequiredField;

// Prefix for every registered name: FullName joins it with a dot, so "Request.Bootstrap" is
// registered as "pellucorpb.Request.Bootstrap".
constexpr std::string_view kPackage = "pellucorpb";

// ---------------------------------------------------------------------------
// Enums: values in ascending number order, flat name, index path.

constexpr EnumValue kRequestTypeValues[] = {
    {0, "TYPE_UNKNOWN"},         {1, "TYPE_STATUS"},
    {2, "TYPE_BOOTSTRAP"},       {3, "TYPE_CREATE_USER"},
    {4, "TYPE_DELETE_USER"},     {5, "TYPE_RUN_REPLICA"},
    {6, "TYPE_PROMOTE_REPLICA"}, {7, "TYPE_REMOVE_REPLICA"},
    {8, "TYPE_FORCE_STANDALONE"}, {9, "TYPE_HEALTH"},
};
// Reply type numbers line up with the request types above, for example 1 for status and 9 for
// health, and 0 is the unknown default in both enums.
constexpr EnumValue kReplyTypeValues[] = {
    {0, "TYPE_UNKNOWN"},
    {1, "TYPE_STATUS_REPLY"},
    {2, "TYPE_BOOTSTRAP_REPLY"},
    {3, "TYPE_CREATE_USER_REPLY"},
    {4, "TYPE_DELETE_USER_REPLY"},
    {5, "TYPE_RUN_REPLICA_REPLY"},
    {6, "TYPE_PROMOTE_REPLICA_REPLY"},
    {7, "TYPE_REMOVE_REPLICA_REPLY"},
    {8, "TYPE_FORCE_STANDALONE_REPLY"},
    {9, "TYPE_HEALTH_REPLY"},
};
// Status codes run from 0 to 17 without gaps; 0 is the unknown default and STATUS_OK is 1.
constexpr EnumValue kStatusCodeValues[] = {
    {0, "STATUS_UNKNOWN"},
    {1, "STATUS_OK"},
    {2, "STATUS_TIMEOUT"},
    {3, "STATUS_UNAVAILABLE"},
    {4, "STATUS_INVALID_STATE"},
    {5, "STATUS_CLUSTER_ID_MISMATCH"},
    {6, "STATUS_CLUSTER_ALREADY_BOOTSTRAPPED"},
    {7, "STATUS_NOT_A_CLUSTER_MEMBER"},
    {8, "STATUS_CLUSTER_MEMBERS_ACCESS_ERROR"},
    {9, "STATUS_LOCAL_KVSTORE_ERROR"},
    {10, "STATUS_NOT_A_NAMESPACE_MEMBER"},
    {11, "STATUS_IS_A_NAMESPACE_MEMBER"},
    {12, "STATUS_SOLE_NAMESPACE_MEMBER"},
    {13, "STATUS_REMOVE_PENDING"},
    {14, "STATUS_USER_ALREADY_EXIST"},
    {15, "STATUS_USER_NOT_FOUND"},
    {16, "STATUS_MEMBER_LEARNER_NOT_READY"},
    {17, "STATUS_AUTH_FAILED"},
};
// Unlike the other three enums, number 0 here is a real value, HEALTH_GREEN, rather than an
// unknown placeholder.
constexpr EnumValue kHealthColorValues[] = {
    {0, "HEALTH_GREEN"},
    {1, "HEALTH_YELLOW"},
    {2, "HEALTH_RED"},
};

// The same scheme as the message paths below: the first number picks the top-level message (0
// Request, 1 Reply), the second the enum's position inside it. So Reply_StatusCode at {1, 1} is
// the second enum declared in Reply.
constexpr int kRequestTypePath[] = {0, 0};
constexpr int kReplyTypePath[] = {1, 0};
constexpr int kStatusCodePath[] = {1, 1};
constexpr int kHealthColorPath[] = {1, 2};

// Their tables are filled at start-up (Startup below).
constinit EnumType request_type("Request_Type", kRequestTypeValues,
                                kRequestTypePath, &FileDescriptor);
// constinit makes these objects, like request_type above, constant-initialised, so they exist
// before any dynamic initialiser in any file runs. Only their lookup tables wait for Startup's
// BuildTables.
constinit EnumType reply_type("Reply_Type", kReplyTypeValues, kReplyTypePath,
                              &FileDescriptor);
constinit EnumType status_code("Reply_StatusCode", kStatusCodeValues,
                               kStatusCodePath, &FileDescriptor);
constinit EnumType health_color("Reply_HealthColor", kHealthColorValues,
                                kHealthColorPath, &FileDescriptor);

// ---------------------------------------------------------------------------
// Messages: one schema table each, fields in field-number order.

constexpr FieldInfo kRequestBootstrapFields[] = {
    RequiredField<&Request_Bootstrap::cluster_id>(1, "cluster_id"),
    OptionalField<&Request_Bootstrap::hostname>(2, "hostname"),
    OptionalField<&Request_Bootstrap::username>(3, "username"),
};
// Each message table lists fields in ascending field number. Only Bootstrap above marks cluster_id
// required; here both fields are optional.
constexpr FieldInfo kRequestCreateUserFields[] = {
    OptionalField<&Request_CreateUser::cluster_id>(1, "cluster_id"),
    OptionalField<&Request_CreateUser::username>(2, "username"),
};
constexpr FieldInfo kRequestDeleteUserFields[] = {
    OptionalField<&Request_DeleteUser::cluster_id>(1, "cluster_id"),
    OptionalField<&Request_DeleteUser::username>(2, "username"),
};
// api_addresses is a repeated field, a list of strings. The password field is why IssueRequest
// logs only the message's type name when encoding fails.
constexpr FieldInfo kRequestRunReplicaFields[] = {
    OptionalField<&Request_RunReplica::cluster_id>(1, "cluster_id"),
    RepeatedField<&Request_RunReplica::api_addresses>(2, "api_addresses"),
    OptionalField<&Request_RunReplica::hostname>(3, "hostname"),
    OptionalField<&Request_RunReplica::username>(4, "username"),
    OptionalField<&Request_RunReplica::password>(5, "password"),
};
constexpr FieldInfo kRequestPromoteReplicaFields[] = {
    OptionalField<&Request_PromoteReplica::cluster_id>(1, "cluster_id"),
};
constexpr FieldInfo kRequestRemoveReplicaFields[] = {
    OptionalField<&Request_RemoveReplica::cluster_id>(1, "cluster_id"),
    OptionalField<&Request_RemoveReplica::peer_address>(2, "peer_address"),
};
constexpr FieldInfo kRequestHealthFields[] = {
    OptionalField<&Request_Health::cluster_id>(1, "cluster_id"),
};
// Only type is required, and encoding a Request without it fails, as the netclient encoding test
// shows. The seven sub-messages at fields 3 to 9 are optional, and nothing in this table ties a
// sub-message to a particular type value.
constexpr FieldInfo kRequestFields[] = {
    RequiredField<&Request::type>(1, "type"),
    OptionalField<&Request::op_id>(2, "op_id"),
    OptionalField<&Request::bootstrap>(3, "bootstrap"),
    OptionalField<&Request::create_user>(4, "create_user"),
    OptionalField<&Request::delete_user>(5, "delete_user"),
    OptionalField<&Request::run_replica>(6, "run_replica"),
    OptionalField<&Request::promote_replica>(7, "promote_replica"),
    OptionalField<&Request::remove_replica>(8, "remove_replica"),
    OptionalField<&Request::health>(9, "health"),
};

constexpr FieldInfo kReplyStatusFields[] = {
    RequiredField<&Reply_Status::code>(1, "code"),
    OptionalField<&Reply_Status::error_msg>(2, "error_msg"),
};
constexpr FieldInfo kReplyClusterMembersFields[] = {
    OptionalField<&Reply_ClusterMembers::available>(1, "available"),
    RepeatedField<&Reply_ClusterMembers::hosts>(2, "hosts"),
};
constexpr FieldInfo kReplyNamespaceMemberFields[] = {
    OptionalField<&Reply_NamespaceMember::peer_address>(1, "peer_address"),
    OptionalField<&Reply_NamespaceMember::api_address>(2, "api_address"),
    OptionalField<&Reply_NamespaceMember::reachable>(3, "reachable"),
    OptionalField<&Reply_NamespaceMember::primary>(4, "primary"),
    OptionalField<&Reply_NamespaceMember::learner>(5, "learner"),
};
// A namespace needs both name and up_to_date, while its members are a repeated list.
constexpr FieldInfo kReplyNamespaceFields[] = {
    RequiredField<&Reply_Namespace::name>(1, "name"),
    RequiredField<&Reply_Namespace::up_to_date>(2, "up_to_date"),
    RepeatedField<&Reply_Namespace::members>(3, "members"),
};
// state is the only required field of a status reply; every other field may be absent.
constexpr FieldInfo kReplyStatusReplyFields[] = {
    RequiredField<&Reply_StatusReply::state>(1, "state"),
    OptionalField<&Reply_StatusReply::cluster_id>(2, "cluster_id"),
    OptionalField<&Reply_StatusReply::is_in_alarm>(3, "is_in_alarm"),
    OptionalField<&Reply_StatusReply::alarm_cause>(4, "alarm_cause"),
    OptionalField<&Reply_StatusReply::is_in_cluster>(5, "is_in_cluster"),
    OptionalField<&Reply_StatusReply::members>(6, "members"),
    RepeatedField<&Reply_StatusReply::namespaces>(7, "namespaces"),
};
constexpr FieldInfo kReplyHealthReplyFields[] = {
    OptionalField<&Reply_HealthReply::color>(1, "color"),
    OptionalField<&Reply_HealthReply::health_description>(
        2, "health_description"),
};
constexpr FieldInfo kReplyBootstrapReplyFields[] = {
    OptionalField<&Reply_BootstrapReply::peer_address>(1, "peer_address"),
    OptionalField<&Reply_BootstrapReply::api_address>(2, "api_address"),
};
constexpr FieldInfo kReplyCreateUserReplyFields[] = {
    OptionalField<&Reply_CreateUserReply::password>(1, "password"),
};
constexpr FieldInfo kReplyRunReplicaReplyFields[] = {
    OptionalField<&Reply_RunReplicaReply::peer_address>(1, "peer_address"),
    OptionalField<&Reply_RunReplicaReply::api_address>(2, "api_address"),
};
// A Reply must carry both type and status. The bodies at fields 3 to 7 are optional, and as with
// Request, no table entry ties a body to a type value.
constexpr FieldInfo kReplyFields[] = {
    RequiredField<&Reply::type>(1, "type"),
    RequiredField<&Reply::status>(2, "status"),
    OptionalField<&Reply::status_reply>(3, "status_reply"),
    OptionalField<&Reply::health_reply>(4, "health_reply"),
    OptionalField<&Reply::bootstrap_reply>(5, "bootstrap_reply"),
    OptionalField<&Reply::create_user_reply>(6, "create_user_reply"),
    OptionalField<&Reply::run_replica_reply>(7, "run_replica_reply"),
};

// Index paths: the top-level message, then the index among its nested
// messages, in the order the schema declares them.
template <int... kIndex>
constexpr int kPath[] = {kIndex...};

// N is deduced from the fields array, and the path is the kPath instance for kIndex..., one static
// array for each distinct index list. Table<1, 3>, for example, points at {1, 3}.
template <int... kIndex, std::size_t N>
constexpr MessageInfo Table(std::string_view name,
                            const FieldInfo (&fields)[N]) {
  return {name, fields, kPath<kIndex...>, &FileDescriptor};
}

// Nesting numbers follow the schema's declaration order. Request is top-level 0 with nested 0 to
// 6, and Reply is top-level 1 with nested 0 to 8. A changed path has to match where FileDescriptor
// declares that message.
constexpr MessageInfo kRequestInfo = Table<0>("Request", kRequestFields);
constexpr MessageInfo kRequestBootstrapInfo =
    Table<0, 0>("Request.Bootstrap", kRequestBootstrapFields);
constexpr MessageInfo kRequestCreateUserInfo =
    Table<0, 1>("Request.CreateUser", kRequestCreateUserFields);
constexpr MessageInfo kRequestDeleteUserInfo =
    Table<0, 2>("Request.DeleteUser", kRequestDeleteUserFields);
constexpr MessageInfo kRequestRunReplicaInfo =
    Table<0, 3>("Request.RunReplica", kRequestRunReplicaFields);
constexpr MessageInfo kRequestPromoteReplicaInfo =
    Table<0, 4>("Request.PromoteReplica", kRequestPromoteReplicaFields);
constexpr MessageInfo kRequestRemoveReplicaInfo =
    Table<0, 5>("Request.RemoveReplica", kRequestRemoveReplicaFields);
constexpr MessageInfo kRequestHealthInfo =
    Table<0, 6>("Request.Health", kRequestHealthFields);
constexpr MessageInfo kReplyInfo = Table<1>("Reply", kReplyFields);
constexpr MessageInfo kReplyStatusInfo =
    Table<1, 0>("Reply.Status", kReplyStatusFields);
constexpr MessageInfo kReplyClusterMembersInfo =
    Table<1, 1>("Reply.ClusterMembers", kReplyClusterMembersFields);
constexpr MessageInfo kReplyNamespaceMemberInfo =
    Table<1, 2>("Reply.NamespaceMember", kReplyNamespaceMemberFields);
constexpr MessageInfo kReplyNamespaceInfo =
    Table<1, 3>("Reply.Namespace", kReplyNamespaceFields);
constexpr MessageInfo kReplyStatusReplyInfo =
    Table<1, 4>("Reply.StatusReply", kReplyStatusReplyFields);
constexpr MessageInfo kReplyHealthReplyInfo =
    Table<1, 5>("Reply.HealthReply", kReplyHealthReplyFields);
constexpr MessageInfo kReplyBootstrapReplyInfo =
    Table<1, 6>("Reply.BootstrapReply", kReplyBootstrapReplyFields);
constexpr MessageInfo kReplyCreateUserReplyInfo =
    Table<1, 7>("Reply.CreateUserReply", kReplyCreateUserReplyFields);
constexpr MessageInfo kReplyRunReplicaReplyInfo =
    Table<1, 8>("Reply.RunReplicaReply", kReplyRunReplicaReplyFields);

// ---------------------------------------------------------------------------
// Start-up.

std::string FullName(std::string_view name) {
  // Builds a new string on each call; Startup is its only user.
  return std::string(kPackage) + "." + std::string(name);
}

// Builds the enum tables, then registers the message types, the enums and
// the file, each group in schema order. Must not call EnumTypeOf, which
// waits for it.
void Startup() {
  Registry& registry = Registry::Global();
  EnumType* const enums[] = {&request_type, &reply_type, &status_code,
                             &health_color};
  // Every enum's tables are built before anything is registered, so no enum enters the registry
  // with its tables still empty.
  for (EnumType* e : enums) e->BuildTables(registry);
  const MessageInfo* const messages[] = {
      &kRequestInfo,
      &kRequestBootstrapInfo,
      &kRequestCreateUserInfo,
      &kRequestDeleteUserInfo,
      &kRequestRunReplicaInfo,
      &kRequestPromoteReplicaInfo,
      &kRequestRemoveReplicaInfo,
      &kRequestHealthInfo,
      &kReplyInfo,
      &kReplyStatusInfo,
      &kReplyClusterMembersInfo,
      &kReplyNamespaceMemberInfo,
      &kReplyNamespaceInfo,
      &kReplyStatusReplyInfo,
      &kReplyHealthReplyInfo,
      &kReplyBootstrapReplyInfo,
      &kReplyCreateUserReplyInfo,
      &kReplyRunReplicaReplyInfo,
  };
  // Messages are registered first, in schema order, and then the enums, so the file is registered
  // only after every message and enum.
  for (const MessageInfo* m : messages) {
    registry.RegisterMessage(FullName(m->name), *m);
  }
  for (const EnumType* e : enums) {
    // Enums are registered under their flat names, so Reply_StatusCode becomes
    // "pellucorpb.Reply_StatusCode", unlike the dotted message names.
    registry.RegisterEnum(FullName(e->flat_name()), *e);
  }
  // Here FileDescriptor is called, whereas the tables above store &FileDescriptor, the function's
  // address, without calling it.
  registry.RegisterFile("pellucor.proto", FileDescriptor());
}

// Runs Startup exactly once, whichever comes first: the initialisation of
// this file before main, or a use from another file's initialisation.
void EnsureStarted() {
  // C++ runs a local static's initialiser once, and concurrent callers block until it finishes. A
  // caller reaching this line from inside Startup would be waiting on its own initialisation.
  [[maybe_unused]] static const bool started = (Startup(), true);
}

// This namespace-scope initialiser forces Startup during this file's static initialisation even if
// nothing ever calls EnumTypeOf. If another file's initialiser got there first, the call only
// finds Startup already done.
[[maybe_unused]] const bool kStartedBeforeMain = (EnsureStarted(), true);

}  // namespace

// Each EnumTypeOf calls EnsureStarted before returning, so no caller ever receives an enum whose
// tables Startup has not built, even from a static initialiser that runs before this file's.
const EnumType& EnumTypeOf(Request_Type) {
  EnsureStarted();
  return request_type;
}
const EnumType& EnumTypeOf(Reply_Type) {
  EnsureStarted();
  return reply_type;
}
const EnumType& EnumTypeOf(Reply_StatusCode) {
  EnsureStarted();
  return status_code;
}
const EnumType& EnumTypeOf(Reply_HealthColor) {
  EnsureStarted();
  return health_color;
}

// MessageType needs no EnsureStarted, because the tables are constant-initialised. The registry,
// however, only holds them once Startup has run.
const MessageInfo& Request::MessageType() { return kRequestInfo; }
const MessageInfo& Request_Bootstrap::MessageType() {
  return kRequestBootstrapInfo;
}
const MessageInfo& Request_CreateUser::MessageType() {
  return kRequestCreateUserInfo;
}
const MessageInfo& Request_DeleteUser::MessageType() {
  return kRequestDeleteUserInfo;
}
const MessageInfo& Request_RunReplica::MessageType() {
  return kRequestRunReplicaInfo;
}
const MessageInfo& Request_PromoteReplica::MessageType() {
  return kRequestPromoteReplicaInfo;
}
const MessageInfo& Request_RemoveReplica::MessageType() {
  return kRequestRemoveReplicaInfo;
}
const MessageInfo& Request_Health::MessageType() { return kRequestHealthInfo; }
const MessageInfo& Reply::MessageType() { return kReplyInfo; }
const MessageInfo& Reply_Status::MessageType() { return kReplyStatusInfo; }
const MessageInfo& Reply_ClusterMembers::MessageType() {
  return kReplyClusterMembersInfo;
}
const MessageInfo& Reply_NamespaceMember::MessageType() {
  return kReplyNamespaceMemberInfo;
}
const MessageInfo& Reply_Namespace::MessageType() {
  return kReplyNamespaceInfo;
}
const MessageInfo& Reply_StatusReply::MessageType() {
  return kReplyStatusReplyInfo;
}
const MessageInfo& Reply_HealthReply::MessageType() {
  return kReplyHealthReplyInfo;
}
const MessageInfo& Reply_BootstrapReply::MessageType() {
  return kReplyBootstrapReplyInfo;
}
const MessageInfo& Reply_CreateUserReply::MessageType() {
  return kReplyCreateUserReplyInfo;
}
const MessageInfo& Reply_RunReplicaReply::MessageType() {
  return kReplyRunReplicaReplyInfo;
}

// Renders one message as JSON with the three-space string "   " as the indent, passing the
// library's result or error straight through.
std::expected<std::string, Error> RecordJSON(
    const platform::protowire::Message* record) {
  return platform::protowire::MarshalJSONIndent(record, "   ");
}

}  // namespace ombrix::pellucorpb
