/*
 * Renders a Message as the one-line text form that text.h describes. String handles null and
 * starts AppendText at depth 0. AppendText walks the fields in the order Info().fields lists them
 * and dispatches on each field's reference kind through std::visit. It recurses into child
 * messages through AppendNested, which stops at kMaxDepth, and last of all hands the unknown-field
 * bytes to AppendHeldFields, which reads them back with the wire readers. AppendTextString is the
 * single escaper for declared strings and for held length-delimited values alike.
 */
#include "platform/protowire/text.h"

#include <string>

#include "platform/protowire/codec.h"
#include "platform/protowire/wire.h"

namespace platform::protowire {
namespace {

using internal::Overloaded;

// A string value of the text form: byte by byte, octal escapes for every
// byte outside printable ASCII.
void AppendTextString(std::string& out, std::string_view s) {
  out += '"';
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // Each byte is escaped on its own, so a multibyte UTF-8 character becomes several escapes.
        // The three digits are the byte's top two bits, middle three and low three: 0xE9 (233)
        // gives 233>>6 = 3, (233>>3)&7 = 5, 233&7 = 1, so "\351".
        if (b < 0x20 || b > 0x7E) {
          out += '\\';
          out += static_cast<char>('0' + (b >> 6));
          out += static_cast<char>('0' + ((b >> 3) & 7));
          out += static_cast<char>('0' + (b & 7));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// The fields that decoding set aside, as "number:value ". Held bytes are
// well formed when they come from the decoder; should they not be, the
// listing ends where they stop forming fields.
void AppendHeldFields(std::string& out, std::string_view held) {
  wire::Cursor c(held);
  // Counts start-group tags not yet closed, so each end-group tag closes the innermost open one
  // whatever its number.
  int open_groups = 0;
  while (!c.done()) {
    std::uint64_t tag;
    if (!wire::ReadVarint(c, tag)) break;
    // The low three bits of a tag are the wire type and the rest is the field number, printed from
    // tag >> 3.
    const int type = static_cast<int>(tag & 7);
    if (type == wire::kEndGroup) {
      // An end-group tag with no group open does not form a field, so the listing ends here.
      if (open_groups == 0) break;
      --open_groups;
      out += "> ";
      continue;
    }
    std::string value;
    std::uint64_t number;
    std::span<const std::uint8_t> bytes;
    bool ok = true;
    switch (type) {
      case wire::kVarint: ok = wire::ReadVarint(c, number); break;
      case wire::kFixed64: ok = wire::ReadFixed(c, 8, number); break;
      case wire::kFixed32: ok = wire::ReadFixed(c, 4, number); break;
      case wire::kBytes: ok = wire::ReadBytes(c, bytes); break;
      // A start-group tag carries no payload of its own; its inner fields follow as ordinary tags
      // and are listed inside the "<".
      case wire::kStartGroup: break;
      // Wire types 6 and 7 have no value that can be read, so they end the listing.
      default: ok = false;
    }
    // Stopping before the number is written means a field whose value is cut short leaves no trace
    // in the output.
    if (!ok) break;
    out += std::to_string(tag >> 3);
    out += ':';
    if (type == wire::kStartGroup) {
      ++open_groups;
      out += '<';
      continue;
    }
    if (type == wire::kBytes) {
      AppendTextString(
          out, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                bytes.size()));
    } else {
      // Varint and fixed values print unsigned, so a varint holding -1 prints as
      // 18446744073709551615.
      out += std::to_string(number);
    }
    out += ' ';
  }
  // Groups still open when the bytes run out are closed here so that every "<" has its ">".
  for (; open_groups > 0; --open_groups) out += "> ";
}

void AppendText(std::string& out, const Message& m, int depth);

void AppendNested(std::string& out, std::string_view name, const Message& m,
                  int depth) {
  out += name;
  out += ":<";
  // String starts at depth 0 and each nesting level adds one, so recursion is bounded; past the
  // limit the child's content is replaced by "...".
  if (depth < kMaxDepth) {
    AppendText(out, m, depth + 1);
  } else {
    out += "...";
  }
  out += "> ";
}

void AppendText(std::string& out, const Message& m, int depth) {
  // A field with no value writes nothing at all, so a message with nothing set yields the empty
  // text.
  for (const FieldInfo& f : m.Info().fields) {
    // Writes "name:" only once a value is known to be present, and again for each element of a
    // repeated field.
    auto begin = [&] {
      out += f.name;
      out += ':';
    };
    std::visit(
        Overloaded{
            [&](EnumRef r) {
              // load yields an empty optional when the enum field is unset.
              if (auto v = r.load(r.field)) {
                begin();
                out += f.enum_type().String(*v);
                out += ' ';
              }
            },
            [&](std::optional<bool>* v) {
              if (*v) {
                begin();
                out += **v ? "true " : "false ";
              }
            },
            [&](std::optional<std::string>* v) {
              if (*v) {
                begin();
                AppendTextString(out, **v);
                out += ' ';
              }
            },
            [&](std::vector<std::string>* v) {
              for (const std::string& s : *v) {
                begin();
                AppendTextString(out, s);
                out += ' ';
              }
            },
            [&](MessageRef r) {
              if (const Message* c = r.get(r.field)) {
                AppendNested(out, f.name, *c, depth);
              }
            },
            [&](MessageListRef r) {
              for (std::size_t i = 0, n = r.size(r.field); i < n; ++i) {
                AppendNested(out, f.name, r.at(r.field, i), depth);
              }
            },
        },
        f.ref(const_cast<Message&>(m)));
  }
  // Unknown fields always follow every declared field, however their numbers compare.
  AppendHeldFields(out, m.unknown_fields());
}

}  // namespace

std::string String(const Message* m) {
  // Null gives "<nil>", not the empty text that a message with nothing set produces.
  if (m == nullptr) return "<nil>";
  std::string out;
  AppendText(out, *m, 0);
  return out;
}

}  // namespace platform::protowire
