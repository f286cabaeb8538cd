// Protocol messages and the schema tables that describe them.
//
// A message type is a class derived from MessageBase whose fields are plain
// public members with explicit presence:
//
//   enum field        std::optional<E>   (E an enum with int32_t underneath)
//   bool field        std::optional<bool>
//   string field      std::optional<std::string>   (bytes, not checked UTF-8)
//   message field     std::unique_ptr<M>  (null: unset)
//   repeated string   std::vector<std::string>
//   repeated message  std::vector<M>
//
// Each type has one schema table (MessageInfo) listing its fields in
// ascending field-number order; the rows are made by OptionalField,
// RequiredField and RepeatedField from a pointer to the member, which also
// fixes the field's kind. Encoding, decoding, the required-field check, the
// text form and the JSON form are each written once, over these tables
// (codec.h, text.h, json_form.h).
//
// We keep our own runtime rather than the packaged Protocol Buffers library
// because that library treats proto2 enums as closed: it moves an enum number
// the schema does not list into the unknown fields and leaves the field unset,
// while we must keep such numbers as set values.
#ifndef PLATFORM_PROTOWIRE_MESSAGE_H_
#define PLATFORM_PROTOWIRE_MESSAGE_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform::protowire {

class Message;
class Registry;
struct MessageInfo;

enum class Label : std::uint8_t { kOptional, kRequired, kRepeated };
enum class Kind : std::uint8_t { kEnum, kBool, kString, kMessage };

// The gzip-compressed file descriptor of a schema file and the index path of
// one type in it (top-level message index, then the nested message or enum
// index).
struct DescriptorInfo {
  std::span<const std::uint8_t> file;
  std::vector<int> path;
};

using FileDescriptorFn = std::span<const std::uint8_t> (*)();

struct EnumValue {
  std::int32_t number;
  std::string_view name;
};

// One enum of a schema: its values, its flat name (the schema name with "."
// replaced by "_", e.g. "Reply_StatusCode") and its place in the file
// descriptor. The name table (number to name) and the number table (name to
// number) are built once by BuildTables, at start-up, and only read
// afterwards; before that, lookups find nothing.
class EnumType {
 public:
  constexpr EnumType(std::string_view flat_name,
                     std::span<const EnumValue> values,
                     std::span<const int> path, FileDescriptorFn file)
      : flat_name_(flat_name), values_(values), path_(path), file_(file) {}
  EnumType(const EnumType&) = delete;
  EnumType& operator=(const EnumType&) = delete;

  // Builds the name table and then the number table, each from the values in
  // ascending number order, and notes both steps in `registry`'s journal.
  void BuildTables(Registry& registry);

  std::string_view flat_name() const { return flat_name_; }
  std::span<const EnumValue> values() const { return values_; }

  // The name of `number`, from the name table.
  std::optional<std::string_view> Name(std::int32_t number) const;
  // The number named `name`, from the number table.
  std::optional<std::int32_t> Number(std::string_view name) const;
  // The name of `number`, or the number in decimal ("12", "-1") when the
  // table lacks it.
  std::string String(std::int32_t number) const;
  // The file descriptor and this enum's index path (a new list).
  DescriptorInfo Descriptor() const;

 private:
  std::string_view flat_name_;
  std::span<const EnumValue> values_;
  std::span<const int> path_;
  FileDescriptorFn file_;
  std::vector<std::pair<std::int32_t, std::string_view>> names_;
  std::vector<std::pair<std::string_view, std::int32_t>> numbers_;
};

// Typed access to one field of one message object, for the generic code.
// `field` points at the member; the functions know its C++ type.
struct EnumRef {
  void* field;
  std::optional<std::int32_t> (*load)(const void* field);
  void (*store)(void* field, std::optional<std::int32_t> value);
};
struct MessageRef {
  void* field;
  Message* (*get)(void* field);  // null when unset
  Message& (*get_or_create)(void* field);
  void (*clear)(void* field);
};
struct MessageListRef {
  void* field;
  std::size_t (*size)(const void* field);
  Message& (*at)(void* field, std::size_t index);
  Message& (*append)(void* field);  // a new, empty element at the end
  void (*clear)(void* field);
};
using FieldRef =
    std::variant<EnumRef, std::optional<bool>*, std::optional<std::string>*,
                 std::vector<std::string>*, MessageRef, MessageListRef>;

// One row of a schema table.
struct FieldInfo {
  std::int32_t number;
  std::string_view name;  // the schema's field name, e.g. "error_msg"
  Label label;
  Kind kind;
  const EnumType& (*enum_type)();        // kEnum only, else null
  const MessageInfo& (*message_type)();  // kMessage only, else null
  // The field inside `m`, which must be a message of the table's type. The
  // generic code reads through it for const messages too and then never
  // writes.
  FieldRef (*ref)(Message& m);

  bool repeated() const { return label == Label::kRepeated; }
};

// The schema table of one message type.
struct MessageInfo {
  std::string_view name;              // the schema name, e.g. "Reply.Status"
  std::span<const FieldInfo> fields;  // ascending field numbers
  std::span<const int> path;          // index path in the file descriptor
  FileDescriptorFn file;
};

// Base of every message type.
class Message {
 public:
  virtual ~Message() = default;

  // The schema table of this message's type.
  virtual const MessageInfo& Info() const = 0;

  // Clears every field to unset (lists to empty) and drops the held bytes of
  // fields that decoding set aside.
  void Reset();
  // The one-line text form (text.h).
  std::string String() const;
  // Marks the type as a protocol message; does nothing.
  void ProtoMessage() const {}
  // The file descriptor and this type's index path (a new list).
  DescriptorInfo Descriptor() const;

  // The encoded fields that decoding set aside (numbers the schema does not
  // list, or listed numbers with a wire type that does not fit), in the
  // order met. Encoding writes them back after the known fields.
  const std::string& unknown_fields() const;
  std::string* mutable_unknown_fields();

 protected:
  Message() = default;
  Message(const Message& other);
  Message(Message&&) = default;
  Message& operator=(const Message& other);
  Message& operator=(Message&&) = default;

 private:
  // Made only when there are held bytes: most records have none, and a
  // decoded reply can hold hundreds of thousands of records.
  std::unique_ptr<std::string> unknown_fields_;
};

// Message types derive from MessageBase<Self> and declare
//   static const MessageInfo& MessageType();
template <class Derived>
class MessageBase : public Message {
 public:
  const MessageInfo& Info() const final { return Derived::MessageType(); }
};

// ---------------------------------------------------------------------------
// Building schema tables.

namespace internal {

template <class T>
struct MemberPointer;
template <class C, class F>
struct MemberPointer<F C::*> {
  using Class = C;
  using Field = F;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsUniquePtr : std::false_type {};
template <class T>
struct IsUniquePtr<std::unique_ptr<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class E>
concept SchemaEnum =
    std::is_enum_v<E> && std::same_as<std::underlying_type_t<E>, std::int32_t>;
template <class M>
concept SchemaMessage = std::derived_from<M, Message> && requires {
  { M::MessageType() } -> std::same_as<const MessageInfo&>;
};

inline FieldRef MakeRef(std::optional<bool>& f) { return &f; }
inline FieldRef MakeRef(std::optional<std::string>& f) { return &f; }
inline FieldRef MakeRef(std::vector<std::string>& f) { return &f; }

template <SchemaEnum E>
FieldRef MakeRef(std::optional<E>& f) {
  return EnumRef{
      &f,
      [](const void* p) -> std::optional<std::int32_t> {
        const auto& v = *static_cast<const std::optional<E>*>(p);
        if (!v) return std::nullopt;
        return static_cast<std::int32_t>(*v);
      },
      [](void* p, std::optional<std::int32_t> value) {
        auto& v = *static_cast<std::optional<E>*>(p);
        if (value) {
          v = static_cast<E>(*value);
        } else {
          v.reset();
        }
      }};
}

template <SchemaMessage M>
FieldRef MakeRef(std::unique_ptr<M>& f) {
  return MessageRef{
      &f,
      [](void* p) -> Message* {
        return static_cast<std::unique_ptr<M>*>(p)->get();
      },
      [](void* p) -> Message& {
        auto& v = *static_cast<std::unique_ptr<M>*>(p);
        if (!v) v = std::make_unique<M>();
        return *v;
      },
      [](void* p) { static_cast<std::unique_ptr<M>*>(p)->reset(); }};
}

template <SchemaMessage M>
FieldRef MakeRef(std::vector<M>& f) {
  return MessageListRef{
      &f,
      [](const void* p) { return static_cast<const std::vector<M>*>(p)->size(); },
      [](void* p, std::size_t i) -> Message& {
        return (*static_cast<std::vector<M>*>(p))[i];
      },
      [](void* p) -> Message& {
        return static_cast<std::vector<M>*>(p)->emplace_back();
      },
      [](void* p) { static_cast<std::vector<M>*>(p)->clear(); }};
}

// Visitor for FieldRef: std::visit(Overloaded{lambdas...}, ref).
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

template <auto kMember>
FieldRef RefTo(Message& m) {
  using P = MemberPointer<decltype(kMember)>;
  return MakeRef(static_cast<typename P::Class&>(m).*kMember);
}

template <class F>
struct FieldKind;
template <SchemaEnum E>
struct FieldKind<std::optional<E>> {
  static constexpr Kind kKind = Kind::kEnum;
};
template <>
struct FieldKind<std::optional<bool>> {
  static constexpr Kind kKind = Kind::kBool;
};
template <>
struct FieldKind<std::optional<std::string>> {
  static constexpr Kind kKind = Kind::kString;
};
template <>
struct FieldKind<std::vector<std::string>> {
  static constexpr Kind kKind = Kind::kString;
};
template <SchemaMessage M>
struct FieldKind<std::unique_ptr<M>> {
  static constexpr Kind kKind = Kind::kMessage;
};
template <SchemaMessage M>
struct FieldKind<std::vector<M>> {
  static constexpr Kind kKind = Kind::kMessage;
};

// Enum types name their EnumType through a function found by argument-
// dependent lookup: `const EnumType& EnumTypeOf(E)`.
template <class E>
const EnumType& EnumTypeThunk() {
  return EnumTypeOf(E{});
}

template <class F>
struct Element {
  using Type = typename F::value_type;
};
template <class T>
struct Element<std::unique_ptr<T>> {
  using Type = T;
};

template <auto kMember>
constexpr FieldInfo MakeField(std::int32_t number, std::string_view name,
                              Label label) {
  using F = typename MemberPointer<decltype(kMember)>::Field;
  constexpr Kind kind = FieldKind<F>::kKind;
  FieldInfo info{number, name, label, kind, nullptr, nullptr, &RefTo<kMember>};
  if constexpr (kind == Kind::kEnum) {
    info.enum_type = &EnumTypeThunk<typename F::value_type>;
  } else if constexpr (kind == Kind::kMessage) {
    info.message_type = &Element<F>::Type::MessageType;
  }
  return info;
}

}  // namespace internal

// Table rows. The member's type must fit the label: std::optional or
// std::unique_ptr for optional and required fields, std::vector for repeated
// ones.
namespace internal {
template <auto kMember>
constexpr FieldInfo SingularField(std::int32_t number, std::string_view name,
                                  Label label) {
  using F = typename MemberPointer<decltype(kMember)>::Field;
  static_assert(IsOptional<F>::value || IsUniquePtr<F>::value,
                "a singular field needs std::optional or std::unique_ptr");
  return MakeField<kMember>(number, name, label);
}
}  // namespace internal

template <auto kMember>
constexpr FieldInfo OptionalField(std::int32_t number, std::string_view name) {
  return internal::SingularField<kMember>(number, name, Label::kOptional);
}
template <auto kMember>
constexpr FieldInfo RequiredField(std::int32_t number, std::string_view name) {
  return internal::SingularField<kMember>(number, name, Label::kRequired);
}
template <auto kMember>
constexpr FieldInfo RepeatedField(std::int32_t number, std::string_view name) {
  using F = typename internal::MemberPointer<decltype(kMember)>::Field;
  static_assert(internal::IsVector<F>::value,
                "a repeated field needs std::vector");
  return internal::MakeField<kMember>(number, name, Label::kRepeated);
}

// ---------------------------------------------------------------------------
// Getters that accept an absent message.

namespace internal {
template <class T>
const T& EmptyValue() {
  static const T kEmpty{};
  return kEmpty;
}
}  // namespace internal

// The value of the field `kMember` of `*m`, or the field's default when `m`
// is null or the field is unset: 0 for an enum, false, the empty string, no
// message (null) or the empty list.
template <auto kMember>
decltype(auto) Get(
    const typename internal::MemberPointer<decltype(kMember)>::Class* m) {
  using F = typename internal::MemberPointer<decltype(kMember)>::Field;
  if constexpr (internal::IsUniquePtr<F>::value) {
    return static_cast<const typename F::element_type*>(
        m ? (m->*kMember).get() : nullptr);
  } else if constexpr (internal::IsVector<F>::value) {
    return static_cast<const F&>(m ? m->*kMember
                                   : internal::EmptyValue<F>());
  } else if constexpr (std::same_as<F, std::optional<std::string>>) {
    return static_cast<const std::string&>(
        m && (m->*kMember) ? *(m->*kMember)
                           : internal::EmptyValue<std::string>());
  } else {
    using T = typename F::value_type;
    return m && (m->*kMember) ? *(m->*kMember) : T{};
  }
}

}  // namespace platform::protowire

#endif  // PLATFORM_PROTOWIRE_MESSAGE_H_
