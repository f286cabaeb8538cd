/*
 * Keeps name lookups for message types, enum tables and file descriptors in ordered maps, and
 * appends each accepted registration and each Note call to a journal. Message types are mapped
 * both ways, name to table and table to name, so one table can carry only one name. The name
 * listings are rebuilt from the journal on every call, which keeps them in registration order
 * rather than the maps' sorted order.
 */
#include "platform/protowire/registry.h"

namespace platform::protowire {

Registry& Registry::Global() {
  // Never deleted, so the registry outlives static destruction at process exit.
  static Registry* registry = new Registry();  // never destroyed
  return *registry;
}

bool Registry::RegisterMessage(std::string_view full_name,
                               const MessageInfo& type) {
  // Both directions are checked before either map changes, so a refused call leaves both maps and
  // the journal untouched; a table registered as "t.Tree" cannot also become "t.Other".
  if (messages_.contains(full_name) || message_names_.contains(&type)) {
    return false;
  }
  messages_.emplace(full_name, &type);
  message_names_.emplace(&type, full_name);
  Note(StartupStep::kMessage, full_name);
  return true;
}

bool Registry::RegisterEnum(std::string_view key, const EnumType& type) {
  // emplace never overwrites: .second is false when the key exists, and the journal entry is then
  // skipped.
  if (!enums_.emplace(key, &type).second) return false;
  Note(StartupStep::kEnum, key);
  return true;
}

bool Registry::RegisterFile(std::string_view name,
                            std::span<const std::uint8_t> gzipped_descriptor) {
  if (!files_.emplace(name, gzipped_descriptor).second) return false;
  Note(StartupStep::kFile, name);
  return true;
}

void Registry::Note(StartupStep step, std::string_view name) {
  journal_.push_back({step, std::string(name)});
}

const MessageInfo* Registry::FindMessage(std::string_view full_name) const {
  auto it = messages_.find(full_name);
  // Unknown names give null rather than an error.
  return it == messages_.end() ? nullptr : it->second;
}

std::string_view Registry::MessageName(const MessageInfo& type) const {
  auto it = message_names_.find(&type);
  return it == message_names_.end() ? std::string_view() : it->second;
}

const EnumType* Registry::FindEnum(std::string_view key) const {
  auto it = enums_.find(key);
  return it == enums_.end() ? nullptr : it->second;
}

std::optional<std::span<const std::uint8_t>> Registry::FindFile(
    std::string_view name) const {
  auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

// Scans the whole journal, which also holds table-building steps; the step match filters those
// out.
static std::vector<std::string> NamesOf(const std::vector<StartupEvent>& journal,
                                        StartupStep step) {
  std::vector<std::string> names;
  for (const StartupEvent& e : journal) {
    if (e.step == step) names.push_back(e.name);
  }
  return names;
}

std::vector<std::string> Registry::MessageNames() const {
  return NamesOf(journal_, StartupStep::kMessage);
}
std::vector<std::string> Registry::EnumKeys() const {
  return NamesOf(journal_, StartupStep::kEnum);
}
std::vector<std::string> Registry::FileNames() const {
  return NamesOf(journal_, StartupStep::kFile);
}

// Looks only in the process-wide registry, so a type registered only in a local Registry gets an
// empty name.
std::string_view MessageName(const Message& m) {
  return Registry::Global().MessageName(m.Info());
}

}  // namespace platform::protowire
