// Registries of message types, enums and schema files.
//
// A schema fills the process-wide registry once, at start-up, before other
// threads exist; afterwards it is only read, from any thread, without locks.
// Names are registered at most once: a second registration of a name is
// refused and changes nothing. The journal lists every start-up step (enum
// tables built, registrations made) in the order it happened, so the start-up
// order can be checked.
#ifndef PLATFORM_PROTOWIRE_REGISTRY_H_
#define PLATFORM_PROTOWIRE_REGISTRY_H_

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/protowire/message.h"

namespace platform::protowire {

enum class StartupStep {
  kNameTable,    // an enum's name table built (name: its flat name)
  kNumberTable,  // an enum's number table built (name: its flat name)
  kMessage,      // a message type registered (name: its full name)
  kEnum,         // an enum's number table registered (name: its key)
  kFile,         // a file descriptor registered (name: the file name)
};

struct StartupEvent {
  StartupStep step;
  std::string name;
  friend bool operator==(const StartupEvent&, const StartupEvent&) = default;
};

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The process-wide registry.
  static Registry& Global();

  // Each returns false, changing nothing, when the name is taken.
  bool RegisterMessage(std::string_view full_name, const MessageInfo& type);
  bool RegisterEnum(std::string_view key, const EnumType& type);
  bool RegisterFile(std::string_view name,
                    std::span<const std::uint8_t> gzipped_descriptor);
  void Note(StartupStep step, std::string_view name);

  const MessageInfo* FindMessage(std::string_view full_name) const;
  // The full name that `type` is registered under; empty when it is not.
  std::string_view MessageName(const MessageInfo& type) const;
  const EnumType* FindEnum(std::string_view key) const;
  std::optional<std::span<const std::uint8_t>> FindFile(
      std::string_view name) const;

  // Registered names, in the order of registration.
  std::vector<std::string> MessageNames() const;
  std::vector<std::string> EnumKeys() const;
  std::vector<std::string> FileNames() const;
  const std::vector<StartupEvent>& Journal() const { return journal_; }

 private:
  std::map<std::string, const MessageInfo*, std::less<>> messages_;
  std::map<const MessageInfo*, std::string> message_names_;
  std::map<std::string, const EnumType*, std::less<>> enums_;
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> files_;
  std::vector<StartupEvent> journal_;
};

// The full name under which the type of `m` is registered in the
// process-wide registry (e.g. "pellucorpb.Request"); empty when it is not.
std::string_view MessageName(const Message& m);

}  // namespace platform::protowire

#endif  // PLATFORM_PROTOWIRE_REGISTRY_H_
