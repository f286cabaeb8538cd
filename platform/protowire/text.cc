#include "platform/protowire/text.h"

#include <cstdio>
#include <string>

#include "platform/json/utf8.h"
#include "platform/protowire/codec.h"
#include "platform/protowire/wire.h"

namespace platform::protowire {
namespace {

using internal::Overloaded;
using platform::json::DecodeRune;
using platform::json::Rune;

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
  int open_groups = 0;
  while (!c.done()) {
    std::uint64_t tag;
    if (!wire::ReadVarint(c, tag)) break;
    const int type = static_cast<int>(tag & 7);
    if (type == wire::kEndGroup) {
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
      case wire::kStartGroup: break;
      default: ok = false;
    }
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
      out += std::to_string(number);
    }
    out += ' ';
  }
  for (; open_groups > 0; --open_groups) out += "> ";
}

void AppendText(std::string& out, const Message& m, int depth);

void AppendNested(std::string& out, std::string_view name, const Message& m,
                  int depth) {
  out += name;
  out += ":<";
  if (depth < kMaxDepth) {
    AppendText(out, m, depth + 1);
  } else {
    out += "...";
  }
  out += "> ";
}

void AppendText(std::string& out, const Message& m, int depth) {
  for (const FieldInfo& f : m.Info().fields) {
    auto begin = [&] {
      out += f.name;
      out += ':';
    };
    std::visit(
        Overloaded{
            [&](EnumRef r) {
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
  AppendHeldFields(out, m.unknown_fields());
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r <= 0xA0 || r == 0xAD || r == 0x061C || r == 0x1680 || r == 0x180E ||
      r == 0x3000 || r == 0xFEFF) {
    return false;
  }
  if ((r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || (r >= 0xE000 && r <= 0xF8FF) ||
      (r >= 0xFDD0 && r <= 0xFDEF) || (r >= 0xFFF9 && r <= 0xFFFB) ||
      (r >= 0xE0000 && r <= 0xE007F) || r >= 0xF0000) {
    return false;
  }
  return (r & 0xFFFE) != 0xFFFE;
}

void AppendHexEscape(std::string& out, const char* form, unsigned long v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, form, v);
  out += buf;
}

}  // namespace

std::string String(const Message* m) {
  if (m == nullptr) return "<nil>";
  std::string out;
  AppendText(out, *m, 0);
  return out;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    const Rune r = DecodeRune(s);
    const auto first = static_cast<unsigned char>(s[0]);
    s.remove_prefix(r.width);
    if (!r.valid) {
      AppendHexEscape(out, "\\x%02lx", first);
      continue;
    }
    if (r.value == '"' || r.value == '\\') {
      out += '\\';
      out += static_cast<char>(r.value);
      continue;
    }
    if (IsPrint(r.value)) {
      platform::json::AppendRune(out, r.value);
      continue;
    }
    switch (r.value) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (r.value < 0x80) {
      AppendHexEscape(out, "\\x%02lx", r.value);
    } else if (r.value < 0x10000) {
      AppendHexEscape(out, "\\u%04lx", r.value);
    } else {
      AppendHexEscape(out, "\\U%08lx", r.value);
    }
  }
  out += '"';
  return out;
}

std::string QuoteBackquoted(std::string_view s) {
  for (std::string_view rest = s; !rest.empty();) {
    const Rune r = DecodeRune(rest);
    rest.remove_prefix(r.width);
    if (!r.valid || r.value == 0xFEFF || r.value == '`' || r.value == 0x7F ||
        (r.value < 0x20 && r.value != '\t')) {
      return Quote(s);
    }
  }
  return "`" + std::string(s) + "`";
}

}  // namespace platform::protowire
