/*
 * Writes messages as indented JSON by walking each schema field table depth first, and reads an
 * enum value given in JSON as either a name or a number.
 */
#include "platform/protowire/json_form.h"

#include "platform/json/json.h"
#include "platform/protowire/codec.h"
#include "platform/strconv/quote.h"

namespace platform::protowire {
namespace {

using internal::Overloaded;
using platform::json::IndentWriter;
using platform::strconv::Quote;
using platform::strconv::QuoteBackquoted;

bool WriteObject(IndentWriter& w, const Message& m, int depth) {
  // The same limit as the wire codec: a record 65 levels below the root fails, and the false
  // result unwinds through every enclosing call.
  if (depth > kMaxDepth) return false;
  w.BeginObject();
  bool ok = true;
  for (const FieldInfo& f : m.Info().fields) {
    std::visit(
        Overloaded{
            [&](EnumRef r) {
              if (auto v = r.load(r.field)) {
                w.Key(f.name);
                w.Int(*v);
              }
            },
            [&](std::optional<bool>* v) {
              if (*v) {
                w.Key(f.name);
                w.Bool(**v);
              }
            },
            [&](std::optional<std::string>* v) {
              if (*v) {
                w.Key(f.name);
                w.String(**v);
              }
            },
            [&](std::vector<std::string>* v) {
              if (v->empty()) return;
              w.Key(f.name);
              w.BeginArray();
              for (const std::string& s : *v) w.String(s);
              w.EndArray();
            },
            [&](MessageRef r) {
              if (const Message* c = r.get(r.field)) {
                w.Key(f.name);
                // Once a nested write fails, later sub-messages are skipped and the check after
                // this field returns false.
                ok = ok && WriteObject(w, *c, depth + 1);
              }
            },
            [&](MessageListRef r) {
              const std::size_t n = r.size(r.field);
              if (n == 0) return;
              w.Key(f.name);
              w.BeginArray();
              // A failing element stops the loop; the array is still closed, but MarshalJSONIndent
              // then returns an error and drops the writer's output.
              for (std::size_t i = 0; i < n && ok; ++i) {
                ok = WriteObject(w, r.at(r.field, i), depth + 1);
              }
              w.EndArray();
            },
        },
        f.ref(const_cast<Message&>(m)));
    if (!ok) return false;
  }
  w.EndObject();
  return true;
}

}  // namespace

std::expected<std::string, Error> MarshalJSONIndent(const Message* m,
                                                    std::string_view indent) {
  IndentWriter w{std::string(indent)};
  // A null message gives the JSON literal null, not an error.
  if (m == nullptr) {
    w.Null();
  } else if (!WriteObject(w, *m, 0)) {
    return std::unexpected(
        platform::errors::New("json: message nested too deeply"));
  }
  return w.Take();
}

std::expected<std::int32_t, Error> UnmarshalJSONEnum(const EnumType& type,
                                                     std::string_view text) {
  // Only a leading double quote selects the name path; everything else, null included, goes to the
  // integer reader.
  if (!text.empty() && text[0] == '"') {
    auto name = platform::json::DecodeString(text);
    if (!name) return std::unexpected(name.error());
    if (auto number = type.Number(*name)) return *number;
    return std::unexpected(platform::errors::New(
        "unrecognized enum " + std::string(type.flat_name()) + " value " +
        Quote(*name)));
  }
  auto number = platform::json::DecodeInt32(text);
  if (!number) {
    return std::unexpected(platform::errors::New(
        "cannot unmarshal " + QuoteBackquoted(text) + " into enum " +
        std::string(type.flat_name())));
  }
  // An empty optional, from the literal null, becomes 0; a number the enum does not list is
  // returned unchanged.
  return number->value_or(0);
}

}  // namespace platform::protowire
