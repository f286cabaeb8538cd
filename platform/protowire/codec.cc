/*
 * Encodes and decodes messages in proto2 wire format by walking each message's schema field table
 * and dispatching on the typed reference each entry yields. Marshal checks depth and required
 * fields before sizing and writing, and Encode depends on EncodedSize agreeing byte for byte with
 * what it writes. Unmarshal runs a Decoder that records each decoded sub-message as a node with
 * its parent, then, once the input is consumed, resolves the nodes to records, groups children by
 * parent and searches for a missing required field.
 */
#include "platform/protowire/codec.h"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/protowire/wire.h"
#include "platform/strconv/quote.h"

namespace platform::protowire {
namespace {

using internal::Overloaded;

// Generic code reads const messages through the same references it writes
// mutable ones with; reading never writes.
FieldRef RefOf(const FieldInfo& f, const Message& m) {
  return f.ref(const_cast<Message&>(m));
}

// Enums and bools are varints; every other kind, strings and nested messages alike, is
// length-delimited, and the decoder sets aside any field whose incoming wire type differs from
// this.
wire::WireType WireTypeOf(Kind kind) {
  return kind == Kind::kEnum || kind == Kind::kBool ? wire::kVarint
                                                    : wire::kBytes;
}

// A field is set when its optional holds a value, its list has an element, or its sub-message is
// present; a set false or empty string counts as set.
bool IsSet(const FieldInfo& f, const Message& m) {
  return std::visit(
      Overloaded{
          [](EnumRef r) { return r.load(r.field).has_value(); },
          [](std::optional<bool>* v) { return v->has_value(); },
          [](std::optional<std::string>* v) { return v->has_value(); },
          [](std::vector<std::string>* v) { return !v->empty(); },
          [](MessageRef r) { return r.get(r.field) != nullptr; },
          [](MessageListRef r) { return r.size(r.field) > 0; },
      },
      RefOf(f, m));
}

// The last required field of `m` that is unset, in field-number order.
const FieldInfo* LastMissingRequired(const Message& m) {
  const FieldInfo* missing = nullptr;
  for (const FieldInfo& f : m.Info().fields) {
    // Later matches overwrite earlier ones: with fields 1 and 3 both required and unset, field 3
    // is named.
    if (f.label == Label::kRequired && !IsSet(f, m)) missing = &f;
  }
  return missing;
}

Error ErrRequiredNotSet(const std::string& path) {
  return platform::errors::New(
      "proto: required field " + platform::strconv::Quote(path) + " not set");
}

Error ErrTooDeep() {
  return platform::errors::New("proto: exceeded maximum nesting depth");
}

// ---------------------------------------------------------------------------
// Encoding.

// The path of a missing required field below `m`, in field-number order,
// nested records before the message's own fields; nullopt when none is.
std::optional<std::string> FindMissingForEncoding(const Message& m) {
  for (const FieldInfo& f : m.Info().fields) {
    if (f.kind != Kind::kMessage) continue;
    // Prefixes the field name to a path found below: field "b" missing inside field "a" gives
    // "a.b".
    auto check = [&](const Message& child) -> std::optional<std::string> {
      if (auto path = FindMissingForEncoding(child)) {
        return std::string(f.name) + "." + *path;
      }
      return std::nullopt;
    };
    std::optional<std::string> found = std::visit(
        Overloaded{
            [&](MessageRef r) -> std::optional<std::string> {
              const Message* child = r.get(r.field);
              return child ? check(*child) : std::nullopt;
            },
            [&](MessageListRef r) -> std::optional<std::string> {
              for (std::size_t i = 0, n = r.size(r.field); i < n; ++i) {
                if (auto path = check(r.at(r.field, i))) return path;
              }
              return std::nullopt;
            },
            [](auto) -> std::optional<std::string> { return std::nullopt; },
        },
        RefOf(f, m));
    if (found) return found;
  }
  if (const FieldInfo* f = LastMissingRequired(m)) return std::string(f->name);
  return std::nullopt;
}

// True when records nest below `m` more than kMaxDepth - depth levels deep.
// Stops looking at that depth, so a deep tree cannot exhaust the stack.
bool TooDeep(const Message& m, int depth) {
  // The root is depth 0, so this trips when a record lies 65 levels below it, the same bound at
  // which the decoder refuses a sub-message inside a record at depth 64.
  if (depth > kMaxDepth) return true;
  for (const FieldInfo& f : m.Info().fields) {
    if (f.kind != Kind::kMessage) continue;
    const bool too_deep = std::visit(
        Overloaded{
            [&](MessageRef r) {
              const Message* c = r.get(r.field);
              return c != nullptr && TooDeep(*c, depth + 1);
            },
            [&](MessageListRef r) {
              for (std::size_t i = 0, n = r.size(r.field); i < n; ++i) {
                if (TooDeep(r.at(r.field, i), depth + 1)) return true;
              }
              return false;
            },
            [](auto) { return false; },
        },
        RefOf(f, m));
    if (too_deep) return true;
  }
  return false;
}

// Tag varint, length varint, then the payload: a 3-byte string in field 1 takes 1 + 1 + 3 = 5
// bytes.
std::size_t LengthDelimitedSize(std::int32_t number, std::size_t n) {
  return wire::VarintSize(wire::Tag(number, wire::kBytes)) +
         wire::VarintSize(n) + n;
}

std::size_t EncodedSize(const Message& m) {
  std::size_t size = m.unknown_fields().size();
  for (const FieldInfo& f : m.Info().fields) {
    // The wire type sits in the tag's low three bits and does not change its varint length, so
    // this one size serves the enum and bool cases.
    const std::size_t tag = wire::VarintSize(wire::Tag(f.number, wire::kVarint));
    std::visit(
        Overloaded{
            [&](EnumRef r) {
              if (auto v = r.load(r.field)) {
                size += tag + wire::VarintSize(static_cast<std::uint64_t>(
                                  static_cast<std::int64_t>(*v)));
              }
            },
            [&](std::optional<bool>* v) {
              if (*v) size += tag + 1;
            },
            [&](std::optional<std::string>* v) {
              if (*v) size += LengthDelimitedSize(f.number, (*v)->size());
            },
            [&](std::vector<std::string>* v) {
              for (const std::string& s : *v) {
                size += LengthDelimitedSize(f.number, s.size());
              }
            },
            [&](MessageRef r) {
              if (const Message* c = r.get(r.field)) {
                // Each nested record's size is computed recursively here and again when Encode
                // writes its length prefix.
                size += LengthDelimitedSize(f.number, EncodedSize(*c));
              }
            },
            [&](MessageListRef r) {
              for (std::size_t i = 0, n = r.size(r.field); i < n; ++i) {
                size += LengthDelimitedSize(f.number,
                                            EncodedSize(r.at(r.field, i)));
              }
            },
        },
        RefOf(f, m));
  }
  return size;
}

void AppendBytes(std::vector<std::uint8_t>& out, std::int32_t number,
                 std::string_view bytes) {
  wire::AppendVarint(out, wire::Tag(number, wire::kBytes));
  wire::AppendVarint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Walks fields in schema-table order, the same walk EncodedSize makes, so the reserved capacity
// and every length prefix match the bytes written.
void Encode(const Message& m, std::vector<std::uint8_t>& out) {
  for (const FieldInfo& f : m.Info().fields) {
    auto append_message = [&](const Message& child) {
      wire::AppendVarint(out, wire::Tag(f.number, wire::kBytes));
      // The prefix must equal what the recursive Encode below appends, or a reader would misframe
      // every following field.
      wire::AppendVarint(out, EncodedSize(child));
      Encode(child, out);
    };
    std::visit(
        Overloaded{
            [&](EnumRef r) {
              if (auto v = r.load(r.field)) {
                wire::AppendVarint(out, wire::Tag(f.number, wire::kVarint));
                // Negative numbers go out sign-extended, as ten bytes.
                wire::AppendVarint(out, static_cast<std::uint64_t>(
                                            static_cast<std::int64_t>(*v)));
              }
            },
            [&](std::optional<bool>* v) {
              if (*v) {
                wire::AppendVarint(out, wire::Tag(f.number, wire::kVarint));
                // Written whenever set, so a set false still goes out as a zero byte.
                out.push_back(**v ? 1 : 0);
              }
            },
            [&](std::optional<std::string>* v) {
              if (*v) AppendBytes(out, f.number, **v);
            },
            [&](std::vector<std::string>* v) {
              for (const std::string& s : *v) AppendBytes(out, f.number, s);
            },
            [&](MessageRef r) {
              if (const Message* c = r.get(r.field)) append_message(*c);
            },
            [&](MessageListRef r) {
              for (std::size_t i = 0, n = r.size(r.field); i < n; ++i) {
                append_message(r.at(r.field, i));
              }
            },
        },
        RefOf(f, m));
  }
  // Held bytes come last, so a set-aside field that arrived before listed ones is re-encoded after
  // them.
  const std::string& held = m.unknown_fields();
  out.insert(out.end(), held.begin(), held.end());
}

// ---------------------------------------------------------------------------
// Decoding.

class Decoder {
 public:
  // Node 0 is the root, its record known from the start and its field null; every other node is
  // added during decoding.
  Error Run(std::span<const std::uint8_t> data, Message& root) {
    nodes_.push_back({nullptr, &root, 0, 0});
    if (Error err = DecodeInto(wire::Cursor(data), root, 0, 0)) return err;
    // Required fields are checked only after all input is consumed, since a later occurrence of a
    // singular sub-message can still supply them.
    return CheckRequired();
  }

 private:
  // One record of the decoded tree, in the order the records arrived. The
  // record itself is found again through its parent once decoding is over,
  // because appending to a list may move the records already in it.
  struct Node {
    const FieldInfo* field;  // the parent's field that holds it
    const Message* msg;      // known once decoding is over
    // Index into nodes_ of the holding node, always lower than this node's own index because a
    // parent is added before its children are decoded.
    std::uint32_t parent;
    std::uint32_t element;  // its index in that field, for a list
  };

  static const FieldInfo* FindField(const MessageInfo& info,
                                    std::uint64_t number) {
    for (const FieldInfo& f : info.fields) {
      if (static_cast<std::uint64_t>(f.number) == number) return &f;
    }
    return nullptr;
  }

  // The cursor is taken by value: a sub-message gets one spanning only its own length-delimited
  // bytes, so reaching their end stops that level alone.
  Error DecodeInto(wire::Cursor c, Message& m, std::uint32_t node, int depth) {
    const MessageInfo& info = m.Info();
    while (!c.done()) {
      // Kept so a set-aside field is copied whole, tag included.
      const std::uint8_t* start = c.p;
      std::uint64_t tag;
      if (!wire::ReadVarint(c, tag)) return ErrUnexpectedEOF();
      const int wire_type = static_cast<int>(tag & 7);
      const FieldInfo* f = FindField(info, tag >> 3);
      if (f == nullptr || wire_type != WireTypeOf(f->kind)) {
        if (Error err = wire::SkipValue(c, wire_type)) return err;
        m.mutable_unknown_fields()->append(reinterpret_cast<const char*>(start),
                                           c.p - start);
        continue;
      }
      if (Error err = DecodeField(c, m, *f, node, depth)) return err;
    }
    return {};
  }

  Error DecodeField(wire::Cursor& c, Message& m, const FieldInfo& f,
                    std::uint32_t node, int depth) {
    std::uint64_t number = 0;
    std::span<const std::uint8_t> bytes;
    // The incoming wire type already matches the field's kind, so the schema alone picks how to
    // read the value.
    const bool ok = WireTypeOf(f.kind) == wire::kVarint
                        ? wire::ReadVarint(c, number)
                        : wire::ReadBytes(c, bytes);
    if (!ok) return ErrUnexpectedEOF();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                                bytes.size());
    // Dispatches on the mutable reference; for an enum, -1 sent as the ten-byte varint of all ones
    // keeps its low 32 bits 0xFFFFFFFF and is stored as -1.
    return std::visit(
        Overloaded{
            [&](EnumRef r) -> Error {
              // The low 32 bits, as a signed number, listed or not.
              r.store(r.field, static_cast<std::int32_t>(
                                   static_cast<std::uint32_t>(number)));
              return {};
            },
            [&](std::optional<bool>* v) -> Error {
              *v = number != 0;
              return {};
            },
            [&](std::optional<std::string>* v) -> Error {
              *v = std::string(text);
              return {};
            },
            [&](std::vector<std::string>* v) -> Error {
              v->emplace_back(text);
              return {};
            },
            [&](MessageRef r) -> Error {
              // A record at depth 64 may not hold a sub-message, so the tree spans at most depths
              // 0 to 64.
              if (depth >= kMaxDepth) return ErrTooDeep();
              // A later occurrence merges into the record of the first.
              const std::uint64_t key =
                  (static_cast<std::uint64_t>(node) << 32) |
                  static_cast<std::uint32_t>(&f - m.Info().fields.data());
              // The key above pairs the holding node, in the high 32 bits, with the field's
              // position in the schema table, in the low 32, so each record's singular field maps
              // to one node.
              std::uint32_t child;
              // A present sub-message came from an earlier occurrence of this field; its node is
              // reused and the new bytes merge into the same record, keeping one node per record.
              if (r.get(r.field) != nullptr) {
                child = singular_.at(key);
              } else {
                child = AddNode(node, f, 0);
                singular_.emplace(key, child);
              }
              return DecodeInto(wire::Cursor(bytes), r.get_or_create(r.field),
                                child, depth + 1);
            },
            [&](MessageListRef r) -> Error {
              if (depth >= kMaxDepth) return ErrTooDeep();
              // The size before appending is the new element's index, which CheckRequired later
              // uses to find it again.
              const auto index = static_cast<std::uint32_t>(r.size(r.field));
              Message& element = r.append(r.field);
              return DecodeInto(wire::Cursor(bytes), element,
                                AddNode(node, f, index), depth + 1);
            },
        },
        f.ref(m));
  }

  std::uint32_t AddNode(std::uint32_t parent, const FieldInfo& f,
                        std::uint32_t element) {
    nodes_.push_back({&f, nullptr, parent, element});
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }

  Error CheckRequired() {
    // Locate every record (parents come before their children) and list each
    // record's children in the order they arrived.
    std::vector<std::uint32_t> first_child(nodes_.size() + 1, 0);
    // Parents precede children in nodes_, so each parent's record is already resolved when its
    // children look it up.
    for (std::size_t i = 1; i < nodes_.size(); ++i) {
      Node& n = nodes_[i];
      Message& parent = const_cast<Message&>(*nodes_[n.parent].msg);
      n.msg = std::visit(Overloaded{
                             [](MessageRef r) -> const Message* {
                               return r.get(r.field);
                             },
                             [&](MessageListRef r) -> const Message* {
                               return &r.at(r.field, n.element);
                             },
                             [](auto) -> const Message* { return nullptr; },
                         },
                         n.field->ref(parent));
      // Counts node i under its parent, one slot up, so the prefix sums below turn counts into
      // start offsets.
      ++first_child[n.parent + 1];
    }
    // Example: nodes 1 and 3 under the root and node 2 under node 1 give counts [0,2,1,0,0], then
    // offsets [0,2,3,3,3]; node 0's children sit in children_[0,2) and node 1's in children_[2,3).
    for (std::size_t i = 1; i < first_child.size(); ++i) {
      first_child[i] += first_child[i - 1];
    }
    children_.assign(nodes_.size() > 0 ? nodes_.size() - 1 : 0, 0);
    std::vector<std::uint32_t> fill(first_child.begin(), first_child.end() - 1);
    // Placing nodes in increasing index keeps each parent's children in arrival order; the example
    // yields children_ = [1,3,2].
    for (std::size_t i = 1; i < nodes_.size(); ++i) {
      children_[fill[nodes_[i].parent]++] = static_cast<std::uint32_t>(i);
    }
    first_child_ = std::move(first_child);
    if (auto path = FindMissing(0)) return ErrRequiredNotSet(*path);
    return {};
  }

  // Unlike FindMissingForEncoding, nested records are searched in arrival order rather than
  // field-number order, and recursion stays within the depth the decoder allowed.
  std::optional<std::string> FindMissing(std::uint32_t node) const {
    for (std::uint32_t k = first_child_[node]; k < first_child_[node + 1];
         ++k) {
      const std::uint32_t child = children_[k];
      if (auto path = FindMissing(child)) {
        return std::string(nodes_[child].field->name) + "." + *path;
      }
    }
    if (const FieldInfo* f = LastMissingRequired(*nodes_[node].msg)) {
      return std::string(f->name);
    }
    return std::nullopt;
  }

  std::vector<Node> nodes_;
  // Maps (holding node, field position) to the node of the singular sub-message held there.
  std::unordered_map<std::uint64_t, std::uint32_t> singular_;
  std::vector<std::uint32_t> first_child_;  // index into children_, per node
  std::vector<std::uint32_t> children_;
};

}  // namespace

const Error& ErrUnexpectedEOF() {
  // Allocated once, on the first call, and never deleted, so the returned reference stays valid
  // until the program ends; local static initialization runs only once, even under concurrent
  // first calls.
  static const Error* err = new Error(platform::errors::New("unexpected EOF"));
  return *err;
}

std::expected<std::vector<std::uint8_t>, Error> Marshal(const Message& m) {
  // Checked first so the recursive walks that follow never go deeper than kMaxDepth.
  if (TooDeep(m, 0)) return std::unexpected(ErrTooDeep());
  if (auto path = FindMissingForEncoding(m)) {
    return std::unexpected(ErrRequiredNotSet(*path));
  }
  std::vector<std::uint8_t> out;
  out.reserve(EncodedSize(m));
  Encode(m, out);
  return out;
}

Error Unmarshal(std::span<const std::uint8_t> data, Message& m) {
  m.Reset();
  // A fresh Decoder per call, so no node or merge state carries over between inputs.
  return Decoder().Run(data, m);
}

}  // namespace platform::protowire
