/*
 * Implements the runtime half of the schema tables. EnumType builds two sorted lookup tables and
 * binary-searches them. Message clears its fields generically by walking its type's FieldInfo rows
 * and visiting each FieldRef. Message itself holds only the set-aside encoded bytes, allocated
 * lazily, so its copy operations duplicate just that buffer. String and Descriptor forward to the
 * text form and to the type's MessageInfo.
 */
#include "platform/protowire/message.h"

#include <algorithm>

#include "platform/protowire/registry.h"
#include "platform/protowire/text.h"

namespace platform::protowire {

// Both tables are rebuilt from scratch, so a second call replaces them rather than appending.
// Sorting pairs orders by number, then by name.
void EnumType::BuildTables(Registry& registry) {
  names_.clear();
  for (const EnumValue& v : values_) names_.emplace_back(v.number, v.name);
  std::sort(names_.begin(), names_.end());
  registry.Note(StartupStep::kNameTable, flat_name_);
  numbers_.clear();
  // The number table is derived from the already sorted name table, not from values_, so the name
  // table must be built first. It is then re-sorted by name so Number can binary-search it.
  for (const auto& [number, name] : names_) numbers_.emplace_back(name, number);
  std::sort(numbers_.begin(), numbers_.end());
  registry.Note(StartupStep::kNumberTable, flat_name_);
}

// Before BuildTables the table is empty, so every lookup returns nullopt.
std::optional<std::string_view> EnumType::Name(std::int32_t number) const {
  auto it = std::lower_bound(
      names_.begin(), names_.end(), number,
      [](const auto& entry, std::int32_t n) { return entry.first < n; });
  // lower_bound gives the first entry not below number, so an exact match must still be checked:
  // with numbers {-1, 2}, looking up 0 lands on 2 and returns nullopt.
  if (it == names_.end() || it->first != number) return std::nullopt;
  return it->second;
}

std::optional<std::int32_t> EnumType::Number(std::string_view name) const {
  auto it = std::lower_bound(
      numbers_.begin(), numbers_.end(), name,
      [](const auto& entry, std::string_view n) { return entry.first < n; });
  if (it == numbers_.end() || it->first != name) return std::nullopt;
  return it->second;
}

std::string EnumType::String(std::int32_t number) const {
  if (auto name = Name(number)) return std::string(*name);
  // Unlisted numbers, and every number before BuildTables, fall back to decimal; -3 becomes "-3".
  return std::to_string(number);
}

DescriptorInfo EnumType::Descriptor() const {
  // Copies the constant path span into a fresh vector that the caller owns.
  return {file_(), std::vector<int>(path_.begin(), path_.end())};
}

void Message::Reset() {
  for (const FieldInfo& f : Info().fields) {
    // Each FieldRef alternative is cleared through its own access: enums by store(nullopt),
    // singular messages by clear, which drops the pointee, and lists by clear.
    std::visit(internal::Overloaded{
                   [](EnumRef r) { r.store(r.field, std::nullopt); },
                   [](std::optional<bool>* v) { v->reset(); },
                   [](std::optional<std::string>* v) { v->reset(); },
                   [](std::vector<std::string>* v) { v->clear(); },
                   [](MessageRef r) { r.clear(r.field); },
                   [](MessageListRef r) { r.clear(r.field); },
               },
               f.ref(*this));
  }
  // Dropping the buffer, rather than emptying it, returns the message to the state with no
  // allocation.
  unknown_fields_.reset();
}

// Deep-copies the held bytes so that two messages never share one buffer.
Message::Message(const Message& other)
    : unknown_fields_(other.unknown_fields_
                          ? std::make_unique<std::string>(*other.unknown_fields_)
                          : nullptr) {}

Message& Message::operator=(const Message& other) {
  if (this != &other) {
    unknown_fields_ =
        other.unknown_fields_
            ? std::make_unique<std::string>(*other.unknown_fields_)
            : nullptr;
  }
  return *this;
}

const std::string& Message::unknown_fields() const {
  // Without a buffer, returns a shared static empty string instead of allocating, so reads never
  // create storage.
  return unknown_fields_ ? *unknown_fields_
                         : internal::EmptyValue<std::string>();
}

std::string* Message::mutable_unknown_fields() {
  // Allocates on the first mutable access only; from then on the message owns a buffer, even if it
  // stays empty.
  if (!unknown_fields_) unknown_fields_ = std::make_unique<std::string>();
  return unknown_fields_.get();
}

std::string Message::String() const { return protowire::String(this); }

DescriptorInfo Message::Descriptor() const {
  const MessageInfo& info = Info();
  return {info.file(), std::vector<int>(info.path.begin(), info.path.end())};
}

}  // namespace platform::protowire
